#!/usr/bin/env bash
# Prepares what the camera link's tests need to run a real OpenSSH server on
# loopback: the account "tarn-lvtest" (no home, no shell) with a random
# password kept in a root-only file. sshd checks passwords against the
# system's accounts, so this is done as root; without root it does nothing and
# those tests say why they skip. Run by `make test`; safe to run again.
set -euo pipefail
user=tarn-lvtest
dir=/var/lib/tarn-lvtest
[ "$(id -u)" = 0 ] || { echo "sshd-test-user: not root, the SSH tests will be skipped"; exit 0; }
[ -x /usr/sbin/sshd ] || { echo "sshd-test-user: no /usr/sbin/sshd, the SSH tests will be skipped"; exit 0; }
id "$user" >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
install -d -m 0700 "$dir"
if [ ! -s "$dir/password" ]; then
  (umask 077 && head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$dir/password")
fi
echo "$user:$(cat "$dir/password")" | chpasswd
install -d -m 0755 /run/sshd
