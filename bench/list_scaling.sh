#!/bin/sh
# Lists folders of 10,000 and 100,000 entries from a local pyftpdlib through the engine's
# List (bench/tool_list) and with curl, and prints time and peak memory side by side.
# wall_ms and the ratio are whole-process wall times (login included), list_ms the
# engine's time from List to OnListingDone, cpu_ms user + system time of the client.
# Usage: bench/list_scaling.sh [build folder] [entry counts...]
set -eu
BUILD=${1:-build}
shift 2>/dev/null || true
COUNTS=${*:-10000 100000}
TOOL="$BUILD/bench/tool_list"
[ -x "$TOOL" ] || { echo "build $TOOL first" >&2; exit 2; }
WORK=$(mktemp -d)
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT INT TERM

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
for n in $COUNTS; do
    mkdir -p "$WORK/root/d$n"
    /usr/bin/python3 - "$WORK/root/d$n" "$n" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    if i % 10 == 0:
        os.mkdir(os.path.join(folder, "folder %06d" % i))
    else:
        open(os.path.join(folder, "file %06d.txt" % i), "wb").close()
PY
done
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$PORT" -d "$WORK/root" -u bench -P bench >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
sleep 1.5
export SKIFFER_HOME="$WORK/home"
mkdir -p "$SKIFFER_HOME/Temp"

printf '%-8s %-7s %10s %12s %10s %10s %12s %8s\n' entries client wall_ms list_ms cpu_ms peak_kb lines ratio
for n in $COUNTS; do
    /usr/bin/time -f '%e %M %U %S' -o "$WORK/t.skiffer" "$TOOL" 127.0.0.1 "$PORT" bench bench "/d$n" passive >"$WORK/out.skiffer"
    /usr/bin/time -f '%e %M %U %S' -o "$WORK/t.curl" curl -s -o "$WORK/out.curl" "ftp://bench:bench@127.0.0.1:$PORT/d$n/"
    s_wall=$(awk '{printf "%d", $1*1000}' "$WORK/t.skiffer"); s_rss=$(awk '{print $2}' "$WORK/t.skiffer")
    c_wall=$(awk '{printf "%d", $1*1000}' "$WORK/t.curl"); c_rss=$(awk '{print $2}' "$WORK/t.curl")
    s_cpu=$(awk '{printf "%d", ($3+$4)*1000}' "$WORK/t.skiffer"); c_cpu=$(awk '{printf "%d", ($3+$4)*1000}' "$WORK/t.curl")
    s_list=$(sed -n 's/.*list_ms \([0-9-]*\).*/\1/p' "$WORK/out.skiffer")
    s_entries=$(sed -n 's/^entries \([0-9]*\).*/\1/p' "$WORK/out.skiffer")
    c_lines=$(wc -l <"$WORK/out.curl")
    printf '%-8s %-7s %10s %12s %10s %10s %12s %8s\n' "$n" skiffer "$s_wall" "$s_list" "$s_cpu" "$s_rss" "$s_entries" \
        "$(awk -v a="$s_wall" -v b="$c_wall" 'BEGIN{printf "%.2f", a/(b>0?b:1)}')"
    printf '%-8s %-7s %10s %12s %10s %10s %12s %8s\n' "$n" curl "$c_wall" - "$c_cpu" "$c_rss" "$c_lines" 1.00
done
