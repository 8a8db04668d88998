#!/usr/bin/env bash
# Builds the fuzz targets (the "fuzz" preset) and runs each for SECONDS, one per
# core at a time, seeded from fuzz/corpus/<target>/. Inputs the fuzzer finds worth
# keeping go to build-fuzz/corpus/<target>/, inputs that break something to
# build-fuzz/crashes/. Fails when a target finds a fault.
#   fuzz/run.sh [SECONDS]      (default 300)
set -euo pipefail

seconds="${1:-300}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="$here/build-fuzz"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Leaks inside third-party libraries that we cannot free, each explained there.
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

mkdir -p "$build/crashes"

# One target for the time given; its verdict goes to $build/<target>.status.
fuzz_one() {
  local target="$1" options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$build/crashes/$1-")
  case "$target" in
    fields) options+=(-max_len=16 -dict=fuzz/beacon.dict) ;;
    config) options+=(-dict=fuzz/config.dict) ;;
    morse) options+=(-max_len=200000) ;;  # seconds of audio
    *) options+=(-dict=fuzz/beacon.dict) ;;
  esac
  mkdir -p "$build/corpus/$target"
  local log="$build/$target.log"
  if "$build/fuzz/${target}_fuzzer" "${options[@]}" "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "fuzz $target: $runs executions in ${seconds} s, nothing found"
  else
    echo "fuzz $target: found a fault; the input is in $build/crashes/, the log in $log:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

# As many targets at once as there are cores; each has a core to itself.
cores="$(nproc 2>/dev/null || echo 1)"
status=0
running=0
for target in paste fields config batch morse; do
  if [ "$running" -ge "$cores" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
