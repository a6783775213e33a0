#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from its seed corpus, JOBS of them at a time.
# A crash fails the run.
# Usage: scripts/run-fuzz.sh [build dir]   (FUZZ_TARGETS="tarn_fuzz_… …": only those)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# The libraries the fuzzed ones link (Qt glue and the like) at -O1 with line
# tables too: they compile in two thirds of -O2 -g's time.
opt="-O1 -gline-tables-only -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTARN_BUILD_FUZZ=ON -DTARN_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null

# fuzzer name -> seed corpus folder under fuzz/corpus (and its NAME.dict, if any)
declare -A corpus=(
  [tarn_fuzz_scene_json]=scene
  [tarn_fuzz_json_fields]=json
  [tarn_fuzz_user_defaults]=json
  [tarn_fuzz_screenplay_elements]=screenplay
  [tarn_fuzz_menu_model]=menu_model
  [tarn_fuzz_instance_message]=instance_message
  [tarn_fuzz_caller_id]=caller_id
  [tarn_fuzz_audio_decoders]=audio
  [tarn_fuzz_model_file]=model
  [tarn_fuzz_hdri_image]=hdri
  [tarn_fuzz_liveview_wire]=liveview
  [tarn_fuzz_liveview_session]=liveview_session
  [tarn_fuzz_lan_rules]=lan
  [tarn_fuzz_liveview_discovery]=liveview_discovery
  [tarn_fuzz_liveview_tile]=liveview_tile
  [tarn_fuzz_ptpip_framer]=ptpip
  [tarn_fuzz_ptp_codec]=ptp_codec
  [tarn_fuzz_sony_datasets]=sony_datasets
)

# Memory a fuzzer may take (MB of resident memory, 2048 unless named). The
# model reader's is below what a few kilobytes of USD composing into hundreds
# of megabytes would take, and above the largest model its caps accept; its
# quarantine is kept small so that freed memory does not count against it.
declare -A rss_limit=([tarn_fuzz_model_file]=768)
declare -A asan_extra=([tarn_fuzz_model_file]=":quarantine_size_mb=32")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

targets=("${!corpus[@]}")
[ -n "${FUZZ_TARGETS:-}" ] && read -ra targets <<<"$FUZZ_TARGETS"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# One fuzzer: its output goes to its log, printed when it ends.
fuzz_one() {
  local name=$1 seeds="$root/fuzz/corpus/${corpus[$1]}" artifacts="$build/fuzz/artifacts/$1"
  # New inputs go to a scratch folder so the seed corpus in the tree stays as committed.
  local work
  work=$(mktemp -d)
  mkdir -p "$artifacts"
  local dict=()
  [ -f "$seeds.dict" ] && dict=(-dict="$seeds.dict")
  local rc=0
  ASAN_OPTIONS="$ASAN_OPTIONS${asan_extra[$1]:-}" "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb="${rss_limit[$1]:-2048}" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dict[@]}" "$work" "$seeds" >"$logs/$name.log" 2>&1 || rc=$?
  rm -rf "$work"
  return $rc
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
declare -A running=()
# Waits for one fuzzer to end and reports it.
reap() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  echo "== $name for ${seconds}s"
  cat "$logs/$name.log"
  if [ $rc -ne 0 ]; then
    echo "!! $name found a failure; reproducer in $build/fuzz/artifacts/$name" >&2
    status=1
  fi
}
for name in "${targets[@]}"; do
  [ ${#running[@]} -lt "$jobs" ] || reap
  fuzz_one "$name" &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do reap; done
exit $status
