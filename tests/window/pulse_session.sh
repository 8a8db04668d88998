#!/usr/bin/env bash
# Runs a command beside a PulseAudio server of its own: a private runtime
# directory and socket, a null sink "tolvrin_test", and its monitor offered as
# the recording source "tolvrin_test_monitor" (Qt Multimedia lists no monitor
# sources themselves), no other device. PULSE_SERVER points the command at it. As root the
# server runs for root all the same (--system=no): it serves only this socket.
#   pulse_session.sh COMMAND [ARGUMENTS...]
set -euo pipefail

command -v pulseaudio >/dev/null || { echo "pulse_session.sh: pulseaudio is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
command -v paplay >/dev/null || { echo "pulse_session.sh: paplay is not installed (package pulseaudio-utils)" >&2; exit 1; }

dir=$(mktemp -d /tmp/tolvrin-pulse.XXXXXX)
mkdir -m 700 "$dir/runtime" "$dir/home"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime"
export PULSE_SERVER="unix:$dir/runtime/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=no --use-pid-file=no --disallow-exit=no \
  -L "module-null-sink sink_name=tolvrin_test rate=48000" \
  -L "module-remap-source master=tolvrin_test.monitor source_name=tolvrin_test_monitor" \
  -L "module-native-protocol-unix socket=$dir/runtime/native auth-anonymous=1" \
  >"$dir/server.log" 2>&1 &
server_pid=$!

for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "pulse_session.sh: the PulseAudio server ended at start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! pactl list short sources | grep -q '^[0-9]*[[:space:]]tolvrin_test_monitor'; then
  echo "pulse_session.sh: the PulseAudio server does not answer or has no tolvrin_test_monitor source:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
