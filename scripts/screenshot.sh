#!/bin/sh
# Takes a screenshot of the running tarn on a virtual X display (Xvfb).
#   scripts/screenshot.sh [program] [output.png]
# The program defaults to build/release/app/tarn (make build); it runs in a
# fresh TARN_HOME so the user's settings are not touched.
set -eu
program=${1:-build/release/app/tarn}
out=${2:-tarn-screenshot.png}
delay=${TARN_SCREENSHOT_DELAY:-5}
[ -x "$program" ] || { echo "Program $program nenalezen (make build)." >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
QT_QPA_PLATFORM=xcb TARN_HOME="$home" PROGRAM="$program" OUT="$out" DELAY="$delay" \
  xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    "$PROGRAM" & pid=$!
    sleep "$DELAY"
    import -window root "$OUT"
    kill "$pid"
    wait "$pid" || true
  '
echo "$out"
