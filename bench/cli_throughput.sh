#!/usr/bin/env bash
# Times tolvrin-decode on one million frames against `wc -l` on the same file, and
# measures its peak memory, on that file and on 1 GiB streamed through a pipe.
# Usage: bench/cli_throughput.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
decode="$build/cli/tolvrin-decode"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

frame="BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT"
awk -v frame="$frame" 'BEGIN { for (i = 0; i < 1000000; i++) print frame }' > "$work/million.txt"
ls -l "$work/million.txt" | awk '{printf "input: %d bytes, 1000000 frames\n", $5}'

hyperfine --warmup 2 --runs 10 --export-markdown "$work/times.md" \
  "wc -l $work/million.txt" \
  "$decode --format csv $work/million.txt > /dev/null" \
  "$decode --format jsonl $work/million.txt > /dev/null"
cat "$work/times.md"

for format in csv jsonl; do
  /usr/bin/time -f "peak memory, --format $format: %M KiB" "$decode" --format "$format" "$work/million.txt" > /dev/null
done
# 1 GiB streamed from a generator, never stored: memory must stay what it was for
# the 100 MB file, whether the gigabyte comes as frames or as one endless line.
gib=$((1 << 30))
lines=$((gib / (${#frame} + 1)))
# yes ends by SIGPIPE once head has its lines, which pipefail would take for a failure.
frames() { yes "$frame" | head -n "$1" || true; }
for format in csv jsonl; do
  frames "$lines" | /usr/bin/time -f "1 GiB, $lines frames from a pipe, --format $format: %e s, peak memory %M KiB" \
    "$decode" --format "$format" > /dev/null
done
head -c "$gib" /dev/zero | tr '\0' 'A' | /usr/bin/time -q -f "1 GiB in one line from a pipe: %e s, peak memory %M KiB" \
  "$decode" --format csv > /dev/null || [ $? -eq 1 ]  # no frame: status 1
