#!/usr/bin/env bash
# Simulated passes of tuning seeds (cwgen --pass), decoded by tolvrin-decode:
# the frames decoded exactly and the characters misread over all of them, each
# frame scored against the stretch of the decoded text that matches it best.
# One judged pass moves by a whole frame on the luck of its noise; many passes
# show whether a change to the decoder helps weak copy.
# Usage: bench/tuning_passes.sh [BUILD_DIR] [RATE] [FIRST_SEED] [COUNT]
# (seeds below 100 are tuning seeds; the judged pass is seed 1101)
# DECODE=path decodes with another build of tolvrin-decode, for comparisons.
set -euo pipefail
build="${1:-build}"
rate="${2:-48000}"
first="${3:-60}"
count="${4:-10}"
decode="${DECODE:-$build/cli/tolvrin-decode}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
exact=0 frames=0 misread=0
for ((seed = first; seed < first + count; ++seed)); do
  "$build/bench/cwgen" "$work/pass.wav" "$work/truth.txt" --pass --rate "$rate" --seed "$seed"
  # Exit status 1 only says that no frame was decoded.
  "$decode" --format text "$work/pass.wav" > "$work/decoded.txt" || [ $? -eq 1 ]
  read -r cer pass_exact pass_frames < <("$build/bench/morse_bench" score-frames "$work/truth.txt" "$work/decoded.txt")
  characters=$(tr -cd 'A-Za-z0-9' < "$work/truth.txt" | wc -c)
  pass_misread=$(awk -v c="$cer" -v n="$characters" 'BEGIN { printf "%d", c * n / 100 + 0.5 }')
  echo "seed $seed: $pass_exact/$pass_frames frames exact, $pass_misread characters misread"
  exact=$((exact + pass_exact)) frames=$((frames + pass_frames)) misread=$((misread + pass_misread))
done
echo "$count passes at $rate Hz: $exact/$frames frames exact, $misread characters misread"
