#!/bin/sh
# The Windows build against its Win32 floor (bench/win32_index_floor.cc) under Wine, on one
# store: runs of the two alternated, the median wall time of each and their ratio, also net of
# Wine's start of a process (the median of runs over an empty store); then the Win32 calls each
# makes per message, from Wine's relay trace of a store of a few hundred messages. The store is
# the native benchmark's (`make bench` makes it) when it is there, else one made here from the
# corpus. Wine runs in a prefix of its own, its server kept up for the runs.
#
#   wine_perftest.sh <wrnidx.exe> <wrnidx_floor.exe> <wine64> [messages] [rounds]
set -eu
tool=$1
floor=$2
wine=$3
messages=${4:-10000}
rounds=${5:-7}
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

# Warm the page cache and Wine's own files once.
run_time "$store" "$tool" all >/dev/null
run_time "$store" "$floor" >/dev/null
: >"$work/tool.times"
: >"$work/floor.times"
: >"$work/tool-empty.times"
: >"$work/floor-empty.times"
round=0
while [ "$round" -lt "$rounds" ]; do
  run_time "$store" "$tool" all >>"$work/tool.times"
  run_time "$store" "$floor" >>"$work/floor.times"
  run_time "$empty" "$tool" all >>"$work/tool-empty.times"
  run_time "$empty" "$floor" >>"$work/floor-empty.times"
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
echo "nothing. $rounds rounds, each running the tool, the floor and each of them over an empty"
echo "store; CPU is the program's and the Wine server's, which does the work of every file"
echo "operation; net is less the run over the empty store (Wine's start of a process)."
echo
echo "| | of the runs | wall s | net | CPU s | net |"
echo "|---|---|---:|---:|---:|---:|"
for kind in median least; do
  least=
  [ "$kind" = least ] && least=min
  for name in tool floor; do
    for column in 1 2; do
      eval "${name}_all_$column=$(median $column $least <"$work/$name.times")"
      eval "${name}_none_$column=$(median $column $least <"$work/$name-empty.times")"
    done
    eval "awk -v n=$name -v k=$kind -v a1=\$${name}_all_1 -v e1=\$${name}_none_1" \
      "-v a2=\$${name}_all_2 -v e2=\$${name}_none_2" \
      "'BEGIN { printf \"| %s | %s | %.3f | %.3f | %.3f | %.3f |\\n\", n, k, a1, a1 - e1, a2, a2 - e2 }'"
  done
  awk -v k="$kind" -v t="$tool_all_1" -v f="$floor_all_1" -v te="$tool_none_1" \
    -v fe="$floor_none_1" -v tc="$tool_all_2" -v fc="$floor_all_2" -v tce="$tool_none_2" \
    -v fce="$floor_none_2" 'BEGIN { printf "| tool / floor | %s | %.2f | %.2f | %.2f | %.2f |\n",
      k, t / f, (t - te) / (f - fe), tc / fc, (tc - tce) / (fc - fce) }'
done

# Calls into KERNEL32 made from the program itself (return addresses in its image), per message
# of the small store, less those of a run over the empty store.
calls() {
  directory=$1
  shift
  (cd "$directory" && WINEDEBUG=+relay "$wine" "$@" 2>&1 >"$work/printed") |
    grep -E ':Call KERNEL32\.[A-Za-z]+\(.*ret=0*14[0-9a-f]{7}$' |
    sed 's/.*:Call KERNEL32\.\([A-Za-z]*\)(.*/\1/' | sort | uniq -c | awk '{ print $2, $1 }'
}
(cd "$small" && "$wine" "$tool" all >"$work/printed" 2>"$work/told")
small_indexed=$(indexed_in "$small")
echo
echo "Win32 calls per message, from Wine's relay trace of calls into KERNEL32 from the program"
echo "itself ($small_indexed messages, less an empty store's run):"
echo
for name in tool floor; do
  eval "program=\$$name"
  if [ "$name" = tool ]; then arguments=all; else arguments=; fi
  calls "$small" "$program" $arguments >"$work/$name.calls"
  calls "$empty" "$program" $arguments >"$work/$name.empty-calls"
  awk -v n="$name" -v m="$small_indexed" 'NR == FNR { base[$1] = $2; next }
    { per = ($2 - base[$1]) / m; total += per; if (per >= 0.05) line = line sprintf(" %s %.2f", $1, per) }
    END { printf "- %s: %.2f in all;%s\n", n, total, line }' \
    "$work/$name.empty-calls" "$work/$name.calls"
done
