#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from its seed corpus. A crash fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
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
)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake --build "$build" --target "${!corpus[@]}"

status=0
for name in "${!corpus[@]}"; do
  seeds="$root/fuzz/corpus/${corpus[$name]}"
  # New inputs go to a scratch folder so the seed corpus in the tree stays as committed.
  work=$(mktemp -d)
  artifacts="$build/fuzz/artifacts/$name"
  mkdir -p "$artifacts"
  dict=()
  [ -f "$root/fuzz/corpus/${corpus[$name]}.dict" ] && dict=(-dict="$root/fuzz/corpus/${corpus[$name]}.dict")
  echo "== $name for ${seconds}s"
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${dict[@]}" "$work" "$seeds"; then
    echo "!! $name found a failure; reproducer in $artifacts" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
