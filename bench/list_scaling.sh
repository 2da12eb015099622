#!/usr/bin/env bash
# Lists folders of 10,000 and 100,000 entries on a local vsftpd and a local pyftpdlib,
# through the engine's List (bench/tool_list: parsed, de-duplicated, written to the
# listing file and the cache, up to OnListingDone) and with a bare `curl` LIST to
# /dev/null, interleaved in one run, and prints the medians side by side:
#   wall_ms  whole-process wall time (login included, for both clients)
#   cpu_ms   user + system time of the client process
#   rss_kb   peak resident memory of the client process
#   list_ms  the engine's own time from List to OnListingDone
# and the ratios ours / curl. The last column checks the scaling: time per entry of
# the largest count against the smallest.
#
# BASELINE=another build's tool_list adds it as a third client ("before"), for a before
# and after comparison in the same run.
#
#   bench/list_scaling.sh [BUILD_DIR]    REPEAT=5 COUNTS="10000 100000" SERVERS="vsftpd pyftpdlib"
#                                        LIST_BENCH_ROOT=folder to keep the generated folders
#
# vsftpd needs root. Both servers listen on free loopback ports, serve temporary folders
# and are stopped when the script ends.
set -euo pipefail

build=${1:-build}
tool=$(realpath "$build/bench/tool_list")
repeat=${REPEAT:-5}
counts=${COUNTS:-10000 100000}
servers=${SERVERS:-vsftpd pyftpdlib}
[ -x "$tool" ] || { echo "build bench/tool_list first ($tool missing)" >&2; exit 1; }
for program in curl /usr/sbin/vsftpd; do
  command -v "$program" >/dev/null || { echo "$program is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source "$(dirname "$0")/servers.sh" skiffer-listbench

# --- one folder per count, shared by both servers: one entry in ten is a folder. Made
# once under $LIST_BENCH_ROOT when that is set (it is kept), else in the temporary folder.
root=${LIST_BENCH_ROOT:-$work/root}
mkdir -p "$root"
chmod 755 "$work" "$root"
for n in $counts; do
  [ -f "$root/d$n.done" ] && continue
  /usr/bin/python3 - "$root/d$n" "$n" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
for i in range(n):
    if i % 10 == 0:
        os.mkdir(os.path.join(folder, "folder %06d" % i))
    else:
        with open(os.path.join(folder, "file %06d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 5000))
PY
  chmod -R a+rX "$root/d$n"
  touch "$root/d$n.done"
done

# --- pyftpdlib
start_pyftpdlib "$root" elr

# --- vsftpd, anonymous (the listings are only read)
start_vsftpd "$root" "anon_world_readable_only=NO"

export SKIFFER_HOME="$work/home" SKIFFER_REGISTRY_DIR="$work/registry"
mkdir -p "$SKIFFER_HOME/Temp" "$SKIFFER_REGISTRY_DIR"

# --- one run: appends "wall_ms cpu_ms rss_kb list_ms entries" to the results file
run_client() { # client server count
  local client=$1 server=$2 n=$3 port user pass out="$work/out" t="$work/time"
  if [ "$server" = pyftpdlib ]; then port=$py_port; user=bench; pass=$py_pass
  else port=$vs_port; user=anonymous; pass=bench@example.org; fi
  case $client in
    skiffer) measured "$t" "$tool" 127.0.0.1 "$port" "$user" "$pass" "/d$n" passive >"$out" ;;
    before) measured "$t" "$BASELINE" 127.0.0.1 "$port" "$user" "$pass" "/d$n" passive >"$out" ;;
    curl) measured "$t" curl -s -S --ftp-pasv -u "$user:$pass" -o "$out" "ftp://127.0.0.1:$port/d$n/" ;;
  esac
  local list=- entries
  if [ "$client" != curl ]; then
    list=$(sed -n 's/.*list_ms \([0-9-]*\).*/\1/p' "$out")
    entries=$(sed -n 's/^entries \([0-9]*\).*/\1/p' "$out")
  else
    entries=$(wc -l <"$out")
  fi
  awk -v list="$list" -v e="$entries" '{printf "%.1f %.1f %d %s %s\n", $1*1000, ($2+$3)*1000, $4, list, e}' "$t" \
    >>"$work/r.$client.$server.$n"
}

# Interleaved: every repetition runs every combination once, ours right before curl's.
clients="skiffer ${BASELINE:+before} curl"
for _ in $(seq "$repeat"); do
  for server in $servers; do
    for n in $counts; do
      for client in $clients; do run_client "$client" "$server" "$n"; done
    done
  done
done

median() { # column file
  awk -v c="$1" '{print $c}' "$2" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%d", m}'
}

printf 'medians of %s interleaved runs\n' "$repeat"
printf '%-10s %8s %-8s %9s %9s %9s %9s %9s\n' server entries client wall_ms cpu_ms rss_kb list_ms lines
declare -A wall cpu rss listed
for server in $servers; do
  for n in $counts; do
    for client in $clients; do
      f="$work/r.$client.$server.$n"
      w=$(median 1 "$f"); c=$(median 2 "$f"); r=$(median 3 "$f")
      l=$([ "$client" != curl ] && median 4 "$f" || echo -); e=$(awk '{print $5}' "$f" | sort -u | tr '\n' ' ')
      wall[$client,$server,$n]=$w; listed[$client,$server,$n]=$l
      cpu[$client]=$c; rss[$client]=$r
      printf '%-10s %8s %-8s %9s %9s %9s %9s %9s' "$server" "$n" "$client" "$w" "$c" "$r" "$l" "$e"
      echo
    done
    for client in $clients; do
      [ "$client" = curl ] && continue
      awk -v a="${wall[$client,$server,$n]}" -v b="${wall[curl,$server,$n]}" -v ca="${cpu[$client]}" -v cb="${cpu[curl]}" \
        -v ra="${rss[$client]}" -v rb="${rss[curl]}" -v who="$client" -v s="$server" -v n="$n" \
        'BEGIN{printf "%-10s %8s %-8s ratio to curl: wall %.2f  cpu %.2f  rss %.2f\n", s, n, who, a/(b>0?b:1), ca/(cb>0?cb:1), ra/(rb>0?rb:1)}'
    done
  done
done
first=${counts%% *}; last=${counts##* }
if [ "$first" != "$last" ]; then
  echo
  for server in $servers; do
    awk -v a="${wall[skiffer,$server,$first]}" -v b="${wall[skiffer,$server,$last]}" -v x="$first" -v y="$last" \
      -v la="${listed[skiffer,$server,$first]}" -v lb="${listed[skiffer,$server,$last]}" -v s="$server" \
      'BEGIN{printf "%-10s skiffer: %dx the entries took %.2fx the wall time, %.2fx the List time\n", s, y/x, b/(a>0?a:1), lb/(la>0?la:1)}'
  done
fi
