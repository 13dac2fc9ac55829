#!/bin/sh
# Checks the manual page: mandoc's lint finds nothing at any level (-W base, the lowest), and man
# renders it without a message from the formatter. Exit status 77 (skipped) when the tool is
# missing.
# Usage: manual_test.sh lint|render <manual page>
set -u
page=$2
out=$(mktemp "${TMPDIR:-/tmp}/wrnidx-man-XXXXXX")
trap 'rm -f "$out" "$out.err"' EXIT

case $1 in
  lint)
    if ! command -v mandoc >/dev/null; then
      echo "SKIPPED: mandoc not installed (Debian: apt-get install mandoc)"
      exit 77
    fi
    mandoc -T lint -W base "$page" >"$out" 2>&1
    status=$?
    cat "$out"
    [ "$status" -eq 0 ] && [ ! -s "$out" ] || { echo "FAIL: mandoc -T lint reports the lines above"; exit 1; }
    ;;
  render)
    if ! command -v man >/dev/null; then
      echo "SKIPPED: man not installed (Debian: apt-get install man-db)"
      exit 77
    fi
    MANWIDTH=80 man -l "$page" >"$out" 2>"$out.err"
    status=$?
    cat "$out.err"
    [ "$status" -eq 0 ] && [ ! -s "$out.err" ] || { echo "FAIL: man -l exits $status with the messages above"; exit 1; }
    # The page names its own system, not the formatter's default one.
    if grep -q 'BSD' "$out"; then
      echo "FAIL: the rendered page names BSD:"
      grep 'BSD' "$out"
      exit 1
    fi
    for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES DIAGNOSTICS \
      "SEE ALSO"; do
      grep -q "^$section" "$out" || { echo "FAIL: no section $section in the rendered page"; exit 1; }
    done
    ;;
  *)
    echo "usage: $0 lint|render <manual page>" >&2
    exit 2
    ;;
esac
