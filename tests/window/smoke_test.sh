#!/usr/bin/env bash
# Starts the program in a real X server and checks that its window appears and
# that the program stays alive.
set -euo pipefail
program="$1"

if [ -z "${TOLVRIN_SMOKE_IN_X:-}" ]; then
  export TOLVRIN_SMOKE_IN_X=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tolvrin CW Telemetry Decoder"'; then
    sleep 1
    if kill -0 "$pid" 2>/dev/null; then
      echo "window is up and the program is alive"
      exit 0
    fi
    echo "the program ended after showing its window" >&2
    exit 1
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended before its window appeared" >&2
    exit 1
  fi
  sleep 0.1
done
echo "no window with the caption appeared within 10 s" >&2
exit 1
