#!/usr/bin/env bash
# Completes command lines with the installed completion function and compares the offered words.
# Usage: completion_test.sh <completion script>
set -u
source "$1"

failures=0
# The words typed after "wrnidx" (the last one is being completed) | the words offered.
while IFS='|' read -r typed expected; do
  read -r -a COMP_WORDS <<<"wrnidx $typed"
  [[ $typed == *" " || -z $typed ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _wrnidx
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ *$//')
  if [[ $offered != "$expected" ]]; then
    echo "FAIL: 'wrnidx $typed' offers '$offered', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<'CASES'
|-d all group
g|group
a|all
-|-d
x|
group |-d
ALL |-d
Group -|-d
-d |-d
all g|
x |
group -d |
all -d -|
CASES
exit $((failures > 0))
