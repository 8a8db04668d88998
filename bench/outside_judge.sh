#!/usr/bin/env bash
# Judges our Morse decoder on beacon frames keyed by two programs from outside
# the project: ebook2cw (its MP3) and unixcw's cw (libcw, written to a WAV file
# through ALSA's file plugin, faster than real time), so that the decoder is
# not judged only on the keying of our own generator.
# Impairments are added to the keyed audio with sox; multimon-ng's MORSE_CW,
# behind a 100 Hz band-pass on the true tone, decodes the same files as a peer.
# Per row: the character error rate (edit distance over letters and digits,
# against the frames sent), the frames decoded exactly, and how many of the
# lines we printed match no frame sent (junk).
# SNR: carrier power while the key is down against the noise power in 2500 Hz,
# as in morse_vs_multimon.sh; the key-down level is measured on the keyed file.
# Deterministic: frames from fixed seeds, sox in repeatable mode.
# Usage: bench/outside_judge.sh BUILD_DIR [FRAMES_PER_ROW] [ROW_FILTER]
# (only the rows whose name holds ROW_FILTER; KEEP=DIR keeps each row's
# recordings and decodings in DIR)
set -euo pipefail
build="${1:?usage: bench/outside_judge.sh BUILD_DIR [FRAMES_PER_ROW] [ROW_FILTER]}"
frames="${2:-10}"
filter="${3:-}"
for program in sox multimon-ng ebook2cw cw python3 "$build/cli/tolvrin-decode" "$build/bench/morse_bench"; do
  command -v "$program" >/dev/null || { echo "outside_judge: $program is missing (scripts/install-deps.sh, or build first)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Copies, so that a rebuild during the run cannot swap the decoder halfway.
cp "$build/cli/tolvrin-decode" "$build/bench/morse_bench" "$work/"
decode="$work/tolvrin-decode"
bench="$work/morse_bench"
# ebook2cw copies its configuration into ~/.ebook2cw on its first run, and a
# personal ~/.asoundrc could send cw's output elsewhere.
export HOME="$work"
# ebook2cw's own default rate; half the work of 22050 Hz, and the decoder works
# at 8 to 16 kHz anyway.
rate=11025
tone=800
# sox -R: the same noise and dither on every run.
sox() { command sox -R -V1 "$@"; }

cat > "$work/judge.py" <<'EOF'
import array, cmath, math, random, sys

DIGITS, HEX = "0123456789", "0123456789ABCDEF"
ANY = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
# Serial, then the telemetry groups, counted from position 12 to 65: decimal
# readings, hex counters at 45 to 62, then decimal again.
GROUPS = [3] * 11 + [1, 2] + [3] * 6

def frame(rng, beacon_fields, cut):
    text = "BJ1S" + rng.choice("KL") + " "
    text += "".join(rng.choice(DIGITS if beacon_fields else ANY) for _ in range(6))
    position = 12
    for length in GROUPS:
        text += " "
        for _ in range(length):
            if beacon_fields:
                c = rng.choice(HEX if 45 <= position <= 62 else DIGITS)
                # Cut numbers, as a keyer may send them.
                if cut and c in "09" and rng.random() < 0.5:
                    c = "T" if c == "0" else "N"
            else:
                c = rng.choice(ANY)
            text += c
            position += 1
    return text + " CAMSAT CAMSAT"

def plain(text):
    return "".join(c.upper() for c in text if c.isalnum())

def best_stretch(pattern, text):
    # Fewest edits that turn some stretch of text into pattern.
    row = [0] * (len(text) + 1)
    for i, p in enumerate(pattern, 1):
        diagonal, row[0] = row[0], i
        for j, t in enumerate(text, 1):
            up = row[j]
            row[j] = min(up + 1, row[j - 1] + 1, diagonal + (p != t))
            diagonal = up
    return min(row)

command = sys.argv[1]
if command == "frames":  # KIND SEED COUNT
    rng = random.Random(int(sys.argv[3]))
    for f in range(int(sys.argv[4])):
        print(frame(rng, sys.argv[2] == "beacon", f % 3 == 1))
elif command == "clicks":  # RATE SAMPLES PER_SECOND RMS SEED: raw float samples
    rate, samples, per_second, rms = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
    rng = random.Random(int(sys.argv[6]))
    out = array.array("f", bytes(4 * samples))
    burst = round(rate * 0.001)
    t = rng.expovariate(per_second)
    while (start := int(t * rate)) + burst < samples:
        for i in range(start, start + burst):
            out[i] = rng.gauss(0, rms)
        t += rng.expovariate(per_second)
    sys.stdout.buffer.write(out.tobytes())
elif command == "rayleigh":  # SECONDS DOPPLER_HZ SEED: gain at 100 Hz, mean power 1
    seconds, doppler = float(sys.argv[2]), float(sys.argv[3])
    rng = random.Random(int(sys.argv[4]))
    # Sum of paths from all directions (Clarke's model): a Rayleigh amplitude.
    paths = [(2 * math.pi * doppler * math.cos(rng.uniform(0, 2 * math.pi)), rng.uniform(0, 2 * math.pi)) for _ in range(32)]
    gains = [abs(sum(cmath.exp(1j * (w * n / 100 + p)) for w, p in paths)) for n in range(int(seconds * 100) + 100)]
    scale = math.sqrt(len(gains) / sum(g * g for g in gains))
    sys.stdout.buffer.write(array.array("f", (g * scale for g in gains)).tobytes())
elif command == "junk":  # TRUTH DECODED: lines printed, and those that match no frame sent
    with open(sys.argv[2]) as f:
        sent = "".join(plain(line) for line in f)
    printed = junk = 0
    with open(sys.argv[3]) as f:
        for line in f:
            text = plain(line)
            if not text:
                continue
            printed += 1
            # A line is copy of the frames (maybe a broken piece) when it has
            # five characters or more and half of them or more are right.
            junk += len(text) < 5 or best_stretch(text, sent) > len(text) / 2
    print(printed, junk)
EOF
judge() { python3 "$work/judge.py" "$@"; }

# Levels of sox's own generators, measured once as the rows make them: its
# white noise, whole and in the 2500 Hz from 300 Hz (its level depends on the
# rate, and at some rates it is not flat), one sine, and the hum (50 Hz and its
# harmonics up to 450 Hz, falling as 1/k).
hum_tones=() hum_mix=""
for k in 1 2 3 4 5 6 7 8 9; do
  hum_tones+=(sine $((50 * k)))
  hum_mix+="${hum_mix:+,}${k}v$(awk -v k=$k 'BEGIN { printf "%.4f", 1 / k }')"
done
rms_of() { sox -p -n "$@" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
noise_rms=$(sox -n -r $rate -c 1 -p synth 60 whitenoise | rms_of)
noise_rms_2500=$(sox -n -r $rate -c 1 -p synth 60 whitenoise | rms_of sinc 300-2800)
sine_rms=$(sox -n -r $rate -c 1 -p synth 10 sine 1000 | rms_of)
hum_rms=$(sox -n -r $rate -p synth 10 "${hum_tones[@]}" remix "$hum_mix" | rms_of)

# Keys a set of frames with one tool: writes $set.txt (the frames), $set.native
# (the tool's own file), and $set.wav (32-bit float at $rate, 3 s of silence
# either side, so that noise comes before the first character).
# Frames are about 60 dots apart, more than the 40 that end a line at any speed.
key() {
  local tool=$1 wpm=$2 kind=$3 set=$4
  [ -e "$set.wav" ] && return
  # The same frames for both tools and every speed: seeds from 2000 on.
  judge frames "$kind" "$([ "$kind" = beacon ] && echo 2001 || echo 2002)" "$frames" > "$set.txt"
  case $tool in
    ebook2cw)
      awk -v pause=$((60 * 1200 / wpm)) 'NR > 1 { print "|S" pause } { print }' "$set.txt" > "$set.in"
      # -c -: one file, not one per chapter; -p: no <BT> between paragraphs.
      ebook2cw -w "$wpm" -f $tone -s $rate -c - -p -o "$set" "$set.in" > /dev/null 2>&1
      mv "$set.mp3" "$set.native"
      ;;
    cw)
      # Each space is a word gap: nine of them about 60 dots.
      awk '{ printf "%s%s", (NR > 1 ? "         " : ""), $0 }' "$set.txt" |
        cw -s alsa -d "file:'$set.native',wav" -w "$wpm" -t $tone -e -m
      ;;
  esac
  # Peaks at -50 dBFS: sox holds samples as fixed point whatever the file, so the
  # mix (clicks at 20 times the noise, a carrier 10 dB up) must stay below full
  # scale, or clipping adds harmonics and mixing products of its own.
  sox -t "$([ "$tool" = ebook2cw ] && echo mp3 || echo wav)" "$set.native" \
    -r $rate -c 1 -e floating-point -b 32 "$set.wav" pad 3 3 gain -n -50
}

# Builds the recording of one row, $dir/row.wav (or .ogg, .mp3): the keyed set
# with the impairments named in its words.
#   native: the tool's own file as it is; snr=DB: white noise; carrier=HZ: a
#   steady carrier +10 dB, HZ above the tone; clicks: 5 a second, 1 ms of noise
#   at 20 times the noise's RMS; hum: +10 dB; rayleigh: fading at 0.3 Hz;
#   chain: a receiver's band-pass and AGC; ogg: Ogg Vorbis at quality -1.
render() {
  local set=$1 dir=$2 index=$3 native=0 snr="" carrier="" clicks=0 hum=0 rayleigh=0 chain=0 ogg=0 clip=0 word
  shift 3
  for word in "$@"; do
    case $word in
      native) native=1 ;;
      snr=*) snr=${word#snr=} ;;
      carrier=*) carrier=${word#carrier=} ;;
      clicks) clicks=1 ;; hum) hum=1 ;; rayleigh) rayleigh=1 ;; chain) chain=1 ;; ogg) ogg=1 ;; clip) clip=1 ;;
      *) echo "outside_judge: unknown impairment $word" >&2; exit 1 ;;
    esac
  done
  rm -f "$dir"/row.*
  if ((native)); then
    cp "$set.native" "$dir/row.$([[ $set == */ebook2cw/* ]] && echo mp3 || echo wav)"
    return
  fi
  local signal="$set.wav" samples seconds carrier_power
  samples=$(soxi -s "$signal")
  seconds=$(soxi -D "$signal")
  # Key-down power: the highest RMS over 20 ms, which fits inside a dah at 40 WPM.
  carrier_power=$(sox "$signal" -n stats -w 0.02 2>&1 | awk '/^RMS Pk dB/ { print 10 ^ ($4 / 10) }')
  if ((rayleigh)); then
    judge rayleigh "$seconds" 0.3 $((3000 + index)) |
      sox -t f32 -r 100 -c 1 - -r $rate -e floating-point -b 32 "$dir/gain.wav"
    sox -T "$signal" "$dir/gain.wav" -e floating-point -b 32 "$dir/faded.wav" trim 0 "${samples}s"
    signal="$dir/faded.wav"
  fi
  local inputs=(-v 1 "$signal") sigma=0 ten_over
  ten_over=$(awk -v p="$carrier_power" 'BEGIN { print sqrt(10 * p) }')
  if [ -n "$snr" ]; then
    local noise_gain skip=$((index * 7))
    noise_gain=$(awk -v p="$carrier_power" -v s="$snr" -v n="$noise_rms_2500" 'BEGIN { print sqrt(p / 10 ^ (s / 10)) / n }')
    sigma=$(awk -v g="$noise_gain" -v n="$noise_rms" 'BEGIN { print g * n }')
    # A different stretch of the repeatable noise for each row.
    inputs+=(-v "$noise_gain"
      "|sox -R -V1 -n -r $rate -c 1 -p synth $(awk -v d="$seconds" -v s=$skip 'BEGIN { print d + s }') whitenoise trim $skip")
  fi
  if [ -n "$carrier" ]; then
    inputs+=(-v "$(awk -v a="$ten_over" -v b="$sine_rms" 'BEGIN { print a / b }')"
      "|sox -V1 -n -r $rate -c 1 -p synth $seconds sine $((tone + carrier))")
  fi
  if ((hum)); then
    inputs+=(-v "$(awk -v a="$ten_over" -v b="$hum_rms" 'BEGIN { print a / b }')"
      "|sox -V1 -n -r $rate -p synth $seconds ${hum_tones[*]} remix $hum_mix")
  fi
  if ((clicks)); then
    judge clicks $rate "$samples" 5 "$(awk -v s="$sigma" 'BEGIN { print 20 * s }')" $((4000 + index)) > "$dir/clicks.f32"
    inputs+=(-v 1 -t f32 -r "$rate" -c 1 "$dir/clicks.f32")
  fi
  local effects=()
  # An SSB receiver's filter, then AGC: fast attack, slow release.
  # shellcheck disable=SC2054 # sox's own commas
  ((chain)) && effects+=(gain -n -10 sinc 300-2700 compand 0.005,0.4 6:-70,-60,-20 -5 -90 0.005)
  # A sound card or receiver driven into clipping: the tone's odd harmonics,
  # keyed in step with it.
  ((clip)) && effects+=(gain -n -3 overdrive 20)
  effects+=(gain -n -1)
  local output=(-b 16 "$dir/row.wav")
  ((ogg)) && output=(-C -1 "$dir/row.ogg")
  if ((${#inputs[@]} > 2)); then
    sox -m "${inputs[@]}" "${output[@]}" "${effects[@]}"
  else
    sox "$signal" "${output[@]}" "${effects[@]}"
  fi
  rm -f "$dir/faded.wav" "$dir/gain.wav" "$dir/clicks.f32"
}

# One row keyed by one tool, decoded by both decoders: prints the table cells
# "Tolvrin | lines (junk) | multimon-ng".
row() {
  local tool=$1 wpm=$2 kind=$3 index=$4 dir="$work/$1" note="" status=0 recording
  shift 4
  local set="$dir/$wpm-$kind"
  key "$tool" "$wpm" "$kind" "$set"
  render "$set" "$dir" "$index" "$@"
  recording=$(ls "$dir"/row.*)
  "$decode" --format text "$recording" > "$dir/ours.txt" 2> "$dir/ours.err" || status=$?
  # Exit status 1 only says that no frame was decoded; 2 for an MP3 shorter than
  # its header says is a warning worth showing, not a failure of the run.
  if ((status == 2)) && grep -q "ends early" "$dir/ours.err"; then
    note=" (exit 2: ends early)"
  elif ((status > 1)); then
    cat "$dir/ours.err" >&2
    exit 1
  fi
  # multimon-ng reads raw 16-bit samples at 22050 Hz.
  sox "$recording" -t raw -e signed-integer -b 16 -r 22050 -c 1 - sinc $((tone - 50))-$((tone + 50)) |
    multimon-ng -q -t raw -a MORSE_CW - > "$dir/theirs.txt" 2>/dev/null
  local cer exact total printed junk their_cer their_exact
  read -r cer exact total < <("$bench" score "$set.txt" "$dir/ours.txt")
  read -r printed junk < <(judge junk "$set.txt" "$dir/ours.txt")
  read -r their_cer their_exact _ < <("$bench" score "$set.txt" "$dir/theirs.txt")
  awk -v c="$cer" -v e="$exact" -v t="$total" -v n="$note" -v p="$printed" -v j="$junk" -v tc="$their_cer" -v te="$their_exact" \
    'BEGIN { printf "%.2f %%, %d/%d%s | %d (%d) | %.2f %%, %d/%d", c, e, t, n, p, j, tc, te, t }'
}

# Name | WPM | frames (beacon: the beacon's field types; loose: letters and
# digits anywhere in the same layout) | impairments (see render).
rows=(
  "as the tool writes it, no noise|20|beacon|native"
  "white noise 0 dB|20|beacon|snr=0"
  "white noise −6 dB|20|beacon|snr=-6"
  "white noise −10 dB|20|beacon|snr=-10"
  "carrier +10 dB at +50 Hz, 0 dB|20|beacon|snr=0 carrier=50"
  "carrier +10 dB at +75 Hz, 0 dB|20|beacon|snr=0 carrier=75"
  "carrier +10 dB at +100 Hz, 0 dB|20|beacon|snr=0 carrier=100"
  "carrier +10 dB at +150 Hz, 0 dB|20|beacon|snr=0 carrier=150"
  "5 clicks a second, 0 dB|20|beacon|snr=0 clicks"
  "mains hum +10 dB, −6 dB|20|beacon|snr=-6 hum"
  "Rayleigh fading 0.3 Hz, +3 dB|20|beacon|rayleigh snr=3"
  "band-pass and AGC, 0 dB|20|beacon|snr=0 chain"
  "Ogg Vorbis -C -1, 0 dB|20|beacon|snr=0 ogg"
  "12 WPM, 0 dB|12|beacon|snr=0"
  "30 WPM, 0 dB|30|beacon|snr=0"
  "40 WPM, 0 dB|40|beacon|snr=0"
  "loose fields, no noise|20|loose|native"
  "loose fields, 0 dB|20|loose|snr=0"
  # Rows added later go last, so that the rows above keep their noise.
  "Rayleigh fading 0.3 Hz, 0 dB|20|beacon|rayleigh snr=0"
  "Rayleigh fading 0.3 Hz, +6 dB|20|beacon|rayleigh snr=6"
  "30 WPM, −6 dB|30|beacon|snr=-6"
  "40 WPM, −6 dB|40|beacon|snr=-6"
  "carrier +10 dB at −50 Hz, 0 dB|20|beacon|snr=0 carrier=-50"
  "driven into clipping, 10 dB|20|beacon|snr=10 clip"
)

echo "$frames frames per row, keyed at $tone Hz; impaired rows at $rate Hz. Tolvrin: CER, frames exact;"
echo "lines printed (of them junk); multimon-ng behind a 100 Hz band-pass on the tone: CER, frames exact."
echo
echo "| row | ebook2cw: Tolvrin | lines (junk) | multimon-ng | cw: Tolvrin | lines (junk) | multimon-ng |"
echo "|---|---|---|---|---|---|---|"
mkdir "$work/ebook2cw" "$work/cw"
index=0
for entry in "${rows[@]}"; do
  IFS='|' read -r name wpm kind impairments <<< "$entry"
  index=$((index + 1))
  [[ -z "$filter" || "$name" == *$filter* ]] || continue
  # The two tools' rows side by side, one on each core.
  # shellcheck disable=SC2086 # the impairments are words
  row ebook2cw "$wpm" "$kind" $index $impairments > "$work/ebook2cw.cells" &
  first=$!
  # shellcheck disable=SC2086
  row cw "$wpm" "$kind" $index $impairments > "$work/cw.cells" &
  wait $first
  wait $!
  echo "| $name | $(cat "$work/ebook2cw.cells") | $(cat "$work/cw.cells") |"
  if [ -n "${KEEP:-}" ]; then
    for tool in ebook2cw cw; do
      mkdir -p "$KEEP/$tool/$index"
      cp "$work/$tool"/row.* "$work/$tool"/ours.txt "$work/$tool/$wpm-$kind.txt" "$KEEP/$tool/$index/"
    done
  fi
done
