# Bash completion for ovmhost: its commands and their options, the plug-in
# ids of the module named on the line, and the pins of the plug-in named by
# --plugin. Installed as share/bash-completion/completions/ovmhost, where
# bash-completion finds it; or source it from ~/.bashrc.
#
# The commands, options, ids and pins all come from the ovmhost on the line
# (its --help, `list --ids`, `list --pins`), so they are never out of date.
# Nothing here loads a module: list reads the documents from the files.

# The word as the shell will pass it: without the quotes around it or the
# backslashes inside it. No expansion is done, so nothing on the line runs.
_ovmhost_dequote() {
    local word=$1
    case $word in
        \"*\" | \'*\') word=${word:1:${#word}-2} ;;
        \"* | \'*) word=${word:1} ;;
        *) word=${word//\\/} ;;
    esac
    printf '%s' "$word"
}

# Offers each line of standard input that starts with the word being
# completed ($1), quoted for the line unless the word opens a quote itself.
# $2, when given, is appended to each offer. It adds to COMPREPLY, so its
# input comes by redirection: in a pipeline it would run in a subshell.
_ovmhost_offer() {
    local typed=$1 suffix=${2-} quoted=1 line
    case $typed in
        \"* | \'*) quoted=0 ;;
    esac
    typed=$(_ovmhost_dequote "$typed")
    while IFS= read -r line; do
        [[ -n $line && $line == "$typed"* ]] || continue
        if ((quoted)); then
            COMPREPLY+=("$(printf '%q' "$line")$suffix")
        else
            COMPREPLY+=("$line$suffix")
        fi
    done
}

# The names listed under "Subcommands:" in a --help text on standard input.
_ovmhost_subcommands() {
    local line inside=0
    while IFS= read -r line; do
        if [[ $line == "Subcommands:" ]]; then
            inside=1
        elif ((inside)) && [[ $line =~ ^\ \ ([a-z][a-z-]*) ]]; then
            printf '%s\n' "${BASH_REMATCH[1]}"
        elif ((inside)); then
            break
        fi
    done
}

# The options in a --help text on standard input, one a line.
_ovmhost_options() {
    local line
    while IFS= read -r line; do
        if [[ $line =~ ^\ \ (-[a-zA-Z],)?(--[a-z][a-z-]*) ]]; then
            [[ -n ${BASH_REMATCH[1]} ]] && printf '%s\n' "${BASH_REMATCH[1]%,}"
            printf '%s\n' "${BASH_REMATCH[2]}"
        fi
    done
}

_ovmhost() {
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # The ovmhost the line runs, so a build's own is asked about itself.
    local program=${COMP_WORDS[0]/#\~/$HOME}
    command -v -- "$program" >/dev/null 2>&1 || program=ovmhost

    # The command (and its own command, for patch), and what the line names.
    local command="" sub="" plugin="" i word
    local -a modules=() paths=()
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        ((i == COMP_CWORD)) && continue
        word=$(_ovmhost_dequote "${COMP_WORDS[i]}")
        if [[ -z $command && $word != -* ]]; then
            command=$word
        elif [[ $command == patch && -z $sub && $word != -* ]]; then
            sub=$word
        elif [[ ${COMP_WORDS[i - 1]} == --plugin ]]; then
            plugin=$word
        elif [[ ${word,,} == *.ovm ]]; then
            modules+=("$word")
        elif [[ $command == list && $word != -* ]]; then
            paths+=("$word")
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _ovmhost_offer "$cur" < <(printf '%s\n' --help --version)
        else
            _ovmhost_offer "$cur" < <("$program" --help 2>/dev/null | _ovmhost_subcommands)
        fi
        return 0
    fi
    if [[ $command == patch && -z $sub && $cur != -* ]]; then
        _ovmhost_offer "$cur" < <("$program" patch --help 2>/dev/null | _ovmhost_subcommands)
        return 0
    fi

    # The plug-ins of the modules on the line (for list, of its folders, or
    # OVM_PATH's).
    local -a scanned=("${modules[@]}")
    [[ $command == list ]] && scanned+=("${paths[@]}")
    case $prev in
        --plugin)
            if ((${#scanned[@]} > 0)) || [[ $command == list ]]; then
                _ovmhost_offer "$cur" < <("$program" list --ids -- "${scanned[@]}" 2>/dev/null)
            fi
            return 0
            ;;
        --set | --automate | --compare)
            ((${#scanned[@]} > 0)) || return 0
            local -a only=()
            [[ -n $plugin ]] && only=(--plugin "$plugin")
            # id, object, index, direction, datatype, rate, name: the
            # control inputs are the pins that take a value.
            local pins
            pins=$("$program" list --pins "${only[@]}" -- "${scanned[@]}" 2>/dev/null |
                while IFS=$'\t' read -r _ object _ direction _ rate name; do
                    [[ $object == Audio ]] || continue
                    [[ $direction == in && $rate == - ]] && printf '%s\n' "$name"
                done | sort -u)
            if [[ $prev == --compare ]]; then
                pins+=$'\n'plugin
            fi
            compopt -o nospace 2>/dev/null
            _ovmhost_offer "$cur" "=" <<<"$pins"
            return 0
            ;;
    esac

    if [[ $cur == -* ]]; then
        local -a path=("$command")
        [[ -n $sub ]] && path+=("$sub")
        _ovmhost_offer "$cur" < <("$program" "${path[@]}" --help 2>/dev/null | _ovmhost_options)
        return 0
    fi
    # Anything else is a file or a folder: bash offers them (-o default).
    return 0
}

complete -o default -F _ovmhost ovmhost
