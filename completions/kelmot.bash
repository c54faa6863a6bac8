# bash completion for kelmot: the command, a .kvt set file, then options.
_kelmot() {
  # Words are taken from the line itself: readline splits "/i:name" at the
  # colon, which would shift COMP_CWORD.
  local line=${COMP_LINE:0:COMP_POINT} words cur index
  read -ra words <<<"$line"
  if [[ -z $line || $line == *[[:space:]] ]]; then
    cur=
    index=${#words[@]}
  else
    cur=${words[${#words[@]} - 1]}
    index=$((${#words[@]} - 1))
  fi
  local IFS=$'\n' name
  COMPREPLY=()
  case $index in
    1)
      COMPREPLY=($(compgen -W $'b\nl\nlu\nr\ns\nv\n--help\n--version' -- "$cur"))
      ;;
    2)
      # Set files, and folders to find them in.
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.[kK][vV][tT]' -- "$cur"; compgen -d -- "$cur"))
      ;;
    *)
      if [[ $cur == /[iIfFtTpP]:* ]]; then
        # A file name straight after the prefix. When the colon breaks words,
        # readline replaces only the part after it.
        local prefix=${cur:0:3}
        [[ $COMP_WORDBREAKS == *:* ]] && prefix=
        for name in $(compgen -f -- "${cur:3}"); do
          [[ -d $name ]] && name+=/
          COMPREPLY+=("$prefix$name")
        done
        compopt -o nospace 2>/dev/null
      else
        COMPREPLY=($(compgen -W $'/?\n/c\n/v\n/l\n/d\n/e\n/n\n/i:\n/f:\n/t:\n/s\n/p:\n/a:\n/r\n-c\n-v\n-l\n-d\n-e\n-n\n-s\n-r' -- "$cur"))
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == /[iIfFtTpPaA]: ]]; then
          compopt -o nospace 2>/dev/null
        fi
      fi
      ;;
  esac
  return 0
}
complete -F _kelmot kelmot
