#!/usr/bin/env bash
# Builds Tolvrin and starts it (run) or runs every test (test), installing what
# is missing first. Safe to run again: the build directory is reused.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"

configure_and_build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    configure_and_build build -DCMAKE_BUILD_TYPE=Release
    exec "$here/build/app/tolvrin"
    ;;
  test)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
