#!/bin/sh
# expect_failure.sh PATTERN COMMAND [ARGUMENT...]
# Passes when COMMAND ends with status 1 and its error output matches PATTERN.
pattern=$1
shift
errors=$("$@" 2>&1 >/dev/null)
status=$?
printf '%s\n' "$errors"
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1, got $status"
  exit 1
fi
if ! printf '%s\n' "$errors" | grep -q -- "$pattern"; then
  echo "expected the error output to say: $pattern"
  exit 1
fi
