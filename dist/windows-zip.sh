#!/bin/sh
# Makes the Windows zip, all in one folder named after the zip: README.txt for the Windows user
# first, wrnidx.exe stripped of its debugging sections, the manual page as text (wrnidx.txt)
# and the licence, every text file with CR LF line ends for Windows editors. The manual page is
# the Windows one: its footer names Windows, it points to wrnidx.txt rather than to man, and
# the sections of dist/windows-manual.mdoc (the examples in cmd, what to read next) stand in
# place of those of the same name.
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
sed 's/\r*$/\r/' "$source_dir/dist/README-windows.txt" >"$work/$name/README.txt"
sed 's/\r*$/\r/' "$source_dir/LICENSE" >"$work/$name/LICENSE.txt"
awk -v windows="$source_dir/dist/windows-manual.mdoc" '
  BEGIN {
    while ((getline line < windows) > 0) {
      if (line ~ /^\.Sh /) { section = line; order[++sections] = section }
      else if (section != "") { text[section] = text[section] line "\n" }
    }
  }
  /^\.Sh / { skipping = ($0 in text) }
  skipping && /^\.Sh / { printf "%s\n%s", $0, text[$0]; next }
  skipping { next }
  /^\.Os/ { print ".Os Windows"; next }
  { gsub(/see man wrnidx/, "see wrnidx.txt"); print }
' "$source_dir/doc/wrnidx.1" >"$work/wrnidx.1"
mandoc -T ascii "$work/wrnidx.1" | col -bx | sed 's/$/\r/' >"$work/$name/wrnidx.txt"
(cd "$work" && zip -qX "$name.zip" "$name/" "$name/README.txt" "$name/wrnidx.exe" \
  "$name/wrnidx.txt" "$name/LICENSE.txt")
mv "$work/$name.zip" "$zip_file"
