#!/bin/sh
# Makes the Windows zip: wrnidx.exe stripped of its debugging sections, the README, the licence
# and the manual page as text, every text file with CR LF line ends for Windows editors, all in
# one folder named after the zip. The manual page's footer names Windows, the system it is for.
# Stripping writes a time into the .exe's header: it is the built .exe's modification time
# (or SOURCE_DATE_EPOCH where set), so the same build always gives the same bytes.
# Usage: windows-zip.sh <source dir> <wrnidx.exe> <zip file> [strip program]
set -eu
source_dir=$1
exe=$2
zip_file=$3
strip=${4:-x86_64-w64-mingw32-strip}
for tool in zip mandoc col "$strip"; do
  command -v "$tool" >/dev/null || {
    echo "windows-zip: $tool is needed (Debian: apt-get install zip mandoc bsdextrautils)" >&2
    exit 1
  }
done
name=$(basename "$zip_file" .zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/$name"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$exe")} \
  "$strip" -o "$work/$name/wrnidx.exe" "$exe"
sed 's/\r*$/\r/' "$source_dir/README.md" >"$work/$name/README.md"
sed 's/\r*$/\r/' "$source_dir/LICENSE" >"$work/$name/LICENSE.txt"
sed 's/^\.Os .*/.Os Windows/' "$source_dir/doc/wrnidx.1" >"$work/wrnidx.1"
mandoc -T ascii "$work/wrnidx.1" | col -bx | sed 's/$/\r/' >"$work/$name/wrnidx.txt"
(cd "$work" && zip -qrX "$name.zip" "$name")
mv "$work/$name.zip" "$zip_file"
