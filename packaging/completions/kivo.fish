# fish completion for kivo: subcommands, their options, repository names
# (read from the configuration) after --repo.

function __kivo_repositories
    set -l config $HOME/.kivo/kivo.toml
    test -r $config; or return
    sed -n 's/^[[:space:]]*name[[:space:]]*=[[:space:]]*"\([^"]*\)".*/\1/p' $config
end

set -l subcommands run register restore status unregister sessions verify explain init schedule forget ls diff find copy passwd help
complete -c kivo -f
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -s V -l version -d 'Print the version'
complete -c kivo -s h -l help -d 'Print help'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a run -d 'Run archiving/backup for registered repositories'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a register -d 'Register a new folder or repository for archiving'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a restore -d 'Restore archived files of a repository to a target location'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a status -d 'Display status of registered repositories and latest backups'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a unregister -d 'Unregister a repository, delete its DB records and backup files'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a sessions -d 'List the archive sessions kept for a repository, newest first'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a verify -d 'Check that the archived copies of a session hold the recorded bytes'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a explain -d 'Say for each path whether a run archives it, and if not, why'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a init -d 'Write the configuration with the given archive folder, without a prompt'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a schedule -d 'Run kivo run by itself hourly, daily or weekly, or show or stop that'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a forget -d 'Drop the sessions of a snapshot repository that no keep rule keeps'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a ls -d 'List the files of a session with size and time'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a diff -d 'Show the files added, removed and changed between two sessions'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a find -d 'List every session that holds a matching path'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a copy -d 'Copy the archive to off-site storage through rclone'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a passwd -d 'Change the password of an encrypted repository'
complete -c kivo -n "not __fish_seen_subcommand_from $subcommands" -a help -d 'Print the help of the program or of a subcommand'
complete -c kivo -n "__fish_seen_subcommand_from help" -a "$subcommands"

complete -c kivo -n "__fish_seen_subcommand_from run restore unregister sessions verify explain forget ls diff find copy passwd" -s r -l repo -x -a '(__kivo_repositories)' -d 'Name of the repository'
complete -c kivo -n "__fish_seen_subcommand_from run restore verify copy passwd" -s p -l password -x -d 'Password of an encrypted repository'
complete -c kivo -n "__fish_seen_subcommand_from run restore verify copy passwd" -l password-file -r -F -d 'Read the password from the first line of FILE'
complete -c kivo -n "__fish_seen_subcommand_from passwd" -l new-password-file -r -F -d 'Read the new password from the first line of FILE'
complete -c kivo -n "__fish_seen_subcommand_from run" -s n -l dry-run -d 'List what the run would do, writing nothing'
complete -c kivo -n "__fish_seen_subcommand_from run" -l allow-empty -d 'Empty the archive of a one-way repository whose folder lists no files'
complete -c kivo -n "__fish_seen_subcommand_from run" -l by-folder -d 'With --dry-run: totals per folder down to DEPTH (1 without it)'
complete -c kivo -n "__fish_seen_subcommand_from run" -l scheduled -d 'Run as the schedule does: no prompt, logged as scheduled'
complete -c kivo -n "__fish_seen_subcommand_from run sessions verify" -l json -d 'Print one JSON document (run: with --dry-run)'
complete -c kivo -n "__fish_seen_subcommand_from register" -s n -l name -x -d 'Unique name of the repository'
complete -c kivo -n "__fish_seen_subcommand_from register" -s p -l path -x -a '(__fish_complete_directories)' -d 'Absolute path of the folder'
complete -c kivo -n "__fish_seen_subcommand_from register" -s e -l encrypt -d 'Encrypt the archived files'
complete -c kivo -n "__fish_seen_subcommand_from register" -s s -l snapshot -d 'Keep every session restorable'
complete -c kivo -n "__fish_seen_subcommand_from register" -l keep-regenerable -d 'Also archive what a tool can make again'
complete -c kivo -n "__fish_seen_subcommand_from register" -l no-git-state -d 'Keep no git state with the sessions'
complete -c kivo -n "__fish_seen_subcommand_from register" -l password -x -d 'Password of an encrypted repository'
complete -c kivo -n "__fish_seen_subcommand_from register" -l password-file -r -F -d 'Read the password from the first line of FILE'
complete -c kivo -n "__fish_seen_subcommand_from restore" -s d -l dest -x -a '(__fish_complete_directories)' -d 'Destination folder'
complete -c kivo -n "__fish_seen_subcommand_from restore verify ls" -s a -l archive-id -x -d 'Session id'
complete -c kivo -n "__fish_seen_subcommand_from verify" -l all -d 'Verify every kept session'
complete -c kivo -n "__fish_seen_subcommand_from verify" -l repair -d 'Have the next run copy damaged or missing copies again'
complete -c kivo -n "__fish_seen_subcommand_from restore" -l include -x -d 'Restore only what the pattern chooses'
complete -c kivo -n "__fish_seen_subcommand_from restore" -l exclude -x -d 'Leave out what the pattern chooses'
complete -c kivo -n "__fish_seen_subcommand_from restore" -l keep-setid -d 'Restore set-user-ID and set-group-ID bits too'
complete -c kivo -n "__fish_seen_subcommand_from restore" -l git -d 'Bring the working tree back first'
complete -c kivo -n "__fish_seen_subcommand_from ls diff find" -l json -d 'Print one JSON document'
complete -c kivo -n "__fish_seen_subcommand_from sessions restore verify" -l from -x -d 'An off-site copy: rclone remote name:path or an absolute path'
complete -c kivo -n "__fish_seen_subcommand_from copy" -s t -l to -x -d 'rclone remote name:path or an absolute path'
complete -c kivo -n "__fish_seen_subcommand_from explain" -F
complete -c kivo -n "__fish_seen_subcommand_from status" -l json -d 'Print one JSON document'
complete -c kivo -n "__fish_seen_subcommand_from unregister" -s y -l yes -d 'Delete without asking first'
complete -c kivo -n "__fish_seen_subcommand_from init" -l archive -x -a '(__fish_complete_directories)' -d 'Absolute path of the archive folder'
complete -c kivo -n "__fish_seen_subcommand_from schedule" -l every -x -a 'hourly daily weekly' -d 'How often the backup runs'
complete -c kivo -n "__fish_seen_subcommand_from schedule" -l off -d 'Remove the schedule'
complete -c kivo -n "__fish_seen_subcommand_from forget" -l keep-last -x -d 'Keep the N newest sessions'
complete -c kivo -n "__fish_seen_subcommand_from forget" -l keep-hourly -x -d 'Keep the newest session of each of the N newest hours'
complete -c kivo -n "__fish_seen_subcommand_from forget" -l keep-daily -x -d 'Keep the newest session of each of the N newest days'
complete -c kivo -n "__fish_seen_subcommand_from forget" -l keep-weekly -x -d 'Keep the newest session of each of the N newest weeks'
complete -c kivo -n "__fish_seen_subcommand_from forget" -l keep-monthly -x -d 'Keep the newest session of each of the N newest months'
complete -c kivo -n "__fish_seen_subcommand_from forget" -l keep-yearly -x -d 'Keep the newest session of each of the N newest years'
complete -c kivo -n "__fish_seen_subcommand_from forget" -s n -l dry-run -d 'List what would be dropped, writing nothing'
complete -c kivo -n "__fish_seen_subcommand_from forget" -l json -d 'Print one JSON document'
