#!/bin/sh
# Builds the Debian package into a temporary directory and checks it: "contents" checks what it
# holds and how, "lintian" that lintian -I --pedantic finds no error, warning, pedantic or
# hardening tag. Exit status 77 (skipped) when a tool the check needs is missing.
# Usage: package_test.sh contents|lintian <source dir> <build dir> <version>
set -u
export LC_ALL=C
check=$1
source_dir=$2
build_dir=$3
version=$4

skip_without() {  # <command> <Debian package>
  if ! command -v "$1" >/dev/null; then
    echo "SKIPPED: $1 not installed (Debian: apt-get install $2)"
    exit 77
  fi
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# The package as it ships names the libraries it needs, which takes dpkg-shlibdeps and file.
skip_without dpkg-deb dpkg
skip_without dpkg-shlibdeps dpkg-dev
skip_without file file
case $check in
  contents) ;;
  lintian) skip_without lintian lintian ;;
  *)
    echo "usage: $0 contents|lintian <source dir> <build dir> <version>" >&2
    exit 2
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack -G DEB -B "$work" --config "$build_dir/CPackConfig.cmake" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cpack"; }
deb="$work/wrnidx_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work"; fail "no $(basename "$deb")"; }
# cpack tells each step once.
repeated=$(sed -n 's/^CPack[A-Za-z]*: //p' "$work/log" | sort | uniq -d)
[ -z "$repeated" ] || { cat "$work/log"; fail "cpack says more than once: $repeated"; }

if [ "$check" = lintian ]; then
  lintian -I --pedantic --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
  status=$?
  cat "$work/lintian"
  [ "$status" -eq 0 ] || fail "lintian exits with status $status"
  ! grep -q '^[EWP]:' "$work/lintian" || fail "lintian reports the errors, warnings or pedantic tags above"
  ! grep -q 'hardening' "$work/lintian" || fail "lintian reports missing hardening"
  ! grep -q 'binary-has-unneeded-section' "$work/lintian" || fail "lintian reports a section to strip"
  exit 0
fi

# Every file with its mode and owner; directories are the ones these files need.
dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c"
cat "$work/contents"
listed=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents" | sort)
expected="-rw-r--r-- root/root ./usr/share/bash-completion/completions/wrnidx
-rw-r--r-- root/root ./usr/share/doc/wrnidx/README.md
-rw-r--r-- root/root ./usr/share/doc/wrnidx/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/wrnidx/copyright
-rw-r--r-- root/root ./usr/share/man/man1/wrnidx.1.gz
-rwxr-xr-x root/root ./usr/bin/wrnidx"
[ "$listed" = "$expected" ] || fail "package files:
$listed
expected:
$expected"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1 } END { exit bad }' "$work/contents" ||
  fail "a directory whose mode is not drwxr-xr-x"

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
gzip -dc "$work/root/usr/share/man/man1/wrnidx.1.gz" | cmp -s - "$source_dir/doc/wrnidx.1" ||
  fail "the packaged manual page is not doc/wrnidx.1"
gzip -dc "$work/root/usr/share/doc/wrnidx/changelog.gz" | head -n 1 | grep -q "^wrnidx ($version) " ||
  fail "the changelog's first entry is not version $version"
cmp -s "$work/root/usr/share/doc/wrnidx/copyright" "$source_dir/dist/copyright" ||
  fail "the packaged copyright file is not dist/copyright"
# The copyright file is the machine-readable one, and its licence text is the one of LICENSE.
head -n 1 "$work/root/usr/share/doc/wrnidx/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
sed -n '/^ Permission is hereby granted/,$p' "$source_dir/dist/copyright" | sed 's/^ //; s/^\.$//' >"$work/expat"
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | cmp -s - "$work/expat" ||
  fail "the Expat text of the copyright file is not the licence text of LICENSE"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package does not depend on libc6"
[ "$(dpkg-deb -f "$deb" Suggests)" = bash-completion ] ||
  fail "the package does not suggest bash-completion, which loads its completion"
# Stripped: no symbol table is left in the binary, nor the compiler's notes.
file "$work/root/usr/bin/wrnidx" | grep -q ', stripped' || fail "the packaged binary is not stripped"
objdump -h "$work/root/usr/bin/wrnidx" | grep -q ' \.comment ' &&
  fail "the packaged binary keeps its .comment section"
echo "package checked: $(basename "$deb")"
