#!/bin/bash
# A hub, a sender and a viewer as three tarn-lv processes on 127.0.0.1, each
# with a fresh home as a new user would have: the viewer checks every frame
# the sender made byte for byte, the sender hears demand and keyframe
# requests, both clients show a round trip, a kicked viewer ends with
# E_LV_KICKED and cannot come back, and stopping the hub ends the rest.
# The clients reach the hub over the transport given second: quic or tcp.
set -u
tool=$1
transport=${2:-tcp}
dir=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for f in hub send view; do echo "--- $f"; cat "$dir/$f.log"; done
    exit 1
}
# wait_for FILE PATTERN SECONDS
wait_for() {
    local deadline=$((SECONDS + $3))
    while ((SECONDS < deadline)); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

mkdir -p "$dir/hub" "$dir/send" "$dir/view"
mkfifo "$dir/hub.in"
exec 3<>"$dir/hub.in" # the hub's commands
HOME=$dir/hub "$tool" hub --pass-key "$dir/pass.key" --bind 127.0.0.1 --port-file "$dir/tcp.port" \
    --quic-port-file "$dir/quic.port" --no-mdns \
    <"$dir/hub.in" >"$dir/hub.log" 2>&1 &
hub=$!
pids+=("$hub")
wait_for "$dir/hub.log" "^started" 30 || fail "the hub did not start"
# Each listener reports its port on its own, maybe after "started".
for _ in $(seq 100); do [ -s "$dir/$transport.port" ] && break; sleep 0.1; done
port=$(cat "$dir/$transport.port") || fail "the hub did not say where it listens over $transport"
reach=(--hub "127.0.0.1:$port" --transport "$transport")
[ "$(stat -c %a "$dir/pass.key")" = 600 ] || fail "the pass key is readable by others"

HOME=$dir/view "$tool" view --pass-key "$dir/pass.key" "${reach[@]}" --frames 60 >"$dir/view.log" 2>&1 &
view=$!
pids+=("$view")
wait_for "$dir/view.log" "^welcome viewer $transport" 30 || fail "the viewer was not welcomed over $transport"

HOME=$dir/send "$tool" send --pass-key "$dir/pass.key" "${reach[@]}" --size 6000 >"$dir/send.log" 2>&1 &
send=$!
pids+=("$send")
wait_for "$dir/send.log" "^welcome sender $transport" 30 || fail "the sender was not welcomed over $transport"

wait_for "$dir/view.log" "^verified 60 frames, all identical" 60 || fail "the viewer did not get 60 good frames"
grep -q "^frame mismatch" "$dir/view.log" && fail "a frame arrived changed"
wait_for "$dir/send.log" "^demand preview" 10 || fail "no demand reached the sender"
wait_for "$dir/send.log" "^keyframe preview" 10 || fail "no keyframe request reached the sender"
wait_for "$dir/view.log" "rtt=" 10 || fail "the viewer shows no round trip"
wait_for "$dir/send.log" "rtt=" 10 || fail "the sender shows no round trip"
wait_for "$dir/hub.log" "state peers=2 cameras=1" 10 || fail "the hub does not list both peers"
grep -q "^identity " "$dir/view.log" && [ "$(grep '^identity ' "$dir/view.log")" != "$(grep '^identity ' "$dir/send.log")" ] ||
    fail "the clients share an identity"

peer=$(grep -o "^state peer=[0-9a-f]*" "$dir/view.log" | head -1 | cut -d= -f2)
echo "kick $peer" >&3
wait "$view"
view_rc=$?
grep -q "^closed E_LV_KICKED" "$dir/view.log" || fail "the kicked viewer did not hear it"
[ "$view_rc" = 3 ] || fail "the kicked viewer ended with $view_rc"
grep "^verified\|^received" "$dir/view.log"
# The same user from the same home is refused.
HOME=$dir/view "$tool" view --pass-key "$dir/pass.key" "${reach[@]}" >"$dir/view2.log" 2>&1
rc=$?
grep -q "^error E_LV_KICKED" "$dir/view2.log" || { cat "$dir/view2.log"; fail "the kicked viewer came back"; }
[ "$rc" = 3 ] || fail "the refused viewer ended with $rc"

kill -TERM "$hub"
wait "$hub" || fail "the hub did not stop cleanly"
wait "$send"
send_rc=$?
grep -q "^closed E_LV_NETWORK Hub skončil" "$dir/send.log" || fail "the sender did not hear the hub end"
[ "$send_rc" = 3 ] || fail "the sender ended with $send_rc"
echo "PASS"
