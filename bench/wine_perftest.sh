#!/bin/sh
# The Windows build against its Win32 floor (bench/win32_index_floor.cc) under Wine, on one
# store, and the build with its read-ahead workers off (bench/one_thread_main.cc): runs of the
# three alternated, the median wall time of each and their ratios, also net of Wine's start of
# a process (the median of runs over an empty store); then the Win32 calls each makes per
# message, from Wine's relay trace of a store of a few hundred messages. The store is the
# native benchmark's (`make bench` makes it) when it is there, else one made here from the
# corpus. Wine runs in a prefix of its own, its server kept up for the runs.
#
#   wine_perftest.sh <wrnidx.exe> <wrnidx_one_thread.exe> <wrnidx_floor.exe> <wine64> [messages]
#                    [rounds]
set -eu
tool=$1
one=$2
floor=$3
wine=$4
messages=${5:-10000}
rounds=${6:-7}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/../../shared/corpus"
export WINEPREFIX="${WRNIDX_BENCH_WINEPREFIX:-$(dirname "$tool")/bench-wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=wineserver
work=$(mktemp -d "${TMPDIR:-/tmp}/wrnidx-wine-bench-XXXXXX")
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -p 600 2>/dev/null || true  # a server already up for this prefix serves as well
"$wine" wineboot --init >/dev/null 2>&1
# The server's process: the one working in the directory Wine keeps for this prefix, named
# by the prefix's device and inode.
server_directory=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
server=
for process in /proc/[0-9]*; do
  case $(readlink "$process/cwd" 2>/dev/null) in
    */"$server_directory") server=${process#/proc/} ;;
  esac
done
[ -n "$server" ] || { echo "cannot find the Wine server of $WINEPREFIX" >&2; exit 1; }
ticks=$(getconf CLK_TCK)

# A store of `count` messages in folders of 300 (an OUTBOX of .msg files among them), the
# corpus's messages in turn, each cut at 16 KiB.
make_store() {
  into=$1
  count=$2
  [ -d "$corpus" ] || { echo "no corpus at $corpus to make a store from" >&2; exit 1; }
  mkdir -p "$into"
  find "$corpus" -type f -size +0 ! -name '*.md' | sort >"$work/sources"
  total=$(wc -l <"$work/sources")
  i=0
  while [ "$i" -lt "$count" ]; do
    source=$(sed -n "$((i % total + 1))p" "$work/sources")
    folder=$((i / 300))
    if [ "$folder" = 1 ]; then directory=OUTBOX.FLD; extension=msg; else directory=F$folder.FLD; extension=art; fi
    mkdir -p "$into/$directory"
    head -c 16384 "$source" >"$into/$directory/$(printf %08X "$i").$extension"
    i=$((i + 1))
  done
}

store=/tmp/wrnidx-bench-store-$messages
if [ -f "$store/BENCH-STORE.TXT" ]; then
  # Another bench may be measuring this store: take its lock as the native bench does.
  exec 9>"$store.lock"
  flock 9
else
  store="$work/store"
  echo "Making a store of $messages messages from the corpus ..."
  make_store "$store" "$messages"
fi
empty="$work/empty"
mkdir -p "$empty"
small="$work/small"
make_store "$small" 600

# One run with the store as the current directory: its wall time and the CPU time of the
# program and of the Wine server, which does every file operation's work, in seconds. The
# console goes to a file: Windows takes the NUL device for a character device, as a console.
server_cpu() {
  awk -v t="$ticks" '{ printf "%.3f\n", ($14 + $15) / t }' "/proc/$server/stat"
}
run_time() {
  directory=$1
  shift
  before=$(server_cpu)
  start=$(date +%s%N)
  (cd "$directory" &&
    /usr/bin/time -f "%U %S" -o "$work/cpu" "$wine" "$@" >"$work/printed" 2>"$work/told")
  end=$(date +%s%N)
  after=$(server_cpu)
  awk -v s="$start" -v e="$end" -v b="$before" -v a="$after" '{
    printf "%.4f %.3f\n", (e - s) / 1e9, $1 + $2 + a - b }' "$work/cpu"
}

# The median of column `1` (wall) or `2` (CPU) of the runs; with `min`, their least, which a
# machine busy with other work disturbs least.
median() {
  awk -v c="$1" '{ print $c }' | sort -n | awk -v least="${2:-}" '{ v[NR] = $1 }
    END { print least != "" ? v[1] : (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The programs measured, and the words each is run with.
programs="tool one floor"
arguments_of() {
  case $1 in
    floor) ;;
    *) echo all ;;
  esac
}
path_of() {
  eval "echo \$$1"
}
title_of() {
  case $1 in
    one) echo "one thread" ;;
    *) echo "$1" ;;
  esac
}

# Warm the page cache and Wine's own files once.
for name in $programs; do
  run_time "$store" "$(path_of $name)" $(arguments_of $name) >/dev/null
done
for name in $programs; do
  : >"$work/$name.times"
  : >"$work/$name-empty.times"
done
round=0
while [ "$round" -lt "$rounds" ]; do
  for name in $programs; do
    run_time "$store" "$(path_of $name)" $(arguments_of $name) >>"$work/$name.times"
  done
  for name in $programs; do
    run_time "$empty" "$(path_of $name)" $(arguments_of $name) >>"$work/$name-empty.times"
  done
  round=$((round + 1))
done
# The messages a run indexed: the sum of the counts its bag files start with.
indexed_in() {
  for bag in "$1"/*/FOLDER.BAG "$1"/*/NEWSGRP.BAG; do
    [ -f "$bag" ] && head -c 10 "$bag" && echo
  done | awk '{ n += $1 } END { print n }'
}
indexed=$(indexed_in "$store")
commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "# The Windows build against its floor under Wine"
echo
echo "Made by \`make bench-windows\` (bench/wine_perftest.sh): $(nproc) cores, $(uname -sr),"
echo "$("$wine" --version), tool commit $commit. Store: $store, $indexed messages indexed."
echo "The floor (bench/win32_index_floor.cc) makes the Win32 calls the tool must make and parses"
echo "nothing; one thread is the tool with its read-ahead workers off, every file opened and read"
echo "on the indexing thread. $rounds rounds, each running the three over the store and over an"
echo "empty store; CPU is the program's and the Wine server's, which does the work of every file"
echo "operation; net is less the run over the empty store (Wine's start of a process)."
echo
echo "| | of the runs | wall s | net | CPU s | net |"
echo "|---|---|---:|---:|---:|---:|"
# One row of a ratio: `over` to `under`, of the medians (or the least) of each column.
ratio_row() {
  awk -v t="$1 / $2" -v k="$3" -v a="$4" -v b="$5" -v ae="$6" -v be="$7" -v c="$8" -v d="$9" \
    -v ce="${10}" -v de="${11}" 'BEGIN { printf "| %s | %s | %.2f | %.2f | %.2f | %.2f |\n",
      t, k, a / b, (a - ae) / (b - be), c / d, (c - ce) / (d - de) }'
}
for kind in median least; do
  least=
  [ "$kind" = least ] && least=min
  for name in $programs; do
    for column in 1 2; do
      eval "${name}_all_$column=$(median $column $least <"$work/$name.times")"
      eval "${name}_none_$column=$(median $column $least <"$work/$name-empty.times")"
    done
    eval "awk -v n=\"$(title_of $name)\" -v k=$kind -v a1=\$${name}_all_1 -v e1=\$${name}_none_1" \
      "-v a2=\$${name}_all_2 -v e2=\$${name}_none_2" \
      "'BEGIN { printf \"| %s | %s | %.3f | %.3f | %.3f | %.3f |\\n\", n, k, a1, a1 - e1, a2, a2 - e2 }'"
  done
  for pair in "tool floor" "one floor" "tool one"; do
    set -- $pair
    eval "ratio_row \"$(title_of $1)\" \"$(title_of $2)\" $kind \$${1}_all_1 \$${2}_all_1" \
      "\$${1}_none_1 \$${2}_none_1 \$${1}_all_2 \$${2}_all_2 \$${1}_none_2 \$${2}_none_2"
  done
done

# Calls into KERNEL32 made from the program itself (return addresses in its image), per message
# of the small store, less those of a run over the empty store. The calls that make threads wait
# for each other and wake each other are counted apart, as the native benchmark counts futex.
calls() {
  directory=$1
  shift
  (cd "$directory" && WINEDEBUG=+relay "$wine" "$@" 2>&1 >"$work/printed") |
    grep -E ':Call KERNEL32\.[A-Za-z]+\(.*ret=0*14[0-9a-f]{7}$' |
    sed 's/.*:Call KERNEL32\.\([A-Za-z]*\)(.*/\1/' | sort | uniq -c | awk '{ print $2, $1 }'
}
waiting='^(WaitForSingleObject|WaitForMultipleObjects|ReleaseSemaphore|SetEvent|ResetEvent|Sleep)$'
(cd "$small" && "$wine" "$tool" all >"$work/printed" 2>"$work/told")
small_indexed=$(indexed_in "$small")
echo
echo "Win32 calls per message, from Wine's relay trace of calls into KERNEL32 from the program"
echo "itself ($small_indexed messages, less an empty store's run); the waiting and waking of threads"
echo "(WaitForSingleObject, WaitForMultipleObjects, ReleaseSemaphore, SetEvent, ResetEvent, Sleep)"
echo "apart. The trace slows every call many times over, so threads wait for each other far more"
echo "often than in a run of the timings above:"
echo
for name in $programs; do
  calls "$small" "$(path_of $name)" $(arguments_of $name) >"$work/$name.calls"
  calls "$empty" "$(path_of $name)" $(arguments_of $name) >"$work/$name.empty-calls"
  awk -v n="$(title_of $name)" -v m="$small_indexed" -v w="$waiting" \
    'NR == FNR { base[$1] = $2; next }
    { per = ($2 - base[$1]) / m; total += per; if ($1 ~ w) waits += per
      if (per >= 0.05) line = line sprintf(" %s %.2f", $1, per) }
    END { printf "- %s: %.2f in all, %.2f without waiting and waking;%s\n", n, total, total - waits, line }' \
    "$work/$name.empty-calls" "$work/$name.calls"
done
