#!/usr/bin/env bash
# Runs one test suite of a test program for ctest. LeakSanitizer's own tracer
# now and then crashes at exit ("Tracer caught signal 11"): a fault of the
# sanitizer, not a leak and not a failed test. When every test passed and the
# program ended in that crash, the suite runs once more; anything else stands.
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for attempt in 1 2; do
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] && exit 0
  if [ "$attempt" -eq 1 ] && grep -q '^Tracer caught signal' "$log" &&
    grep -q 'LeakSanitizer has encountered a fatal error' "$log" &&
    grep -q '^\[  PASSED  \]' "$log" && ! grep -q '^\[  FAILED  \]' "$log"; then
    echo "run-test-suite: the leak checker itself crashed after every test passed; the suite runs again" >&2
    continue
  fi
  exit "$rc"
done
