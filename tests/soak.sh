#!/usr/bin/env bash
# Soak: runs the tool over and over on a store while another process writes into it the way a
# mail fetcher does (creates a message, keeps it open and writes it a moment later), appends to
# messages, renames and deletes them, and a second writer creates empty messages, closes them
# and reopens them by name to write them (REOPENING_WRITER, tests/reopening_writer.cc). At the
# end every message the writers left must be there with exactly the bytes they wrote, and none
# may have been written into a file the tool had deleted: the tool may index a message or not,
# never lose one.
#
#   soak.sh TOOL [SECONDS [REOPENING_WRITER]]
set -u
tool=$(realpath "$1")
seconds=${2:-60}
reopening=${3:+$(realpath "$3")}
store=$(mktemp -d /tmp/wrnidx-soak-XXXXXX)
trap 'rm -rf "$store"' EXIT
cd "$store" || exit 1

message() { printf 'Message-ID: <%s@soak>\r\nSubject: soak %s\r\nFrom: w@soak\r\n\r\nbody\r\n' "$1" "$1"; }

for d in 0 1 2 3; do
  mkdir "F$d.FLD"
  for i in $(seq 1 100); do message "seed$d-$i" > "F$d.FLD/$i.art"; done
done
mkdir expected   # what every message must hold at the end; a hidden copy per message

writer() {
  local i=0 end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    i=$((i + 1))
    local dir="F$((i % 4)).FLD" name="w$i.art"
    # Created empty and held open while it is written, as a fetcher does.
    { sleep 0.00$((i % 5)); message "w$i"; } > "$dir/$name"
    message "w$i" > "expected/$dir-$name"
    if [ $((i % 7)) = 0 ]; then   # append to an older message
      local old="F$((i % 4)).FLD/w$((i - 4)).art"
      if [ -f "$old" ]; then printf 'X-Appended: %d\r\n' "$i" >> "$old"
        printf 'X-Appended: %d\r\n' "$i" >> "expected/F$((i % 4)).FLD-w$((i - 4)).art"; fi
    fi
    if [ $((i % 11)) = 0 ] && [ -f "$dir/w$((i - 3)).art" ]; then  # rename one
      mv "$dir/w$((i - 3)).art" "$dir/r$i.art"
      mv "expected/$dir-w$((i - 3)).art" "expected/$dir-r$i.art"
    fi
    if [ $((i % 13)) = 0 ] && [ -f "$dir/w$((i - 2)).art" ]; then  # delete one
      rm -f "$dir/w$((i - 2)).art" "expected/$dir-w$((i - 2)).art"
    fi
  done
  echo "$i" > written.count
}

writer &
writerPid=$!
if [ -n "$reopening" ]; then
  "$reopening" write "$store" "$seconds" 1000000000 "$store/reopened.list" > reopened.out &
  reopeningPid=$!
fi
runs=0 completed=0 failed=0
declare -A codes
while kill -0 "$writerPid" 2>/dev/null; do
  out=$("$tool" all 2>/dev/null)
  status=$?
  runs=$((runs + 1))
  if [ "$status" = 0 ]; then completed=$((completed + 1)); else
    failed=$((failed + 1))
    code=$(printf '%s' "$out" | tr -d '\r' | sed -n 's/.*Dos Error Code \([0-9]*\)$/\1/p' | tail -1)
    code=${code:-none}  # ended without a failure line (a crash, a sanitizer report)
    codes[$code]=$(( ${codes[$code]:-0} + 1 ))
  fi
done
wait "$writerPid"
reopenedStatus=0
if [ -n "$reopening" ]; then
  wait "$reopeningPid" || reopenedStatus=1
  cat reopened.out
  "$reopening" check "$store" "$store/reopened.list" || reopenedStatus=1
fi

lost=0 checked=0
for f in expected/*; do
  base=${f#expected/}
  path="${base%%-*}/${base#*-}"
  checked=$((checked + 1))
  if ! cmp -s "$f" "$path"; then lost=$((lost + 1)); echo "lost or changed: $path"; fi
done
leftovers=$(find . -name '.*.wrnidx-*' | wc -l)
# "2 ended by a failure (Dos Error Code 2: 1 run, Dos Error Code 3: 1 run)", or "none ended by
# a failure"; a run that printed no failure line (a crash, a sanitizer report) is counted apart.
failures="none ended by a failure"
if [ "$failed" -gt 0 ]; then
  failures=""
  for code in $(printf '%s\n' "${!codes[@]}" | grep -vx none | sort -n) none; do
    count=${codes[$code]:-0}
    [ "$count" -gt 0 ] || continue
    label="Dos Error Code $code"
    [ "$code" = none ] && label="no failure line"
    failures+="${failures:+, }$label: $count run$([ "$count" = 1 ] || echo s)"
  done
  failures="$failed ended by a failure ($failures)"
fi
echo "soak: $seconds s, $(cat written.count) messages written, $runs runs: $completed complete, $failures"
echo "soak: $checked messages checked, $lost lost or changed, $leftovers temporary files left"
[ "$lost" = 0 ] && [ "$leftovers" = 0 ] && [ "$reopenedStatus" = 0 ]
