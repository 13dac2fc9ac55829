#!/bin/sh
# Makes the Windows zip: wrnidx.exe, the README, the licence and the manual page as text, every
# text file with CR LF line ends for Windows editors, all in one folder named after the zip.
# Usage: windows-zip.sh <source dir> <wrnidx.exe> <zip file>
set -eu
source_dir=$1
exe=$2
zip_file=$3
for tool in zip mandoc col; do
  command -v "$tool" >/dev/null || {
    echo "windows-zip: $tool is needed (Debian: apt-get install zip mandoc bsdextrautils)" >&2
    exit 1
  }
done
name=$(basename "$zip_file" .zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/$name"
cp "$exe" "$work/$name/wrnidx.exe"
sed 's/\r*$/\r/' "$source_dir/README.md" >"$work/$name/README.md"
sed 's/\r*$/\r/' "$source_dir/LICENSE" >"$work/$name/LICENSE.txt"
mandoc -T ascii "$source_dir/doc/wrnidx.1" | col -bx | sed 's/$/\r/' >"$work/$name/wrnidx.txt"
(cd "$work" && zip -qrX "$name.zip" "$name")
mv "$work/$name.zip" "$zip_file"
