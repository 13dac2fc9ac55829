#!/bin/sh
# Lists every test the last ctest run of each build directory skipped, grouped by the reason
# the test gave, so that one look at the end of `make test` shows what did not run and why.
# A test is skipped as ctest counts it: a GoogleTest case's "[  SKIPPED ]" (its reason is the
# text after "<file>:<line>: Skipped"), or a script's "SKIPPED: <reason>" line (exit status 77).
# A suite that did not run at all is named with --not-run.
# Usage: skip_summary.sh [--not-run <what and why>]... <label>=<build dir>...
set -eu
export LC_ALL=C
records=$(mktemp "${TMPDIR:-/tmp}/wrnidx-skips-XXXXXX")
trap 'rm -f "$records"' EXIT

while [ $# -gt 0 ]; do
  case $1 in
    --not-run)
      printf '%s\t%s\n' "$2" "(the whole suite)" >>"$records"
      shift 2
      ;;
    *=*)
      label=${1%%=*}
      log=${1#*=}/Testing/Temporary/LastTest.log
      shift
      [ -f "$log" ] || { echo "skip_summary: no $log" >&2; exit 1; }
      # One record per skipped test: reason, tab, label and test name.
      awk -v label="$label" '
        /^[0-9]+\/[0-9]+ Testing: / {
          name = $3; output = 0; skipped = 0; reason = ""; taking = 0; next
        }
        /^Output:$/ { output = 1; next }
        !output { next }
        /^<end of output>$/ {
          output = 0
          if (skipped) {
            if (reason == "") reason = "(no reason given)"
            printf "%s\t%s: %s\n", reason, label, name
          }
          next
        }
        /^\[  SKIPPED \] / { skipped = 1; taking = 0; next }
        taking { reason = reason (reason == "" ? "" : " ") $0; next }
        /^[^ ]*:[0-9]+: Skipped$/ { taking = 1; next }
        /^SKIPPED: / { skipped = 1; reason = substr($0, 10); next }
      ' "$log" >>"$records"
      ;;
    *)
      echo "usage: skip_summary.sh [--not-run <what and why>]... <label>=<build dir>..." >&2
      exit 2
      ;;
  esac
done

count=$(wc -l <"$records")
if [ "$count" -eq 0 ]; then
  echo "No test was skipped."
  exit 0
fi
echo "Skipped, by reason ($count in all; README.md, \"Skipped tests\", says which are expected):"
sort -t "$(printf '\t')" -k1,1 -k2,2 "$records" | awk -F '\t' '
  $1 != reason { reason = $1; printf "\n%s\n", reason }
  { printf "    %s\n", $2 }
'
