#!/usr/bin/env bash
# Imports a folder of COUNT generated SatNOGS observations (default 8: ten-minute
# simulated passes, 48 kHz Ogg Vorbis, named satnogs_<number>_<start>.ogg) into a
# new SQLite archive with tolvrin-decode --archive, on one core and on all cores,
# and reports seconds per hour of audio and frames per second for each.
# Usage: bench/observation_import.sh [BUILD_DIR] [COUNT]
set -euo pipefail
build="${1:-build}"
count="${2:-8}"
decode="$build/cli/tolvrin-decode"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/observations"

for i in $(seq 1 "$count"); do
  start=$(date -u -d "2026-12-13 10:00:00 UTC + $((i * 97)) minutes" +%Y-%m-%dT%H-%M-%S)
  "$build/bench/cwgen" "$work/pass.wav" "$work/truth.txt" --pass --rate 48000 --seed $((1000 + i)) >/dev/null
  sox -q "$work/pass.wav" -C 3 "$work/observations/satnogs_$((7000000 + i))_$start.ogg"
done
rm "$work/pass.wav"
seconds=$(for f in "$work"/observations/*.ogg; do soxi -D "$f"; done | awk '{ s += $1 } END { print s }')
echo "input: $count observations, $(awk -v s="$seconds" 'BEGIN { printf "%.1f", s / 60 }') minutes of 48 kHz Ogg Vorbis ($(du -sh "$work/observations" | cut -f1)), $(nproc) cores"

run() {
  local jobs="$1" name="$2"
  rm -f "$work/$name.sqlite"
  /usr/bin/time -f "%e %M" -o "$work/$name.time" \
    "$decode" --format csv --archive "$work/$name.sqlite" --jobs "$jobs" "$work/observations" \
    >"$work/$name.csv" 2>"$work/$name.err"
  read -r elapsed kib < "$work/$name.time"
  frames=$(($(wc -l < "$work/$name.csv") - 1))
  awk -v e="$elapsed" -v s="$seconds" -v f="$frames" -v j="$jobs" -v k="$kib" 'BEGIN {
    printf "%2d job(s): %6.1f s, %5.1f s per hour of audio (%4.0f x real time), %5.1f frames/s, %d frames, peak %d MB\n",
      j, e, e * 3600 / s, s / e, f / e, f, k / 1024 }'
}
cat "$work"/observations/*.ogg >/dev/null  # both runs read from the page cache
run 1 one
run "$(nproc)" all
cmp -s "$work/one.csv" "$work/all.csv" && echo "same output on one core and on all" || echo "OUTPUT DIFFERS between one core and all"
stored=$(sqlite3 "$work/all.sqlite" 'SELECT count(*) FROM frames')
echo "stored: $stored frames; a second import of the folder:"
/usr/bin/time -f "%e s" "$decode" --format csv --archive "$work/all.sqlite" "$work/observations" 2>&1 >/dev/null | tail -2
