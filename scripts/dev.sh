#!/usr/bin/env bash
# Builds Tolvrin and starts it (run) or runs every test (test), installing what
# is missing first. Safe to run again: the build directory is reused.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"

# Sources are compiled in unity batches: compiling is most of the test run's
# time, and batches cut each build by about a third.
configure_and_build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec "$here/build/app/tolvrin"
    ;;
  test)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ctest --test-dir build --output-on-failure -j "$jobs"
    # Once more under AddressSanitizer and UndefinedBehaviorSanitizer, then a short
    # fuzz run of every outside input; fuzz/run.sh SECONDS runs it longer.
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$jobs"
    ctest --preset asan -j "$jobs"
    "$here/fuzz/run.sh" 15
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
