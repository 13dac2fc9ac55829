#!/bin/sh
# Installs into a temporary DESTDIR, as `make install` does for a user, and checks that every
# file lands where it belongs, that nothing else is installed, and that the installed tool
# indexes a copy of the demo store exactly as the built one does.
# Usage: install_test.sh <source dir> <build dir>
set -eu
export LC_ALL=C
source_dir=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Through the Makefile when the build directory is one of its Ninja builds; the outer make's
# job server is not ours to use.
install_into() {  # <destdir> [PREFIX=...]
  destdir=$1
  shift
  if [ -f "$build_dir/build.ninja" ]; then
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
      make -s -C "$source_dir" install BUILD="$build_dir" DESTDIR="$destdir" "$@" >"$work/log" 2>&1 ||
      { cat "$work/log" >&2; fail "make install $*"; }
  else
    prefix=/usr/local
    for word in "$@"; do prefix=${word#PREFIX=}; done
    DESTDIR="$destdir" cmake --install "$build_dir" --prefix "$prefix" >"$work/log" 2>&1 ||
      { cat "$work/log" >&2; fail "cmake --install"; }
  fi
}

check_tree() {  # <root> <prefix>
  root=$1
  prefix=$2
  expected="$prefix/bin/wrnidx
$prefix/share/bash-completion/completions/wrnidx
$prefix/share/doc/wrnidx/README.md
$prefix/share/man/man1/wrnidx.1"
  found=$(cd "$root" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
  [ "$found" = "$expected" ] || fail "installed files under $root:
$found
expected:
$expected"
  [ -x "$root$prefix/bin/wrnidx" ] || fail "$prefix/bin/wrnidx is not executable"
  cmp -s "$root$prefix/bin/wrnidx" "$build_dir/wrnidx" || fail "installed binary differs from the build's"
  cmp -s "$root$prefix/share/man/man1/wrnidx.1" "$source_dir/doc/wrnidx.1" || fail "manual page differs"
  cmp -s "$root$prefix/share/doc/wrnidx/README.md" "$source_dir/README.md" || fail "README differs"
  cmp -s "$root$prefix/share/bash-completion/completions/wrnidx" "$source_dir/dist/wrnidx.bash" ||
    fail "completion differs"
}

install_into "$work/root" PREFIX=/usr
check_tree "$work/root" /usr
install_into "$work/default"
check_tree "$work/default" /usr/local

# The installed tool in one copy of the demo store, the built one in another: the same console
# output and the same index files, byte for byte.
cp -R "$source_dir/examples/store" "$work/installed"
cp -R "$source_dir/examples/store" "$work/built"
(cd "$work/installed" && "$work/root/usr/bin/wrnidx" all >"$work/installed.out") ||
  fail "installed wrnidx all exited with status $?"
(cd "$work/built" && "$build_dir/wrnidx" all >"$work/built.out") || fail "built wrnidx all failed"
grep -q "ReIndexing C:.*INSTALLED.INBOX.FLD" "$work/installed.out" || fail "no ReIndexing line for the inbox"
sed 's/INSTALLED/BUILT/g' "$work/installed.out" | cmp -s - "$work/built.out" || fail "console output differs"
for file in LISTFOLD.DAT LISTNEWS.DAT INBOX.FLD/FOLDER.BAG OUTBOX.FLD/FOLDER.BAG \
  DRAFTS.FLD/FOLDER.BAG COMP.LANG.C.GRP/NEWSGRP.BAG DE.TALK.GRP/NEWSGRP.BAG; do
  [ -s "$work/installed/$file" ] || fail "$file not written by the installed tool"
  sed 's/INSTALLED/BUILT/g' "$work/installed/$file" | cmp -s - "$work/built/$file" || fail "$file differs"
done
echo "installed and ran: $work/root/usr/bin/wrnidx"
