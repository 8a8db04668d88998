#!/usr/bin/env bash
# Imports COUNT realistic frames (default 1,000,000) into a new SQLite archive
# with tolvrin-archive, and in the same run the same frames as CSV with the sqlite3
# shell's .import into the same table of another new archive; then a tenth of
# them into PostgreSQL 15 (a throwaway server, as the tests start it).
# Usage: bench/archive_import.sh [BUILD_DIR] [COUNT]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
count="${2:-1000000}"
tool="$build/cli/tolvrin-archive"
work="$(mktemp -d)"
chmod 755 "$work"
pg="$work/pg"
trap '"$here/tests/support/pg_test_server.sh" remove "$pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

"$build/bench/archive_framegen" "$count" "$work/frames.log" "$work/frames.csv"
frames=$(wc -l < "$work/frames.log")
echo "input: $frames frame lines with time stamps ($(du -h "$work/frames.log" | cut -f1)), CSV $(du -h "$work/frames.csv" | cut -f1)"

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f frames/s", n / s }'; }

/usr/bin/time -f "%e %M" -o "$work/ours.time" "$tool" import --archive "$work/ours.sqlite" "$work/frames.log" 2>/dev/null
read -r ours ours_kib < "$work/ours.time"
echo "tolvrin-archive import, SQLite: $ours s, $(rate "$frames" "$ours"), peak memory $ours_kib KiB"

# The same table, made empty by the archive itself, filled by the shell.
"$tool" import --archive "$work/shell.sqlite" /dev/null 2>/dev/null || true
/usr/bin/time -f "%e" -o "$work/shell.time" sqlite3 "$work/shell.sqlite" \
  ".mode csv" ".import --skip 1 $work/frames.csv frames" 2>&1 | tail -n 5
read -r shell < "$work/shell.time"
echo "sqlite3 .import of the CSV:      $shell s, $(rate "$frames" "$shell")"
awk -v a="$ours" -v b="$shell" 'BEGIN { printf "ratio: %.2f x the shell'"'"'s time\n", a / b }'
stored=$(sqlite3 "$work/ours.sqlite" 'SELECT count(*) FROM frames')
bytes=$(stat -c %s "$work/ours.sqlite")
echo "stored: $stored frames, $(sqlite3 "$work/ours.sqlite" 'SELECT count(*) FROM sightings') further sightings; file $bytes bytes, $((bytes / stored)) bytes a frame"

# The same lines without their time stamps, all given one --start-time: frames
# that share a time must cost no more than those that do not, at a tenth or all.
tenth=$((frames / 10))
cut -d' ' -f2- "$work/frames.log" > "$work/untimed.log"
head -n "$tenth" "$work/untimed.log" > "$work/untimed_tenth.log"
for part in untimed_tenth untimed; do
  /usr/bin/time -f "%e" -o "$work/$part.time" "$tool" import --archive "$work/$part.sqlite" \
    --start-time 2026-12-13T10:15:02Z "$work/$part.log" 2>/dev/null
done
read -r untimed_tenth < "$work/untimed_tenth.time"
read -r untimed < "$work/untimed.time"
echo "without time stamps, one --start-time: $tenth lines $untimed_tenth s, $frames lines $untimed s ($(rate "$frames" "$untimed"))"

head -n "$tenth" "$work/frames.log" > "$work/tenth.log"
"$here/tests/support/pg_test_server.sh" start "$pg"
/usr/bin/time -f "%e" -o "$work/pg.time" "$tool" import --archive "postgresql://tolvrin@/postgres?host=$pg" "$work/tenth.log" 2>/dev/null
read -r pgs < "$work/pg.time"
echo "tolvrin-archive import, PostgreSQL (Unix socket, fsync off), $tenth frames: $pgs s, $(rate "$tenth" "$pgs")"

# The same frames with psql's \copy into the same table of another database,
# made empty by the archive itself (the ids its rows refer to given first).
plain="postgresql://tolvrin@/plain?host=$pg"
psql -X -q "postgresql://tolvrin@/postgres?host=$pg" -c "CREATE DATABASE plain"
"$tool" import --archive "$plain" /dev/null 2>/dev/null || true
psql -X -q "$plain" -c "INSERT INTO satellites (id, name) VALUES (1, 'CAS-4A (BJ1SK)'), (2, 'CAS-4B (BJ1SL)');
  INSERT INTO sources (id, kind, name) VALUES (1, 'import', 'frames.csv');
  INSERT INTO stations (id, call_sign, locator) VALUES (1, '', '')"
head -n "$((tenth + 1))" "$work/frames.csv" > "$work/tenth.csv"
/usr/bin/time -f "%e" -o "$work/copy.time" psql -X -q "$plain" -c "\\copy frames FROM '$work/tenth.csv' WITH (FORMAT csv, HEADER)"
read -r copy < "$work/copy.time"
echo "psql \\copy of the CSV, $tenth frames: $copy s, $(rate "$tenth" "$copy")"
awk -v a="$pgs" -v b="$copy" 'BEGIN { printf "ratio: %.2f x psql'"'"'s time\n", a / b }'
