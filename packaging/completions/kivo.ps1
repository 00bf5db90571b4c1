# PowerShell completion for kivo.exe: subcommands, their options, repository
# names (read from the configuration) after --repo. Load it in a session with
#   . .\kivo.ps1
# or add that line to your $PROFILE.

Register-ArgumentCompleter -Native -CommandName kivo, kivo.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $subcommands = 'run', 'register', 'restore', 'status', 'unregister', 'sessions', 'verify', 'explain', 'init', 'schedule', 'forget', 'ls', 'diff', 'find', 'copy', 'passwd', 'help'
    $options = @{
        'run'        = '-r', '--repo', '-p', '--password', '--password-file', '-n', '--dry-run', '--allow-empty', '--by-folder', '--scheduled', '--json'
        'register'   = '-n', '--name', '-p', '--path', '-e', '--encrypt', '-s', '--snapshot', '--keep-regenerable', '--no-git-state', '--password', '--password-file'
        'restore'    = '-r', '--repo', '-d', '--dest', '-a', '--archive-id', '-p', '--password', '--password-file', '--include', '--exclude', '--keep-setid', '--git', '--from'
        'status'     = @('--json')
        'unregister' = '-r', '--repo', '-y', '--yes'
        'sessions'   = '-r', '--repo', '--json', '--from'
        'verify'     = '-r', '--repo', '-a', '--archive-id', '--all', '-p', '--password', '--password-file', '--repair', '--json', '--from'
        'explain'    = '-r', '--repo'
        'init'       = @('--archive')
        'schedule'   = '--every', '--off'
        'forget'     = '-r', '--repo', '--keep-last', '--keep-hourly', '--keep-daily', '--keep-weekly', '--keep-monthly', '--keep-yearly', '-n', '--dry-run', '--json'
        'ls'         = '-r', '--repo', '-a', '--archive-id', '--json'
        'diff'       = '-r', '--repo', '--json'
        'find'       = '-r', '--repo', '--json'
        'copy'       = '-t', '--to', '-r', '--repo', '-p', '--password', '--password-file'
        'passwd'     = '-r', '--repo', '-p', '--password', '--password-file', '--new-password-file'
        'help'       = @()
    }

    $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })
    $typed = if ($wordToComplete) { $words.Count - 1 } else { $words.Count }
    $subcommand = $words | Select-Object -Skip 1 -First ($typed - 1) | Where-Object { $_ -notlike '-*' } | Select-Object -First 1
    $previous = if ($typed -ge 2) { $words[$typed - 1] } else { '' }

    $candidates = if (-not $subcommand) {
        $subcommands + '-h', '--help', '-V', '--version'
    } elseif ($previous -in '-r', '--repo') {
        $home_folder = if ($env:HOME) { $env:HOME } else { $env:USERPROFILE }
        $config = Join-Path $home_folder '.kivo\kivo.toml'
        if (Test-Path $config) {
            Select-String -Path $config -Pattern '^\s*name\s*=\s*"([^"]*)"' | ForEach-Object { $_.Matches[0].Groups[1].Value }
        }
    } elseif ($previous -eq '--every') {
        'hourly', 'daily', 'weekly'
    } elseif ($subcommand -eq 'help') {
        $subcommands
    } else {
        $options[$subcommand] + '-h', '--help'
    }
    $candidates | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object {
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }
}
