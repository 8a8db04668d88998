#!/usr/bin/env bash
# The window's start against a bare Qt Widgets + Charts window, on a private
# Xvfb display: the time from exec to the window being mapped (xwininfo polled),
# then, once it is shown, the shared libraries mapped and the resident memory.
# Usage: bench/window_start.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-10}"
work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
# The program's settings and archive go to a fresh home, never the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

measure() {  # name title program
  local name="$1" title="$2" program="$3" times=() pid start end
  for run in $(seq "$runs"); do
    start=$(date +%s%N)
    "$program" >/dev/null 2>&1 &
    pid=$!
    until xwininfo -name "$title" 2>/dev/null | grep -q "IsViewable"; do
      # Under this polling the X server now and then refuses a connection: the
      # program ends at once, and would be waited for forever.
      kill -0 "$pid" 2>/dev/null || { echo "$name ended before its window was shown; run again" >&2; exit 1; }
    done
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    if [ "$run" -eq "$runs" ]; then
      sleep 1  # settled
      libraries=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
      rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
      awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u > "$work/$name.libraries"
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  printf '%s: mapped after %s ms (sorted, %d runs); %d libraries, %d KiB resident\n' \
    "$name" "$sorted" "$runs" "$libraries" "$rss"
}

measure bare "Bare chart window" "$build/bench/bare_window"
measure tolvrin "Tolvrin CW Telemetry Decoder" "$build/app/tolvrin"
echo "libraries only the window maps:"
comm -13 "$work/bare.libraries" "$work/tolvrin.libraries" | xargs -n1 basename | tr '\n' ' '
echo
