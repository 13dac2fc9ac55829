#!/bin/sh
# Builds the Debian package into a temporary directory, checks what it holds and how, and runs
# lintian on it: errors fail, warnings are shown. Exit status 77 (skipped) without dpkg-deb.
# Usage: package_test.sh <source dir> <build dir> <version>
set -u
export LC_ALL=C
source_dir=$1
build_dir=$2
version=$3
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIPPED: dpkg-deb not installed"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

cpack -G DEB -B "$work" --config "$build_dir/CPackConfig.cmake" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "cpack"; }
deb="$work/wrnidx_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work"; fail "no $(basename "$deb")"; }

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
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package does not depend on libc6"

if ! command -v lintian >/dev/null; then
  echo "lintian not installed: package contents checked, lintian SKIPPED"
  exit 0
fi
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
status=$?
cat "$work/lintian"
[ "$status" -eq 0 ] && ! grep -q '^E:' "$work/lintian" || fail "lintian reports errors (status $status)"
