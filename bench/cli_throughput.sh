#!/usr/bin/env bash
# Times tolvrin-decode on one million frames against `wc -l` on the same file, and
# measures its peak memory. Usage: bench/cli_throughput.sh [BUILD_DIR]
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
# Ten times the input: memory must not grow with it.
for _ in $(seq 1 10); do cat "$work/million.txt"; done | \
  /usr/bin/time -f "peak memory, --format csv on 10 million frames from a pipe: %M KiB" "$decode" --format csv > /dev/null
