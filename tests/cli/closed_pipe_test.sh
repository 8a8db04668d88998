#!/usr/bin/env bash
# tolvrin-decode writing into a pipe whose reader has left (`tolvrin-decode big.txt
# | head -1`) ends quietly: no message, and the status of decoded frames.
set -eu
decode="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Far more output than a pipe holds, so the decoder is still writing when head leaves.
frame="BJ1SK 123456 100 123 045 100 100 325 170 025 250 150 123 3 21 01A 0FF A5C 123 ABC 912 CAMSAT CAMSAT"
yes "$frame" | head -n 100000 > "$work/big.txt"

for format in table csv jsonl; do
  "$decode" --format "$format" "$work/big.txt" 2>"$work/err" | head -n 1 >/dev/null
  status="${PIPESTATUS[0]}"
  if [ "$status" -ne 0 ] || [ -s "$work/err" ]; then
    echo "--format $format: status $status, error output: $(cat "$work/err")" >&2
    exit 1
  fi
done
echo "ended quietly in every format"
