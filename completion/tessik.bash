# Bash completion for tessik: the modes' options, the kinds of --as and of
# --set values, and file names. Installed as
# <prefix>/share/bash-completion/completions/tessik.
_tessik() {
    _tessik_words
    _tessik_trim
}

# Bash splits a word at '=' and ':' (COMP_WORDBREAKS): the whole word under
# the cursor is read from the line, and each answer is cut back to the part
# that bash takes as the current word.
_tessik_trim() {
    local word=${COMP_WORDS[COMP_CWORD]}
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local cut=$(( ${#cur} - ${#word} ))
    [[ $word == "=" || $word == ":" ]] && cut=$(( ${#cur} - 1 ))
    (( cut > 0 )) || return 0
    local i
    for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]=${COMPREPLY[i]:cut}
    done
}

_tessik_words() {
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local options="--json --output= --get= --as= --set= --remove= --parents --check --strict -r -j --salvage --diff= --movie --extract= --force --images= --frames= --container= --replace= --html --explain --summary --export= --ffmpeg= --dry-run --settings-from= --video= --codec= --track= --values --verbosity= --usage --help --version --man"
    case $cur in
        --as=*)
            COMPREPLY=($(compgen -P "--as=" -W "hex text raw int uint type" -- "${cur#--as=}"))
            return ;;
        --set=*=*)
            # After PATH=, the kinds of a value; file: goes on with a file name.
            head=${cur%=*}=
            local value=${cur##*=}
            if [[ $value == file:* ]]; then
                COMPREPLY=($(compgen -P "${head}file:" -f -- "${value#file:}"))
            else
                COMPREPLY=($(compgen -P "$head" -W "hex: text: int8: int16: int32: int64: type: file:" -- "$value"))
            fi
            compopt -o nospace 2>/dev/null
            return ;;
        --output=*|--diff=*|--export=*|--ffmpeg=*|--settings-from=*|--video=*)
            COMPREPLY=($(compgen -P "${cur%%=*}=" -f -- "${cur#*=}"))
            compopt -o filenames 2>/dev/null
            return ;;
        --extract=*|--images=*|--frames=*)
            COMPREPLY=($(compgen -P "${cur%%=*}=" -d -- "${cur#*=}"))
            return ;;
        -*)
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
            return ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}
complete -F _tessik tessik
