#!/bin/sh
# Holds the folders of src/ to one direction of dependency:
#   driver -> index -> headers -> decode -> text, and host, used from above, includes only text.
# Only host/ reaches the operating system. Prints every include that breaks the table and
# fails; `check_includes.sh DIR` checks another tree laid out like src/.
src=${1:-$(dirname "$0")/../src}
status=0
for file in $(find "$src" -name '*.cc' -o -name '*.h' | sort); do
  folder=$(basename "$(dirname "$file")")
  case $folder in
    driver) allowed="driver index headers decode text host" ;;
    index) allowed="index headers decode text host" ;;
    headers) allowed="headers decode text host" ;;
    decode) allowed="decode text host" ;;
    text) allowed="text" ;;
    host) allowed="host text" ;;
    *) echo "$file: not in a known folder"; status=1; continue ;;
  esac
  case $file in *_test.cc) tests=1 ;; *) tests=0 ;; esac
  grep -n '^#include' "$file" | while IFS= read -r line; do
    include=$(printf '%s\n' "$line" | sed -n 's/^[0-9]*:#include "\([a-z_]*\)\/.*/\1/p')
    if [ -n "$include" ]; then
      case " $allowed " in *" $include "*) ;; *) echo "$file:$line"; exit 1 ;; esac
    fi
    # Unit tests may make files with the system's calls; the tool's own code may not.
    if [ "$folder" != host ] && [ "$tests" = 0 ] &&
        printf '%s\n' "$line" | grep -qE '#include <(unistd|dirent|fcntl|signal|poll|windows|sys/[a-z]+)\.h>'; then
      echo "$file:$line"
      exit 1
    fi
  done || status=1
done
exit $status
