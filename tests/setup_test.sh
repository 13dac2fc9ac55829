#!/bin/sh
# The README's set-up block and .ci/run install the same packages: the block starts with
# apt-get update and an install line, then runs make demo and make test. The README's prose
# (outside code blocks and tables) stays within 100 columns.
# Usage: setup_test.sh <source dir>
set -u
export LC_ALL=C
source_dir=$1

fail() {
  echo "FAIL: $*"
  exit 1
}

block=$(sh "$source_dir/.ci/readme-setup-block" "$source_dir/README.md")
[ -n "$block" ] || fail "no shell block under the README's set-up heading"
commands=$(printf '%s\n' "$block" | sed 's/ *#.*//; s/  */ /g; /^$/d' | awk '{ print $1, $2 }')
expected_commands="apt-get update
apt-get install
make demo
make test"
[ "$commands" = "$expected_commands" ] || fail "the set-up block runs:
$commands
expected:
$expected_commands"
readme=$(printf '%s\n' "$block" | grep '^apt-get install' | tr ' ' '\n' |
  sed '1,2d; /^-/d; /^$/d' | sort)
ci=$(sed -n '/^packages=(/,/^)/p' "$source_dir/.ci/run" | sed '1d; $d; s/#.*//' | tr ' ' '\n' |
  sed '/^$/d' | sort)
[ -n "$ci" ] || fail "no packages=( ... ) list in .ci/run"
[ "$readme" = "$ci" ] || fail "the README installs:
$readme
and .ci/run:
$ci"
long=$(awk '/^```/ { code = !code; next } !code && !/^\|/ && length > 100 { print NR ": " $0 }' \
  "$source_dir/README.md")
[ -z "$long" ] || fail "README.md lines longer than 100 columns:
$long"
echo "both install: $(echo $ci)"
