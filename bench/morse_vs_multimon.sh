#!/usr/bin/env bash
# Decodes the same generated beacon recordings with our Morse decoder and with
# multimon-ng's MORSE_CW demodulator and prints, per SNR, the character error rate
# (edit distance over letters and digits, against the frames sent) and the frames
# decoded exactly right; then checks pure noise and measures our decoding speed.
# SNR: carrier power while the key is down against the noise power in 2500 Hz.
# Usage: bench/morse_vs_multimon.sh [BUILD_DIR] [FRAMES_PER_SNR]
set -euo pipefail
build="${1:-build}"
frames="${2:-10}"
cwgen="$build/bench/cwgen"
tool="$build/bench/morse_bench"
decode="$build/cli/tolvrin-decode"
for program in sox multimon-ng; do
  command -v "$program" >/dev/null || { echo "morse_vs_multimon: $program is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "20 WPM, 50 Hz of linear drift, $frames frames per SNR, 22050 Hz recordings"
printf "%8s | %10s %12s | %14s %16s\n" "SNR (dB)" "our CER %" "our frames" "multimon CER %" "multimon frames"
for snr in 10 5 0 -3 -6 -9; do
  "$cwgen" "$work/in.wav" "$work/truth.txt" --frames "$frames" --rate 22050 --wpm 20 --tone 800 --drift 50 \
    --snr "$snr" --seed $((100 + snr))
  # Exit status 1 only says that no frame was decoded.
  "$decode" --format text "$work/in.wav" > "$work/ours.txt" || [ $? -eq 1 ]
  # multimon-ng reads raw 16-bit samples at 22050 Hz.
  sox "$work/in.wav" -t raw -e signed-integer -b 16 -r 22050 -c 1 - | multimon-ng -q -t raw -a MORSE_CW - > "$work/theirs.txt" 2>/dev/null
  read -r our_cer our_exact total < <("$tool" score "$work/truth.txt" "$work/ours.txt")
  read -r their_cer their_exact _ < <("$tool" score "$work/truth.txt" "$work/theirs.txt")
  printf "%8s | %10.2f %12s | %14.2f %16s\n" "$snr" "$our_cer" "$our_exact/$total" "$their_cer" "$their_exact/$total"
done

echo
echo "Pure noise, 10 minutes at 22050 Hz:"
"$cwgen" "$work/noise.wav" "$work/none.txt" --frames 0 --rate 22050 --lead 300 --tail 300 --seed 5
lines=$("$decode" --format text "$work/noise.wav" | wc -l || true)
noise_frames=$("$decode" --format csv "$work/noise.wav" | tail -n +2 | wc -l || true)
echo "  ours: $lines lines, $noise_frames frames"

echo
echo "Speed on one core (best of 5, 4 frames at 0 dB):"
for rate in 8000 22050 48000; do
  "$tool" speed "$rate" | sed 's/^/  /'
done
