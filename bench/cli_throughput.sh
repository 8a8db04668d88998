#!/usr/bin/env bash
# Times tolvrin-decode against `wc -l` on the same file, on two inputs of one
# million lines: one clean frame repeated, and realistic copy (frames of both
# satellites with random values, cut-number letters, damaged fields, near misses
# and noise lines, CR LF and LF line ends mixed). Then measures its peak memory,
# on those files and on 1 GiB streamed through a pipe.
# Usage: bench/cli_throughput.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
decode="$build/cli/tolvrin-decode"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

frame="BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT"
awk -v frame="$frame" 'BEGIN { for (i = 0; i < 1000000; i++) print frame }' > "$work/million.txt"

# Realistic copy, the same every run (fixed seed). Digits arrive as cut-number
# letters one time in six; one frame in eight has a damaged character (the
# letter O, an exponent E, a garble) in one field; one line in twenty is a near
# miss (a group lost) and one in twenty is no frame at all.
awk 'function decimal(n,   s) { s = ""; while (n-- > 0) s = s int(rand() * 10); return s }
     function hex(n,   s) { s = ""; while (n-- > 0) s = s substr("0123456789ABCDEF", int(rand() * 16) + 1, 1); return s }
     function cut(text,   out, i, c) {
       out = ""
       for (i = 1; i <= length(text); i++) {
         c = substr(text, i, 1)
         if (c in letter && rand() < 1 / 6) c = (c == "7" && rand() < 0.5) ? "C" : letter[c]
         out = out c
       }
       return out
     }
     function damage(groups, n,   g, at) {
       g = 3 + int(rand() * (n - 4)); at = int(rand() * length(groups[g])) + 1
       groups[g] = substr(groups[g], 1, at - 1) substr("OE?X", int(rand() * 4) + 1, 1) substr(groups[g], at + 1)
     }
     BEGIN {
       srand(20261213)
       split("0 T 1 R 2 U 3 V 5 I 7 K 8 M 9 N", pairs, " ")
       for (p = 1; p < 16; p += 2) letter[pairs[p]] = pairs[p + 1]
       split("QSB|CQ CQ DE BJ1SK|BJ1SK BEACON 435.715|QRM QRM|||2026-12-13 06:41 UTC AOS", noise, "|")
       for (i = 0; i < 1000000; i++) {
         r = rand()
         if (r < 0.05) { line = noise[int(rand() * 7) + 1] }
         else {
           n = split((rand() < 0.5 ? "BJ1SK" : "BJ1SL") " 123456 " decimal(3) " " decimal(3) " " decimal(3) " " decimal(3) " " \
                     decimal(3) " " decimal(3) " " int(rand() * 2) decimal(2) " " int(rand() * 2) decimal(2) " " decimal(3) " " \
                     decimal(3) " " decimal(3) " " hex(1) " " hex(2) " " hex(3) " " hex(3) " " hex(3) " " hex(3) " " hex(3) " " \
                     hex(1) (1 + int(rand() * 2)) int(rand() * 10) " CAMSAT CAMSAT", groups, " ")
           for (g = 3; g <= n - 2; g++) groups[g] = cut(groups[g])
           if (rand() < 1 / 8) damage(groups, n)
           skip = r < 0.10 ? 3 + int(rand() * (n - 4)) : 0
           line = ""
           for (g = 1; g <= n; g++) if (g != skip) line = line (line == "" ? "" : " ") groups[g]
         }
         printf "%s%s", line, (rand() < 0.3 ? "\r\n" : "\n")
       }
     }' > "$work/copy.txt"

for input in million copy; do
  frames=$("$decode" --format csv "$work/$input.txt" | tail -n +2 | wc -l)
  # The garbled column is the one before the time, which these lines lack.
  garbled=$("$decode" --format csv "$work/$input.txt" | awk -F, 'NR > 1 && $(NF - 1) != ""' | wc -l)
  ls -l "$work/$input.txt" | awk -v f="$frames" -v g="$garbled" -v name="$input" \
    '{printf "%s.txt: %d bytes, 1000000 lines, %d frames, %d of them with damaged fields\n", name, $5, f, g}'
  hyperfine --warmup 2 --runs 10 --export-markdown "$work/times-$input.md" \
    "wc -l $work/$input.txt" \
    "$decode --format csv $work/$input.txt > /dev/null" \
    "$decode --format jsonl $work/$input.txt > /dev/null"
  cat "$work/times-$input.md"
done

for input in million copy; do
  for format in csv jsonl; do
    /usr/bin/time -f "peak memory, $input.txt, --format $format: %M KiB" "$decode" --format "$format" "$work/$input.txt" > /dev/null
  done
done
# 1 GiB streamed from a generator, never stored: memory must stay what it was for
# the 100 MB file, whether the gigabyte comes as frames or as one endless line.
gib=$((1 << 30))
lines=$((gib / (${#frame} + 1)))
# yes ends by SIGPIPE once head has its lines, which pipefail would take for a failure.
frames() { yes "$frame" | head -n "$1" || true; }
for format in csv jsonl; do
  frames "$lines" | /usr/bin/time -f "1 GiB, $lines frames from a pipe, --format $format: %e s, peak memory %M KiB" \
    "$decode" --format "$format" > /dev/null
done
head -c "$gib" /dev/zero | tr '\0' 'A' | /usr/bin/time -q -f "1 GiB in one line from a pipe: %e s, peak memory %M KiB" \
  "$decode" --format csv > /dev/null || [ $? -eq 1 ]  # no frame: status 1
