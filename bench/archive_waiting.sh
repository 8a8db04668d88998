#!/usr/bin/env bash
# 1,000,000 realistic frames decoded by tolvrin-decode --archive while the
# archive (a PostgreSQL 15 server, started and stopped here) is down: peak
# memory, and where the frames wait; then the server is back, and
# tolvrin-archive import stores what waited. Counts the frames stored.
# Usage: bench/archive_waiting.sh [BUILD_DIR] [COUNT]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
count="${2:-1000000}"
work="$(mktemp -d)"
chmod 755 "$work"
pg="$work/pg"
trap '"$here/tests/support/pg_test_server.sh" remove "$pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"  # where the journal goes

"$build/bench/archive_framegen" "$count" "$work/frames.log" "$work/frames.csv"
"$here/tests/support/pg_test_server.sh" start "$pg"
url="postgresql://tolvrin@/postgres?host=$pg"
"$build/cli/tolvrin-archive" import --archive "$url" /dev/null 2>/dev/null || true  # the schema
"$here/tests/support/pg_test_server.sh" stop "$pg"

/usr/bin/time -f "%e %M" -o "$work/down.time" "$build/cli/tolvrin-decode" --format csv --archive "$url" \
  "$work/frames.log" > /dev/null 2> "$work/down.err" || true
read -r seconds kib < <(tail -n 1 "$work/down.time")
echo "decoded with the archive down: $seconds s, peak memory $kib KiB"
tail -n 1 "$work/down.err"
du -h "$XDG_DATA_HOME/tolvrin/waiting"

"$here/tests/support/pg_test_server.sh" resume "$pg"
/usr/bin/time -f "%e %M" -o "$work/back.time" "$build/cli/tolvrin-archive" import --archive "$url" /dev/null \
  2> "$work/back.err" || true
read -r seconds kib < <(tail -n 1 "$work/back.time")
echo "the archive back, tolvrin-archive import: $seconds s, peak memory $kib KiB"
head -n 1 "$work/back.err"
echo "stored: $(psql -X -At "$url" -c 'SELECT count(*) FROM frames') frames," \
  "$(psql -X -At "$url" -c 'SELECT count(*) FROM sightings') further sightings;" \
  "journal files left: $(find "$XDG_DATA_HOME/tolvrin/waiting" -type f | wc -l)"
