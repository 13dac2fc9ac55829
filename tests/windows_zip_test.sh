#!/bin/sh
# Makes the Windows zip from the built wrnidx.exe and checks what it holds: the .exe as built
# but stripped of its debugging sections, and the README, the licence and the manual page as
# text, each with CR LF line ends, the page's footer naming Windows, not the system it was made
# on.
# Exit status 77 (skipped) when a tool it needs is missing.
# Usage: windows_zip_test.sh <source dir> <wrnidx.exe> <strip program> <objdump program>
set -u
export LC_ALL=C
source_dir=$1
exe=$2
strip=$3
objdump=$4
for tool in zip unzip mandoc col "$strip" "$objdump"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not installed (Debian: apt-get install zip unzip mandoc bsdextrautils)"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-zip-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

env -u SOURCE_DATE_EPOCH sh "$source_dir/dist/windows-zip.sh" "$source_dir" "$exe" \
  "$work/wrnidx-9.9-windows.zip" "$strip" || fail "windows-zip.sh"
listed=$(unzip -Z1 "$work/wrnidx-9.9-windows.zip" | sort)
expected="wrnidx-9.9-windows/
wrnidx-9.9-windows/LICENSE.txt
wrnidx-9.9-windows/README.md
wrnidx-9.9-windows/wrnidx.exe
wrnidx-9.9-windows/wrnidx.txt"
[ "$listed" = "$expected" ] || fail "zip holds:
$listed
expected:
$expected"
(cd "$work" && unzip -q wrnidx-9.9-windows.zip) || fail "unzip"
folder=$work/wrnidx-9.9-windows
# The time stripping writes into the header is the built .exe's own, whenever the zip is made:
# a strip in a later second gives the same bytes.
sleep 1
SOURCE_DATE_EPOCH=$(stat -c %Y "$exe") "$strip" -o "$work/stripped.exe" "$exe" ||
  fail "cannot strip the built wrnidx.exe"
cmp -s "$folder/wrnidx.exe" "$work/stripped.exe" || fail "wrnidx.exe is not the built one, stripped"
"$objdump" -h "$exe" | grep -q '\.debug_' || fail "the built .exe has no debugging sections to strip"
if "$objdump" -h "$folder/wrnidx.exe" | grep '\.debug_'; then
  fail "debugging sections left in the zip's wrnidx.exe"
fi
for text in LICENSE.txt README.md wrnidx.txt; do
  # Every line ends with CR LF: no LF without a CR before it.
  [ "$(tr -d '\r' <"$folder/$text" | wc -l)" = "$(grep -c "$(printf '\r')\$" "$folder/$text")" ] ||
    fail "$text has a line without CR LF"
done
tr -d '\r' <"$folder/LICENSE.txt" | cmp -s - "$source_dir/LICENSE" || fail "LICENSE.txt is not LICENSE"
tr -d '\r' <"$folder/README.md" | cmp -s - "$source_dir/README.md" || fail "README.md is not the README"
grep -q "^SYNOPSIS" "$folder/wrnidx.txt" || fail "wrnidx.txt is not the rendered manual page"
grep -q "$(printf '\b')" "$folder/wrnidx.txt" && fail "wrnidx.txt holds backspaces"
footer=$(tr -d '\r' <"$folder/wrnidx.txt" | grep -v '^$' | tail -n 1)
case $footer in
  Windows*Windows) ;;
  *) fail "the manual page's footer: $footer" ;;
esac
echo "zip checked: $listed"
