#!/usr/bin/env bash
# A batch upload with an installed CVSendFiles (argument 1, default: the one on PATH)
# against a pyftpdlib server on a free loopback port. The profile is written by the
# program itself; settings and program folders go to a temporary folder.
set -euo pipefail
program=${1:-CVSendFiles}
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "batch package test: $*" >&2; exit 1; }
# shellcheck source=ready.sh
source "$(dirname "$0")/ready.sh"

export SKIFFER_REGISTRY_DIR="$work/registry" SKIFFER_HOME="$work/home"
mkdir -p "$SKIFFER_REGISTRY_DIR" "$SKIFFER_HOME" "$work/root/upload" "$work/files"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password="pw-$RANDOM-$RANDOM"
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$work/root" -u skiffer -P "$password" \
  >"$work/server.log" 2>&1 &
server_pid=$!
wait_for_port "$port" "$server_pid" || { cat "$work/server.log" >&2; fail "the FTP server did not come up"; }

profile="$work/Package test.S2M"
printf '%s\n' "$password" | env -u DISPLAY -u WAYLAND_DISPLAY "$program" --new-profile "$profile" --no-window \
  --host 127.0.0.1 --port "$port" --user skiffer --password-stdin --directory /upload >/dev/null \
  || fail "the profile could not be written"
head -c 300000 /dev/urandom >"$work/files/random data.bin"
printf 'hello\n' >"$work/files/Grüße.txt"

env -u DISPLAY -u WAYLAND_DISPLAY "$program" --batch "$profile" "$work/files/random data.bin" "$work/files/Grüße.txt" \
  </dev/null 2>"$work/batch.log" || { cat "$work/batch.log" >&2; fail "the batch upload failed"; }
cmp "$work/files/random data.bin" "$work/root/upload/random data.bin" || fail "random data.bin differs on the server"
cmp "$work/files/Grüße.txt" "$work/root/upload/Grüße.txt" || fail "Grüße.txt differs on the server"
grep -q "2 of 2 files stored." "$work/batch.log" || fail "no summary in the session log"
echo "batch package test: 2 files uploaded with the installed program"
