#!/bin/sh
# Connect + login + PWD + QUIT against a local pyftpdlib, N times, by the engine
# (tool_login) and by curl side by side. Usage: bench/login_vs_curl.sh [BUILD_DIR] [N]
set -eu
BUILD=${1:-build}
N=${2:-200}
TOOL="$BUILD/bench/tool_login"
[ -x "$TOOL" ] || { echo "build $TOOL first (cmake --build $BUILD --target tool_login)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }

ROOT=$(mktemp -d)
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PASS=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_hex(8))')
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$PORT" -d "$ROOT" -u bench -P "$PASS" >/dev/null 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; rm -rf "$ROOT"' EXIT INT TERM
for _ in 1 2 3 4 5 6 7 8 9 10; do
    curl -s --max-time 1 "ftp://127.0.0.1:$PORT/" -u "bench:$PASS" -I >/dev/null 2>&1 && break
    sleep 0.3
done

ENGINE_MS=$("$TOOL" 127.0.0.1 "$PORT" bench "$PASS" "$N")

START=$(date +%s%N)
i=0
while [ "$i" -lt "$N" ]; do
    # -I: log in, PWD, look at the folder without a data connection, QUIT.
    curl -s -I "ftp://127.0.0.1:$PORT/" -u "bench:$PASS" >/dev/null
    i=$((i + 1))
done
CURL_MS=$(( ($(date +%s%N) - START) / 1000000 ))

echo "sessions: $N (connect, login, PWD, QUIT) against pyftpdlib on 127.0.0.1"
echo "engine:   $ENGINE_MS ms total, $(echo "scale=2; $ENGINE_MS / $N" | bc) ms per session"
echo "curl:     $CURL_MS ms total, $(echo "scale=2; $CURL_MS / $N" | bc) ms per session"
echo "ratio engine/curl: $(echo "scale=2; $ENGINE_MS / $CURL_MS" | bc)"
