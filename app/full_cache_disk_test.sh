#!/bin/sh
# Starts tarn with its caches on a full disk (a small tmpfs, filled up, in a
# mount namespace of its own): it must show its window and run its bundle,
# and log that Mesa's shader cache is off. Mounting needs root; without it
# the test is skipped (exit 77).
# Usage: full_cache_disk_test.sh <tarn>
set -u
tarn=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cache" "$work/home"
unshare -m true 2>/dev/null || exit 77
unshare -m sh -c '
  mount -t tmpfs -o size=512k tmpfs "$1/cache" 2>/dev/null || exit 77
  dd if=/dev/zero of="$1/cache/fill" bs=4k >/dev/null 2>&1
  XDG_CACHE_HOME="$1/cache" TARN_CACHE_DIR="$1/cache/tarn" TARN_HOME="$1/home" TARN_EXIT_AFTER_LOAD=1 \
    "$2" >"$1/out.log" 2>&1
' sh "$work" "$tarn"
rc=$?
[ "$rc" -eq 77 ] && exit 77
cat "$work/out.log"
if [ "$rc" -ne 0 ]; then
  echo "tarn skončil s kódem $rc"
  exit 1
fi
if ! grep -q "mezipaměť shaderů Mesa" "$work/out.log"; then
  echo "V záznamu chybí, že je mezipaměť shaderů vypnutá"
  exit 1
fi
