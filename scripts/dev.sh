#!/usr/bin/env bash
# Builds Tolvrin and starts it (run) or runs every test (test), installing what
# is missing first. Safe to run again: the build directory is reused.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
"$here/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"

# Every build is a preset of CMakePresets.json (dev: build/, asan: build-asan/),
# so a developer's "cmake --preset dev" gives the same tree as this script.
build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

case "${1:-}" in
  run)
    build_preset dev
    exec "$here/build/app/tolvrin"
    ;;
  test)
    build_preset dev
    ctest --preset dev -j "$jobs"
    # Once more under AddressSanitizer and UndefinedBehaviorSanitizer, then a short
    # fuzz run of every outside input; fuzz/run.sh SECONDS runs it longer.
    build_preset asan
    ctest --preset asan -j "$jobs"
    "$here/fuzz/run.sh" 15
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
