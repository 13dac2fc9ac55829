# bash completion for wrnidx                               -*- shell-script -*-
# The tool looks at two words: "group" or "all" may only come first, "-d" first or second.
# Words are matched in any letter case, so "ALL -d" is completed like "all -d".

_wrnidx() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local words=""
  case $COMP_CWORD in
    1) words="group all -d" ;;
    2)
      case ${COMP_WORDS[1],,} in
        group | all | -d) words="-d" ;;
      esac
      ;;
  esac
  COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
complete -F _wrnidx wrnidx
