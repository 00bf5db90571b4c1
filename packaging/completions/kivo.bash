# bash completion for kivo: subcommands, their options, repository names
# (read from the configuration) after --repo, folders and files where a path goes.

_kivo_repositories() {
    local config="${HOME}/.kivo/kivo.toml"
    [[ -r $config ]] || return 0
    sed -n 's/^[[:space:]]*name[[:space:]]*=[[:space:]]*"\([^"]*\)".*/\1/p' "$config"
}

_kivo() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        prev="${COMP_WORDS[COMP_CWORD - 1]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local subcommands="run register restore status unregister sessions verify explain init schedule forget ls diff find copy passwd help"
    local subcommand="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *) subcommand="${words[i]}"; break ;;
        esac
    done

    if [[ -z $subcommand ]]; then
        COMPREPLY=($(compgen -W "$subcommands -h --help -V --version" -- "$cur"))
        return
    fi

    case "$subcommand/$prev" in
        */-r | */--repo)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_kivo_repositories)" -- "$cur"))
            return ;;
        register/-p | register/--path | restore/-d | restore/--dest | init/--archive)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        */--password-file | passwd/--new-password-file)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        schedule/--every)
            COMPREPLY=($(compgen -W "hourly daily weekly" -- "$cur"))
            return ;;
        */-p | */--password | */-n | */--name | */-a | */--archive-id | forget/--keep-* | restore/--include | restore/--exclude | */--from | copy/-t | copy/--to)
            return ;;
    esac

    local options
    case "$subcommand" in
        run) options="-r --repo -p --password --password-file -n --dry-run --allow-empty --by-folder --scheduled --json" ;;
        register) options="-n --name -p --path -e --encrypt -s --snapshot --keep-regenerable --no-git-state --password --password-file" ;;
        restore) options="-r --repo -d --dest -a --archive-id -p --password --password-file --include --exclude --keep-setid --git --from" ;;
        status) options="--json" ;;
        unregister) options="-r --repo -y --yes" ;;
        sessions) options="-r --repo --json --from" ;;
        verify) options="-r --repo -a --archive-id --all -p --password --password-file --repair --json --from" ;;
        explain) options="-r --repo" ;;
        init) options="--archive" ;;
        schedule) options="--every --off" ;;
        forget) options="-r --repo --keep-last --keep-hourly --keep-daily --keep-weekly --keep-monthly --keep-yearly -n --dry-run --json" ;;
        ls) options="-r --repo -a --archive-id --json" ;;
        passwd) options="-r --repo -p --password --password-file --new-password-file" ;;
        diff | find) options="-r --repo --json" ;;
        copy) options="-t --to -r --repo -p --password --password-file" ;;
        help)
            COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
            return ;;
        *) options="" ;;
    esac
    if [[ $subcommand == explain && $cur != -* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "$options -h --help" -- "$cur"))
}

complete -F _kivo kivo
