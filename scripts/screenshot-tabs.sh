#!/bin/sh
# Screenshots of every tab of the sample bundle at 1280×800 on a virtual X
# display (Xvfb), and of the dark look of each screen that has one.
#   scripts/screenshot-tabs.sh [program] [folder]
# The program defaults to build/release/app/tarn (make build); it runs in a
# fresh TARN_HOME. Pictures are named by tab: 01-Úkoly.png, 05-Chaty-tmavy.png …
# TARN_SCREENSHOT_SIZE=960x640 takes them at another window size (the screen
# is made that size too).
# The tabs are walked with the menu's "Další karta" (Ctrl+Alt+N) and the looks
# switched with "Ukázky tmavě / světle" (Ctrl+Alt+K); the app's log says which
# tab shows and whether it has a dark look. The Previs tab is taken once its
# 3-D scene has drawn (the middle of the window is no longer one colour).
set -eu
program=${1:-build/release/app/tarn}
out=${2:-tarn-screenshots}
delay=${TARN_SCREENSHOT_DELAY:-60}
settle=${TARN_SCREENSHOT_SETTLE:-2}
size=${TARN_SCREENSHOT_SIZE:-1280x800}
width=${size%x*}
height=${size#*x}
case "$width:$height" in
  :* | *: | *[!0-9:]*) echo "TARN_SCREENSHOT_SIZE má tvar ŠÍŘKAxVÝŠKA, např. 960x640." >&2; exit 1 ;;
esac
[ -x "$program" ] || { echo "Program $program nenalezen (make build)." >&2; exit 1; }
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "Snímky potřebují $tool." >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
QT_QPA_PLATFORM=xcb TARN_HOME="$home" PROGRAM="$program" OUT="$out" DELAY="$delay" SETTLE="$settle" \
  WIDTH="$width" HEIGHT="$height" LOG="$home/tarn.log" \
  xvfb-run -a -s "-screen 0 ${size}x24" sh -c '
    # The log is there before anything reads it.
    : >"$LOG"
    "$PROGRAM" >>"$LOG" 2>&1 & pid=$!
    # Until the bundle has drawn its first frame (at most DELAY seconds), then a moment more.
    waited=0
    until grep -a -q "První snímek" "$LOG" || [ "$waited" -ge "$DELAY" ]; do
      sleep 1
      waited=$((waited + 1))
    done
    sleep "$SETTLE"
    # The window to the whole screen and the keys to it.
    win=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    if [ -n "$win" ]; then
      xdotool windowmove "$win" 0 0 windowsize "$win" "$WIDTH" "$HEIGHT" 2>/dev/null || true
      sleep "$SETTLE"
    fi
    # Keys go to the window under the pointer (no window manager).
    xdotool mousemove $((WIDTH / 2)) $((HEIGHT - 20))
    # What the log said last about tabs and looks.
    last() { grep -a "$1" "$LOG" | tail -n 1 | sed "s/.*$1//"; }
    shot() { import -window root "$OUT/$1.png"; echo "$OUT/$1.png"; }
    # A 3-D scene draws its first frame a while after its tab shows: until then
    # the middle of the window is one colour (at most DELAY seconds).
    drawn() {
      import -window root "$OUT/.probe.png"
      varied=$(convert "$OUT/.probe.png" -gravity center -crop 30%x30%+0+0 +repage \
        -format "%[fx:standard_deviation > 0.02 ? 1 : 0]" info:)
      rm -f "$OUT/.probe.png"
      [ "$varied" = 1 ]
    }
    waitForScene() {
      waited=0
      until drawn || [ "$waited" -ge "$DELAY" ]; do
        sleep 1
        waited=$((waited + 1))
      done
      sleep "$SETTLE"
    }
    title=01-Úkoly
    name=Úkoly
    n=1
    while :; do
      [ "$name" = Previs ] && waitForScene
      shot "$title"
      xdotool key ctrl+alt+k
      sleep "$SETTLE"
      case "$(last "Vzhled: ")" in
        tmavý)
          shot "$title-tmavy"
          xdotool key ctrl+alt+k
          sleep "$SETTLE" ;;
      esac
      xdotool key ctrl+alt+n
      sleep "$SETTLE"
      info=$(last "Karta ")
      # "3 z 12: Chaty"
      index=${info%% z *}
      count=${info#* z }; count=${count%%:*}
      name=${info#*: }
      [ -n "$info" ] && [ "$index" != 1 ] && [ "$n" -lt 40 ] || break
      n=$((n + 1))
      title=$(printf "%02d-%s" "$index" "$name" | tr " /" "__")
    done
    echo "Karet: ${count:-?}" >&2
    kill "$pid"
    # Ended by us: the shell need not say it was terminated.
    wait "$pid" 2>/dev/null || true
  '
