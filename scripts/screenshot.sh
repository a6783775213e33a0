#!/bin/sh
# Takes a screenshot of the running tarn on a virtual X display (Xvfb).
#   scripts/screenshot.sh [program] [output.png]
# The program defaults to build/release/app/tarn (make build); it runs in a
# fresh TARN_HOME so the user's settings are not touched.
# TARN_SCREENSHOT_STEPS: xdotool commands run one by one (separated by ";")
# before the picture is taken, e.g. "key ctrl+alt+l" or "mousemove 100 30 click 1".
set -eu
program=${1:-build/release/app/tarn}
out=${2:-tarn-screenshot.png}
delay=${TARN_SCREENSHOT_DELAY:-5}
steps=${TARN_SCREENSHOT_STEPS:-}
[ -x "$program" ] || { echo "Program $program nenalezen (make build)." >&2; exit 1; }
if [ -n "$steps" ] && ! command -v xdotool >/dev/null; then
  echo "Kroky před snímkem potřebují xdotool." >&2
  exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
QT_QPA_PLATFORM=xcb TARN_HOME="$home" PROGRAM="$program" OUT="$out" DELAY="$delay" STEPS="$steps" \
  xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    "$PROGRAM" & pid=$!
    sleep "$DELAY"
    if [ -n "$STEPS" ]; then
      echo "$STEPS" | tr ";" "\n" | while read -r step; do
        [ -n "$step" ] || continue
        # Word splitting is wanted: each step is an xdotool command line.
        xdotool $step
        sleep 1
      done
    fi
    import -window root "$OUT"
    kill "$pid"
    wait "$pid" || true
  '
echo "$out"
