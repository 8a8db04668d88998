#!/usr/bin/env bash
# Decodes generated beacon recordings with real-pass impairments by our Morse
# decoder and by multimon-ng's MORSE_CW demodulator, the latter twice: as it comes,
# and behind a 100 Hz band-pass centred on the true tone (what an operator tuning
# by hand gets at best). Prints per impairment the character error rate (edit
# distance over letters and digits, against the frames sent) and the frames
# decoded exactly; then noise and a lone carrier, and the speed of both decoders
# on the same 48 kHz file.
# SNR: carrier power while the key is down against the noise power in 2500 Hz.
# The recordings use seeds from 1000 on; the tests and tuning use seeds below 100,
# so the decoder is judged on signals it was not tuned on.
# Usage: bench/morse_vs_multimon.sh [BUILD_DIR] [FRAMES_PER_POINT] [ROW_FILTER] [SEED_BASE]
# (a SEED_BASE below 100 gives the tuning signals)
set -euo pipefail
build="${1:-build}"
frames="${2:-10}"
filter="${3:-}"
seeds="${4:-1000}"
cwgen="$build/bench/cwgen"
tool="$build/bench/morse_bench"
decode="$build/cli/tolvrin-decode"
for program in sox multimon-ng; do
  command -v "$program" >/dev/null || { echo "morse_vs_multimon: $program is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rate=22050

# Name | target CER in % (- for none: hand-keying jitter is no beacon's) | cwgen
# options (20 WPM and 800 Hz unless said).
rows=(
  "white noise 0 dB|0|--snr 0"
  "white noise -6 dB|0|--snr -6"
  "white noise -9 dB|2|--snr -9"
  "sine fade 0.1 Hz 10 dB, 0 dB|1|--snr 0 --fade 10 --fade-period 10"
  "sine fade 0.2 Hz 10 dB, 0 dB|1|--snr 0 --fade 10 --fade-period 5"
  "sine fade 0.2 Hz 10 dB, +10 dB|1|--snr 10 --fade 10 --fade-period 5"
  "sine fade 0.5 Hz 10 dB, 0 dB|1|--snr 0 --fade 10 --fade-period 2"
  "Rayleigh 0.3 Hz, +3 dB|5|--snr 3 --rayleigh 0.3"
  "station 100 Hz away, 0 dB, 18 WPM|1|--snr 0 --other-offset 100 --other-db 0 --other-wpm 18"
  "station 150 Hz away, 0 dB, 18 WPM|1|--snr 0 --other-offset 150 --other-db 0 --other-wpm 18"
  "station 300 Hz away, 0 dB, 18 WPM|1|--snr 0 --other-offset -300 --other-db 0 --other-wpm 18"
  "station 150 Hz away, -6 dB, 18 WPM|1|--snr 0 --other-offset 150 --other-db -6 --other-wpm 18"
  "carrier +10 dB 300 Hz away, 0 dB|1|--snr 0 --carrier-offset 300 --carrier-db 10"
  "10 WPM, 0 dB|1|--snr 0 --wpm 10"
  "12 WPM, 0 dB|1|--snr 0 --wpm 12"
  "32 WPM, 0 dB|1|--snr 0 --wpm 32"
  "40 WPM, 0 dB|1|--snr 0 --wpm 40"
  "dah 2.5 dots, 0 dB|1|--snr 0 --dah 2.5"
  "dah 4 dots, 0 dB|1|--snr 0 --dah 4"
  "element gap 0.7 dot, 0 dB|1|--snr 0 --element-gap 0.7"
  "element gap 1.3 dots, 0 dB|1|--snr 0 --element-gap 1.3"
  "heavy: dah 3.3, gap 0.8, 0 dB|1|--snr 0 --dah 3.3 --element-gap 0.8"
  "jitter 5 %, 0 dB|-|--snr 0 --jitter 0.05"
  "5 clicks a second, 0 dB|2|--snr 0 --clicks 5"
)

echo "$frames random frames per point, $rate Hz recordings; CER % and frames exact"
printf "%-36s %6s | %7s %6s | %9s %6s | %9s %6s\n" "impairment" "target" "ours" "exact" "multimon" "exact" "mm+100Hz" "exact"
index=0
for row in "${rows[@]}"; do
  IFS='|' read -r name target options <<< "$row"
  index=$((index + 1))
  [[ -z "$filter" || "$name" == *$filter* ]] || continue
  # shellcheck disable=SC2086 # the options are words
  "$cwgen" "$work/in.wav" "$work/truth.txt" --frames "$frames" --rate "$rate" --tone 800 --seed $((seeds + index)) $options
  # Exit status 1 only says that no frame was decoded.
  "$decode" --format text "$work/in.wav" > "$work/ours.txt" || [ $? -eq 1 ]
  # multimon-ng reads raw 16-bit samples at 22050 Hz.
  sox "$work/in.wav" -t raw -e signed-integer -b 16 -r 22050 -c 1 - | multimon-ng -q -t raw -a MORSE_CW - > "$work/theirs.txt" 2>/dev/null
  sox "$work/in.wav" -t raw -e signed-integer -b 16 -r 22050 -c 1 - sinc 750-850 | multimon-ng -q -t raw -a MORSE_CW - > "$work/tuned.txt" 2>/dev/null
  # With another station on the air, each frame is scored against the stretch of
  # the decoded text that matches it best: that station's own lines are no error.
  score=score
  [[ "$options" == *--other* ]] && score=score-frames
  read -r our_cer our_exact total < <("$tool" "$score" "$work/truth.txt" "$work/ours.txt")
  read -r their_cer their_exact _ < <("$tool" "$score" "$work/truth.txt" "$work/theirs.txt")
  read -r tuned_cer tuned_exact _ < <("$tool" "$score" "$work/truth.txt" "$work/tuned.txt")
  shown_target="≤$target%"
  [[ "$target" == - ]] && shown_target="—"
  printf "%-36s %6s | %7.2f %6s | %9.2f %6s | %9.2f %6s\n" "$name" "$shown_target" "$our_cer" "$our_exact/$total" \
    "$their_cer" "$their_exact/$total" "$tuned_cer" "$tuned_exact/$total"
done
[[ -z "$filter" || "simulated pass" == *$filter* ]] || exit 0

echo
echo "Simulated pass: 10 minutes, 9 frames, Doppler 3200 to 400 Hz, SNR -9 to +6 to -9 dB, 6 dB fades:"
"$cwgen" "$work/pass.wav" "$work/pass.txt" --pass --rate 48000 --seed $((seeds + 101))
"$decode" --format text "$work/pass.wav" > "$work/ours.txt" || [ $? -eq 1 ]
# Wall time, best of three runs each, so that a moment's load elsewhere does not count.
TIMEFORMAT=%R
best_of_three() {
  local best="" seconds
  for _ in 1 2 3; do
    seconds=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
    best=$(awk -v a="$seconds" -v b="${best:-$seconds}" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$best"
}
# On one core, the same for both: a process the scheduler moves between cores
# here ran up to half again as long.
one_core=(taskset -c 0)
run_ours() { "${one_core[@]}" "$decode" --format text "$work/pass.wav" || true; }
run_theirs() { "${one_core[@]}" sox "$work/pass.wav" -t raw -e signed-integer -b 16 -r 22050 -c 1 - | "${one_core[@]}" multimon-ng -q -t raw -a MORSE_CW -; }
our_seconds=$(best_of_three run_ours)
their_seconds=$(best_of_three run_theirs)
run_theirs > "$work/theirs.txt" 2>/dev/null
read -r our_cer our_exact total < <("$tool" score "$work/pass.txt" "$work/ours.txt")
read -r their_cer their_exact _ < <("$tool" score "$work/pass.txt" "$work/theirs.txt")
printf "  ours: CER %.2f %%, %s frames exact; multimon-ng: CER %.2f %%, %s exact\n" "$our_cer" "$our_exact/$total" "$their_cer" "$their_exact/$total"
audio_seconds=$(soxi -D "$work/pass.wav")
echo "  speed on this 48 kHz file (whole program, reading included, on one core, best of 3): ours $(awk "BEGIN { printf \"%d\", $audio_seconds / $our_seconds }") x real time;" \
  "multimon-ng (with sox resampling to 22050 Hz) $(awk "BEGIN { printf \"%d\", $audio_seconds / $their_seconds }") x"

echo
echo "Ten minutes of noise, and ten of a lone +10 dB carrier, at 22050 Hz:"
"$cwgen" "$work/noise.wav" "$work/none.txt" --frames 0 --rate 22050 --lead 300 --tail 300 --seed $((seeds + 102)) --snr 0
lines=$("$decode" --format text "$work/noise.wav" | wc -l || true)
echo "  noise: $lines lines"
"$cwgen" "$work/carrier.wav" "$work/none.txt" --frames 0 --rate 22050 --lead 300 --tail 300 --seed $((seeds + 103)) --snr 0 --carrier-db 10
lines=$("$decode" --format text "$work/carrier.wav" | wc -l || true)
echo "  carrier: $lines lines"

echo
echo "Decoder alone, on one core (best of 5, 4 frames at 0 dB):"
for r in 8000 22050 48000; do
  "${one_core[@]}" "$tool" speed "$r" | sed 's/^/  /'
done
