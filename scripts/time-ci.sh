#!/usr/bin/env bash
# Times `make test` as CI runs it: a fresh clone of HEAD, pinned to two cores,
# with a cache of its own (cold unless CACHE names one an earlier run filled).
# Writes each stage's time, the load average before and after and the total.
# Usage: scripts/time-ci.sh [report file]
#   CORES=0,1        the cores it may use (taskset)
#   CACHE=dir        ccache folder to use and keep (default: a new, empty one)
#   CLONE=dir        where to clone (default: a new temporary folder); the same
#                    path as an earlier run lets its batches hit the cache
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
report=$(realpath -m "${1:-$root/build/time-ci.txt}")
cores=${CORES:-0,1}
scratch=$(mktemp -d)
clone=${CLONE:-$scratch/tarn}
cache=${CACHE:-$scratch/ccache}
trap 'rm -rf "$scratch"' EXIT

commit=$(git -C "$root" rev-parse HEAD)
rm -rf "$clone"
git clone -q --no-hardlinks "$root" "$clone"
git -C "$clone" checkout -q "$commit"
# lint.sh compares with main, as in CI's clone.
git -C "$clone" fetch -q "$root" main:main 2>/dev/null || true
mkdir -p "$cache" "$(dirname "$report")"

cached=$(find "$cache" -type f -print -quit 2>/dev/null)
{
  echo "make test, $(date -u +%FT%TZ), commit ${commit:0:12}, cores $cores, cache $([ -n "$cached" ] && echo warm || echo cold)"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$report"

start=$(date +%s)
rc=0
# Each stage adds its line to the report as it ends.
(cd "$clone" && CCACHE_DIR=$cache STAGE_LOG=$report taskset -c "$cores" make test JOBS="$(taskset -c "$cores" nproc)") \
  >"$report.log" 2>&1 || rc=$?
total=$(($(date +%s) - start))
{
  echo "total $total s ($((total / 60)) min $((total % 60)) s)$([ $rc = 0 ] || echo ", make test failed ($rc): $report.log")"
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee -a "$report"
exit $rc
