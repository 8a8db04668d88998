#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Tolvrin need.
# Safe to run again: only packages that are missing are installed.
set -euo pipefail

# Every system package the project uses, in one place.
PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkgconf
  # fuzzing: clang, and its runtime libraries with libFuzzer
  clang libclang-rt-14-dev
  # decoding core, batch decoder and their tests
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  # the telemetry archive: SQLite and PostgreSQL client libraries, zlib for its frame
  # lines; a PostgreSQL 15 server and the sqlite3 shell for its tests and benchmark
  libsqlite3-dev libpq-dev zlib1g-dev postgresql-15 sqlite3
  # recordings: WAV, FLAC, Ogg Vorbis and MP3
  libsndfile1-dev
  # ebook2cw, a Morse keyer from outside the project: an MP3 without a length
  # tag for the recordings' tests, and one of the outside judge's two keyers
  ebook2cw
  # live reception: sound cards through Qt Multimedia; a PulseAudio server and its
  # tools for the tests; the test servers for HTTP and XML-RPC
  qt6-multimedia-dev pulseaudio pulseaudio-utils python3
  # forwarding frames to the network's telemetry archive over HTTPS
  libcurl4-openssl-dev ca-certificates
  # its tests: a test server with a self-signed certificate, which must be refused
  openssl
  # the window
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev qt6-qpa-plugins libgl-dev fonts-liberation
  # the converter's colour reduction
  libimagequant-dev
  # window smoke test in a real X server
  xvfb x11-utils
  # benchmarks, and the general Morse decoder ours is compared with; unixcw's cw,
  # the outside judge's other keyer (written through ALSA's file plugin), and
  # sox's MP3 reading for ebook2cw's files
  hyperfine time multimon-ng sox cw libasound2 libsox-fmt-mp3
  # installing: desktop entry, AppStream metadata and the .deb
  desktop-file-utils appstream dpkg-dev file
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages (${missing[*]}) and no sudo to install them as $(whoami)" >&2
    exit 1
  fi
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
