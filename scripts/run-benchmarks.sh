#!/usr/bin/env bash
# Runs every benchmark binary of a build folder.
set -euo pipefail
dir=${1:-build/bench}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
found=0
for b in "$dir"/bench/tarn_bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue # the unity build's batch folders share the prefix
  found=1
  echo "== $(basename "$b")"
  # Qt Quick 3D, the scene renderer's reference, needs OpenGL on a display: a virtual one.
  if [ "$(basename "$b")" = tarn_bench_scene_render ] && command -v xvfb-run >/dev/null 2>&1; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 2048x1200x24" "$b" --benchmark_counters_tabular=true
    continue
  fi
  "$b" --benchmark_counters_tabular=true
done
[ "$found" = 1 ] || echo "no benchmarks built"
