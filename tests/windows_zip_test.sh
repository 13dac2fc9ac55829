#!/bin/sh
# Makes the Windows zip from the built wrnidx.exe and reads it as a Windows user would: the
# folder opens with README.txt, then the .exe as built but stripped of its debugging sections,
# the manual page as text and the licence, each text with CR LF line ends; README.txt is plain
# ASCII in lines a console window shows whole; the manual page is the Windows one (its footer
# names Windows, its examples are cmd's, it names no POSIX path). With wine64 given, the
# commands README.txt tells the user to type run as they stand in cmd, in a copy of the demo
# store, and index it.
# Exit status 77 (skipped) when a tool it needs is missing, or, after every other check, when
# no wine64 is given to run the commands with.
# Usage: windows_zip_test.sh <source dir> <wrnidx.exe> <strip program> <objdump program> [wine64]
set -u
export LC_ALL=C
source_dir=$1
exe=$2
strip=$3
objdump=$4
wine=${5:-}
for tool in zip unzip mandoc col "$strip" "$objdump"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not installed (Debian: apt-get install zip unzip mandoc bsdextrautils)"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-zip-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  printf 'FAIL: %s\n' "$*"
  exit 1
}

env -u SOURCE_DATE_EPOCH sh "$source_dir/dist/windows-zip.sh" "$source_dir" "$exe" \
  "$work/wrnidx-9.9-windows.zip" "$strip" || fail "windows-zip.sh"
# In the order the zip holds them, which is the order an unzipping tool shows.
listed=$(unzip -Z1 "$work/wrnidx-9.9-windows.zip")
expected="wrnidx-9.9-windows/
wrnidx-9.9-windows/README.txt
wrnidx-9.9-windows/wrnidx.exe
wrnidx-9.9-windows/wrnidx.txt
wrnidx-9.9-windows/LICENSE.txt"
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
for text in README.txt LICENSE.txt wrnidx.txt; do
  # Every line ends with CR LF: no LF without a CR before it.
  [ "$(tr -d '\r' <"$folder/$text" | wc -l)" = "$(grep -c "$(printf '\r')\$" "$folder/$text")" ] ||
    fail "$text has a line without CR LF"
done
tr -d '\r' <"$folder/LICENSE.txt" | cmp -s - "$source_dir/LICENSE" || fail "LICENSE.txt is not LICENSE"
tr -d '\r' <"$folder/README.txt" | cmp -s - "$source_dir/dist/README-windows.txt" ||
  fail "README.txt is not dist/README-windows.txt"
# Shown alike in every code page, and whole in a console window of 80 columns.
tr -d '\r' <"$folder/README.txt" | grep -n "$(printf '[^\t -~]')" && fail "README.txt holds bytes beyond ASCII"
tr -d '\r' <"$folder/README.txt" | awk 'length > 79 { print NR ": " $0; bad = 1 } END { exit bad }' ||
  fail "README.txt has the lines above longer than 79 columns"
for topic in "cd /d" "wrnidx all" "Dos Error Code" "%ERRORLEVEL%" "OEM code page" "chcp" "0xDE" \
  "MIT"; do
  grep -q "$topic" "$folder/README.txt" || fail "README.txt does not tell of $topic"
done
tr -d '\r' <"$folder/wrnidx.txt" >"$work/manual"
grep -q "^SYNOPSIS" "$work/manual" || fail "wrnidx.txt is not the rendered manual page"
grep -q "$(printf '\b')" "$work/manual" && fail "wrnidx.txt holds backspaces"
footer=$(grep -v '^$' "$work/manual" | tail -n 1)
case $footer in
  Windows*Windows) ;;
  *) fail "the manual page's footer: $footer" ;;
esac
grep -q 'cd /d D:\\NEWS\\STORE' "$work/manual" || fail "wrnidx.txt has no cd /d example"
grep -q 'STORE> type LISTFOLD.DAT' "$work/manual" || fail "wrnidx.txt has no type example"
grep -q 'see wrnidx.txt' "$work/manual" || fail "wrnidx.txt does not show the .exe pointing to it"
grep -n -e 'man wrnidx' -e '/usr/' -e 'Debian' -e '~/' -e '^ *\$ ' "$work/manual" &&
  fail "wrnidx.txt holds the POSIX lines above"

if [ -z "$wine" ]; then
  echo "SKIPPED: the commands of README.txt not run: no wine64 (Debian: apt-get install wine64)"
  exit 77
fi
# The commands README.txt sets apart for typing, the store's path made that of a copy of the
# demo store, run one after the other in cmd with the unzipped folder on the PATH.
tr -d '\r' <"$folder/README.txt" | sed -n 's/^    \(cd \/d .*\|wrnidx .*\|wrnidx\)$/\1/p' \
  >"$work/commands"
[ "$(sed -n 1p "$work/commands")" = 'cd /d D:\NEWS\STORE' ] ||
  fail "README.txt's commands do not begin with cd /d into the store: $(cat "$work/commands")"
grep -q '^wrnidx all$' "$work/commands" || fail "README.txt's commands do not run wrnidx all"
cp -R "$source_dir/examples/store" "$work/STORE"
store=Z:$(printf '%s' "$work/STORE" | tr / '\\')
# Texts with backslashes pass through awk's environment, where no escape is read.
line=$(STORE_PATH=$store awk '{
    at = index($0, "D:\\NEWS\\STORE")
    if (at) $0 = substr($0, 1, at - 1) ENVIRON["STORE_PATH"] substr($0, at + 13)
    printf "%s%s", sep, $0; sep = " && "
  }' "$work/commands")
# From the scratch directory, so that a cd that fails leaves the run nowhere else.
cd "$work" || fail "cd $work"
WINEPATH="Z:$(printf '%s' "$folder" | tr / '\\')" "$wine" cmd /c "$line" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "cmd /c $line exits with status $status: $(cat "$work/out" "$work/err")"
grep -q Usage "$work/out" && fail "a command of README.txt is not one the .exe takes: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "standard error of the README's commands: $(cat "$work/err")"
upper=$(printf '%s' "$store" | tr a-z A-Z)
grep -qF "ReIndexing $upper\\INBOX.FLD" "$work/out" || fail "no ReIndexing line for the inbox: $(cat "$work/out")"
grep -qF "ReIndexing $upper\\COMP.LANG.C.GRP" "$work/out" ||
  fail "no ReIndexing line for a newsgroup: $(cat "$work/out")"
for file in LISTFOLD.DAT LISTNEWS.DAT INBOX.FLD/FOLDER.BAG DE.TALK.GRP/NEWSGRP.BAG; do
  [ -s "$work/STORE/$file" ] || fail "the README's commands wrote no $file"
done
echo "zip checked, README.txt's commands run in cmd: $(tr '\n' ';' <"$work/commands")"
