#!/bin/sh
# Installs into a temporary DESTDIR, as `make install` does for a user, and checks that every
# file lands where it belongs, that nothing else is installed, that the tool is stripped and
# indexes a copy of the demo store exactly as the built one does, and that `make uninstall`
# removes every file again.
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
through_make() {
  [ -f "$build_dir/build.ninja" ]
}

make_target() {  # <target> <destdir> [PREFIX=...]
  target=$1
  destdir=$2
  shift 2
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    make -s -C "$source_dir" "$target" BUILD="$build_dir" DESTDIR="$destdir" "$@" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "make $target $*"; }
}

install_into() {  # <destdir> [PREFIX=...]
  if through_make; then
    make_target install "$@"
  else
    destdir=$1
    shift
    prefix=/usr/local
    for word in "$@"; do prefix=${word#PREFIX=}; done
    DESTDIR="$destdir" cmake --install "$build_dir" --prefix "$prefix" --strip >"$work/log" 2>&1 ||
      { cat "$work/log" >&2; fail "cmake --install"; }
  fi
}

check_tree() {  # <root> <prefix>
  root=$1
  prefix=$2
  expected="$prefix/bin/wrnidx
$prefix/share/bash-completion/completions/wrnidx
$prefix/share/doc/wrnidx/LICENSE
$prefix/share/doc/wrnidx/README.md
$prefix/share/man/man1/wrnidx.1"
  found=$(cd "$root" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
  [ "$found" = "$expected" ] || fail "installed files under $root:
$found
expected:
$expected"
  [ -x "$root$prefix/bin/wrnidx" ] || fail "$prefix/bin/wrnidx is not executable"
  # Stripped: the installed binary is the built one without its symbol table and without the
  # compiler's notes in .comment, stripped by the tools of the build's tool chain.
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build_dir/CMakeCache.txt")
  objcopy=$(sed -n 's/^CMAKE_OBJCOPY:FILEPATH=//p' "$build_dir/CMakeCache.txt")
  "${strip:-strip}" -o "$work/stripped" "$build_dir/wrnidx" || fail "strip"
  "${objcopy:-objcopy}" --remove-section=.comment "$work/stripped" || fail "objcopy"
  cmp -s "$root$prefix/bin/wrnidx" "$work/stripped" || fail "installed binary is not the build's, stripped"
  ! cmp -s "$root$prefix/bin/wrnidx" "$build_dir/wrnidx" || fail "installed binary is not stripped"
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build_dir/CMakeCache.txt")
  ! "${objdump:-objdump}" -h "$root$prefix/bin/wrnidx" | grep -q ' \.comment ' ||
    fail "installed binary keeps its .comment section"
  cmp -s "$root$prefix/share/man/man1/wrnidx.1" "$source_dir/doc/wrnidx.1" || fail "manual page differs"
  cmp -s "$root$prefix/share/doc/wrnidx/README.md" "$source_dir/README.md" || fail "README differs"
  cmp -s "$root$prefix/share/doc/wrnidx/LICENSE" "$source_dir/LICENSE" || fail "LICENSE differs"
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

# Uninstalling with the same PREFIX and DESTDIR leaves no file, nor the documentation directory;
# a file of another program beside the tool's stays.
if through_make; then
  echo "another program's" >"$work/root/usr/bin/other"
  make_target uninstall "$work/root" PREFIX=/usr
  left=$(cd "$work/root" && find . ! -type d | LC_ALL=C sort)
  [ "$left" = "./usr/bin/other" ] || fail "files left after make uninstall:
$left"
  [ ! -e "$work/root/usr/share/doc/wrnidx" ] || fail "make uninstall left share/doc/wrnidx"
  # Uninstalling builds nothing: from a build directory that is not there, it stays absent.
  make -s -C "$source_dir" uninstall BUILD="$work/no-build" DESTDIR="$work/default" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make uninstall without a build"; }
  [ ! -e "$work/no-build" ] || fail "make uninstall made the build directory $work/no-build"
  grep -q "^removed $work/default/usr/local/bin/wrnidx$" "$work/log" ||
    { cat "$work/log" >&2; fail "make uninstall did not tell what it removed"; }
  [ -z "$(cd "$work/default" && find . ! -type d)" ] || fail "files left under /usr/local"
fi
echo "installed, ran and uninstalled: $work/root/usr/bin/wrnidx"
