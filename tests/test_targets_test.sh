#!/bin/sh
# Checks what `make test` itself does around the suites: "googletest" that without GoogleTest
# it stops before any suite runs, naming the package, with a non-zero exit status; "skips" that
# the list at its end gives every skipped test of the ctest logs, grouped by its reason.
# Usage: test_targets_test.sh googletest|skips <source dir>
set -u
export LC_ALL=C
check=$1
source_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-test-targets-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  printf 'FAIL: %s\n' "$*"
  exit 1
}

case $check in
  googletest)
    # A build configured as on a system without GoogleTest; the outer make's job server is not
    # ours to use.
    cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log"; fail "cmake"; }
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$source_dir" test BUILD="$work/build" \
      SAN_BUILD="$work/build-san" TSAN_BUILD="$work/build-tsan" WIN_BUILD="$work/build-win" \
      >"$work/out" 2>&1
    status=$?
    cat "$work/out"
    [ "$status" -ne 0 ] || fail "make test exits 0 without GoogleTest"
    grep -q 'apt-get install libgtest-dev' "$work/out" || fail "make test does not name libgtest-dev"
    grep -q 'googletest' "$work/out" || fail "make test does not name googletest"
    ! grep -q -e 'tests passed' -e 'SKIPPED the Windows tests' "$work/out" ||
      fail "a suite ran, or was told of, before make test stopped"
    for suite in build-san build-tsan build-win; do
      [ ! -e "$work/$suite" ] || fail "make test began the suite in $suite"
    done
    # ctest in such a build fails too, rather than pass with the tests missing.
    (cd "$work/build" && ctest -R '^googletest_is_installed$' >"$work/ctest" 2>&1) &&
      { cat "$work/ctest"; fail "ctest passes in a build without GoogleTest"; }
    echo "make test stops at once without GoogleTest, exit status $status"
    ;;
  skips)
    # Two ctest logs as ctest writes them: a test that passed, a GoogleTest case skipped with a
    # reason of two lines, one skipped with none, and a script's skip; the same reason in both.
    mkdir -p "$work/a/Testing/Temporary" "$work/b/Testing/Temporary"
    entry() {  # <name> <output lines...>
      name=$1
      shift
      printf '1/3 Testing: %s\n1/3 Test: %s\nCommand: "x"\nOutput:\n' "$name" "$name"
      printf -- '----------------------------------------------------------\n'
      printf '%s\n' "$@"
      printf '<end of output>\nTest time =   0.01 sec\nTest Passed.\n\n'
    }
    {
      entry Ok.Passes '[ RUN      ] Ok.Passes' '[       OK ] Ok.Passes (0 ms)'
      entry Posix.OnlyHere '[ RUN      ] Posix.OnlyHere' 'x_test.cc:12: Skipped' \
        'POSIX only: the' 'test needs FIFOs' '[  SKIPPED ] Posix.OnlyHere (0 ms)' \
        '[  SKIPPED ] 1 test, listed below:' '[  SKIPPED ] Posix.OnlyHere'
      entry Bare.Skip '[ RUN      ] Bare.Skip' 'y_test.cc:3: Skipped' '' \
        '[  SKIPPED ] Bare.Skip (0 ms)'
    } >"$work/a/Testing/Temporary/LastTest.log"
    {
      entry lint 'SKIPPED: mandoc not installed (Debian: apt-get install mandoc)'
      entry Posix.OnlyHere 'x_test.cc:12: Skipped' 'POSIX only: the' 'test needs FIFOs' \
        '[  SKIPPED ] Posix.OnlyHere (0 ms)'
    } >"$work/b/Testing/Temporary/LastTest.log"
    sh "$source_dir/tests/skip_summary.sh" --not-run "the Windows tests: no Wine" one="$work/a" \
      two="$work/b" >"$work/out" 2>&1 || { cat "$work/out"; fail "skip_summary.sh"; }
    expected='Skipped, by reason (5 in all; README.md, "Skipped tests", says which are expected):

(no reason given)
    one: Bare.Skip

POSIX only: the test needs FIFOs
    one: Posix.OnlyHere
    two: Posix.OnlyHere

mandoc not installed (Debian: apt-get install mandoc)
    two: lint

the Windows tests: no Wine
    (the whole suite)'
    [ "$(cat "$work/out")" = "$expected" ] || fail "skip_summary.sh prints:
$(cat "$work/out")
expected:
$expected"
    echo "skipped tests listed by reason"
    ;;
  *)
    echo "usage: $0 googletest|skips <source dir>" >&2
    exit 2
    ;;
esac
