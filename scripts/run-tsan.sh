#!/usr/bin/env bash
# Builds the test programs of the libraries that own threads with
# ThreadSanitizer and runs them, JOBS at a time. A reported race fails the run.
# Usage: scripts/run-tsan.sh [build dir]   (JOBS: parallel jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/tsan}
jobs=${JOBS:-$(nproc)}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# Library folder -> its test program. Add net and audio here when they land.
tests=(
  platform/core/tarn_core_tests
  platform/host/tarn_host_tests
  platform/gpu/tarn_gpu_tests
  previs/post/tarn_previs_post_tests
  liveview/transport/tarn_liveview_transport_tests
  liveview/engine/tarn_liveview_engine_tests
  liveview/camlink/tarn_liveview_camlink_tests

  audio/tarn_audio_tests
  lan/tarn_lan_tests

  platform/net/tarn_net_tests

  camera/capture/tarn_camera_capture_tests
  services/tarn_services_tests
)
# TSAN_TESTS="audio/tarn_audio_tests …": only those.
[ -n "${TSAN_TESTS:-}" ] && read -ra tests <<<"$TSAN_TESTS"

# gcc, though clang compiles faster: clang 14's ThreadSanitizer runtime
# deadlocked in itself in the host tests (a free waiting on its own slot lock
# while it unwound a stack); gcc's has not.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE_THREAD=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTARN_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${tests[@]##*/}"

export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=4${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen LIBGL_ALWAYS_SOFTWARE=1 EGL_PLATFORM=surfaceless
# JavaScriptCore is not instrumented, and its concurrent collector and
# compiler threads stop the JavaScript thread with signals the sanitizer
# holds back: the engine then never finishes a collection or its teardown.
# Here it interprets and collects on its own thread.
export JSC_useConcurrentGC=false JSC_useJIT=false
# JOBS programs at a time; each one's output goes to its log, printed when it
# ends, so reports do not interleave.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
declare -A running=()
reap() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  local t=${running[$pid]}
  unset "running[$pid]"
  echo "== tsan ${t##*/}"
  cat "$logs/${t##*/}.log"
  if [ $rc -ne 0 ]; then
    echo "!! ${t##*/} failed under ThreadSanitizer" >&2
    status=1
  fi
}
for t in "${tests[@]}"; do
  [ ${#running[@]} -lt "$jobs" ] || reap
  # As ctest's limit: a program that hangs fails the stage instead of using up CI's time.
  timeout --kill-after=10 600 "$build/$t" --gtest_brief=1 >"$logs/${t##*/}.log" 2>&1 &
  running[$!]=$t
done
while [ ${#running[@]} -gt 0 ]; do reap; done
exit $status
