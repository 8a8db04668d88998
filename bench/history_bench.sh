#!/usr/bin/env bash
# The History window on an archive of COUNT realistic frames (default 10,000,000):
# the archive is filled once with archive_framegen and tolvrin-archive import and
# kept under /tmp for later runs (delete it to fill anew); then the window opens
# on it offscreen and draws a year of one channel, a year of four, everything,
# under /usr/bin/time -v for its memory.
# Usage: bench/history_bench.sh [BUILD_DIR] [COUNT]
set -euo pipefail
build="${1:-build}"
count="${2:-10000000}"
work="/tmp/tolvrin-history-bench"
# Named by the schema it was filled with: one of an older schema would be
# converted when first opened, and the timings would include that.
archive="$work/archive-$count-schema11.sqlite"
mkdir -p "$work"
if [ ! -f "$archive" ]; then
  log="$work/frames-$count.log"
  "$build/bench/archive_framegen" "$count" "$log" /dev/null
  /usr/bin/time -f "fill: %e s" "$build/cli/tolvrin-archive" import --archive "$archive.part" "$log"
  mv "$archive.part" "$archive"
  rm -f "$log" "$archive.part-wal" "$archive.part-shm"
fi
stored=$(sqlite3 "$archive" 'SELECT count(*) FROM frames')
bytes=$(stat -c %s "$archive")
echo "archive: $stored frames, file $(du -h --apparent-size "$archive" | cut -f1), $((bytes / stored)) bytes a frame"
QT_QPA_PLATFORM=offscreen /usr/bin/time -v "$build/bench/history_benchmark" "$archive" 2> "$work/time.txt"
grep -E "Maximum resident|Elapsed" "$work/time.txt"
