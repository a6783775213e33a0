#!/bin/bash
# tarn-lv pass as a developer uses it with two Tarn instances on one machine:
# one key file (0600) for both, the fingerprint given or the account's own
# identity in TARN_HOME, an editor gets a hub pass and a viewer none, and
# arguments that are not UUIDs are refused.
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
field() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(d.get(sys.argv[1], ""))' "$1"; }
project=6f1c2a7e-3b4d-4c5e-9f60-718293a4b5c6
hubAccount=0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9
viewAccount=1b2c3d4e-5f60-4718-9293-a4b5c6d7e8f0

one=$(TARN_HOME=$dir/hub "$tool" pass --pass-key "$dir/pass.key" --account "$hubAccount" --project "$project") ||
    fail "the hub's passes were not made"
[ "$(stat -c %a "$dir/pass.key")" = 600 ] || fail "the pass key is readable by others"
fingerprint=$(echo "$one" | field fingerprint)
[ ${#fingerprint} = 43 ] || fail "no device fingerprint: $one"
[ -n "$(echo "$one" | field hubPass)" ] || fail "an editor gets a hub pass: $one"
[ "$(echo "$one" | field project)" = "$project" ] || fail "the project is not given back"
# The same account in the same home keeps its identity; another home has another.
again=$(TARN_HOME=$dir/hub "$tool" pass --pass-key "$dir/pass.key" --account "$hubAccount" --project "$project")
[ "$(echo "$again" | field fingerprint)" = "$fingerprint" ] || fail "the identity changed between runs"
[ "$(echo "$again" | field keys)" = "$(echo "$one" | field keys)" ] || fail "the key file was not reused"

two=$(TARN_HOME=$dir/view "$tool" pass --pass-key "$dir/pass.key" --account "$viewAccount" --project "$project" \
    --role viewer --fingerprint "$fingerprint") || fail "a pass for a given fingerprint was not made"
[ "$(echo "$two" | field fingerprint)" = "$fingerprint" ] || fail "the given fingerprint was not used"
[ -z "$(echo "$two" | field hubPass)" ] || fail "a viewer got a hub pass"

TARN_HOME=$dir/x "$tool" pass --pass-key "$dir/pass.key" --account nope --project "$project" >/dev/null 2>&1
[ $? = 2 ] || fail "an account that is not a UUID was taken"
TARN_HOME=$dir/x "$tool" pass --pass-key "$dir/pass.key" --account "$hubAccount" --project "$project" \
    --fingerprint short >/dev/null 2>&1
[ $? = 1 ] || fail "a fingerprint that is not one made a pass"
echo ok
