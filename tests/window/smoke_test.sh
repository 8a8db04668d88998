#!/usr/bin/env bash
# Starts the program in a real X server and checks that its window appears and
# that the program stays alive.
set -euo pipefail
program="$1"

# Xvfb picks a free display itself and writes its number once it accepts
# connections; guessing a number (as xvfb-run -a does) races with any other
# X server starting at the same moment.
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
  2>"$work/xvfb.log" &
xvfb=$!
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "the X server did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "the X server gave no display within 10 s" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM

"$program" &
pid=$!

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
