#!/usr/bin/env bash
# Times uploads on loopback: the engine (bench/tool_upload) against `curl -T`, lftp and
# Python's ftplib (storbinary, 256 KiB blocks), each on pyftpdlib and on vsftpd, for one
# 1 GiB file and for 1,000 files of 4 KiB.
# The rounds are interleaved (every client once per round), so that a busy moment of the
# machine falls on all of them alike. Prints the median wall time and CPU time (user +
# system) of REPEAT rounds and the ratios to curl, lftp and the best peer, and beside them
# the CPU time the server spent on each run (srv_cpu_s): on loopback a server that takes
# as much CPU as the run lasts is what limits it, and how a client sends changes what
# the server's side of the connection costs.
#
#   bench/upload_vs_curl.sh [BUILD_DIR]     (REPEAT=5 by default; vsftpd needs root)
#   SERVERS="vsftpd" WORKLOADS="big" BIG_MIB=256 ... picks a part
#
# Both servers are started here on free loopback ports with temporary folders and are
# stopped when the script ends.
set -euo pipefail

build=${1:-build}
tool=$(realpath "$build/bench/tool_upload")
# BEFORE_BUILD=DIR: another build's tool_upload runs in the same rounds as "before".
clients="skiffer curl lftp py-ftplib"
if [ -n "${BEFORE_BUILD:-}" ]; then tool_before=$(realpath "$BEFORE_BUILD/bench/tool_upload"); clients="skiffer before curl lftp py-ftplib"; fi
repeat=${REPEAT:-5}
big_mib=${BIG_MIB:-1024}
small_count=${SMALL_COUNT:-1000}
servers=${SERVERS:-pyftpdlib vsftpd}
workloads=${WORKLOADS:-big small}
[ -x "$tool" ] || { echo "build bench/tool_upload first ($tool missing)" >&2; exit 1; }
for program in curl lftp /usr/sbin/vsftpd; do
  command -v "$program" >/dev/null || { echo "$program is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source "$(dirname "$0")/servers.sh" skiffer-bench

# --- the files
mkdir -p "$work/big" "$work/small"
head -c "$((big_mib << 20))" /dev/urandom > "$work/big/big.bin"
for i in $(seq -w 1 "$small_count"); do head -c 4096 /dev/urandom > "$work/small/f$i.dat"; done

# --- Python's ftplib as a client
make_ftplib_client

# --- pyftpdlib
mkdir -p "$work/py/upload"
start_pyftpdlib "$work/py" elradfmwMT

# --- vsftpd (anonymous upload into /upload)
start_vsftpd "$work/vs"

# --- one timed run: prints seconds
# prints "wall cpu" in seconds
timed() {
  measured "$work/last.time" "$@" >/dev/null 2>"$work/last.err" \
    || { echo "FAILED: $*" >&2; cat "$work/last.err" >&2; return 1; }
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/last.time"
}

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

run_client() { # client server workload
  local client=$1 server=$2 workload=$3 port user pass root
  if [ "$server" = pyftpdlib ]; then port=$py_port; user=bench; pass=$py_pass; root=$work/py/upload
  else port=$vs_port; user=anonymous; pass=bench@example.org; root=$work/vs/upload; fi
  rm -f "$root"/* 2>/dev/null || true
  local files
  if [ "$workload" = big ]; then files=("$work/big/big.bin"); else files=("$work"/small/*.dat); fi
  case $client in
    skiffer) SKIFFER_BENCH_PASSWORD=$pass timed "$tool" 127.0.0.1 "$port" "$user" - /upload "${files[@]}" ;;
    before) SKIFFER_BENCH_PASSWORD=$pass timed "$tool_before" 127.0.0.1 "$port" "$user" - /upload "${files[@]}" ;;
    curl)
      local list; list=$(cd "$(dirname "${files[0]}")" && printf '%s,' "${files[@]##*/}"); list=${list%,}
      (cd "$(dirname "${files[0]}")" && timed curl -s -S --ftp-pasv -u "$user:$pass" -T "{$list}" "ftp://127.0.0.1:$port/upload/") ;;
    py-ftplib) timed /usr/bin/python3 "$work/ftplib_client.py" "$port" "$user" "$pass" "${files[@]}" ;;
    lftp)
      timed lftp -e "set ftp:ssl-allow no; set ftp:passive-mode on; set net:max-retries 1; cd /upload; mput ${files[*]}; bye" \
        -u "$user,$pass" -p "$port" 127.0.0.1 ;;
  esac
}

server_pid() { if [ "$1" = pyftpdlib ]; then echo "$py_pid"; else echo "$vs_pid"; fi; }

declare -A walls cpus srvs
for _ in $(seq "$repeat"); do
  for server in $servers; do
    for workload in $workloads; do
      for client in $clients; do
        before_cpu=$(server_cpu "$(server_pid "$server")")
        read -r wall cpu < <(run_client "$client" "$server" "$workload")
        after_cpu=$(server_cpu "$(server_pid "$server")")
        walls[$server,$workload,$client]+="$wall "
        cpus[$server,$workload,$client]+="$cpu "
        srvs[$server,$workload,$client]+="$(echo "$after_cpu - $before_cpu" | bc -l) "
      done
    done
  done
done

printf '%-10s %-6s %-8s %10s %14s %8s %10s\n' server load client median_s rate cpu_s srv_cpu_s
declare -A med medcpu
for server in $servers; do
  for workload in $workloads; do
    for client in $clients; do
      m=$(printf '%s\n' ${walls[$server,$workload,$client]} | median)
      c=$(printf '%s\n' ${cpus[$server,$workload,$client]} | median)
      sc=$(printf '%s\n' ${srvs[$server,$workload,$client]} | median)
      med[$server,$workload,$client]=$m
      medcpu[$server,$workload,$client]=$c
      if [ "$workload" = big ]; then rate=$(echo "$big_mib * 1.048576 / $m" | bc -l); unit=MB/s
      else rate=$(echo "$small_count / $m" | bc -l); unit=files/s; fi
      printf '%-10s %-6s %-8s %10s %8.1f %-7s %6s %10s\n' "$server" "$workload" "$client" "$m" "$rate" "$unit" "$c" "$sc"
    done
  done
done
echo
echo "ratios (skiffer / other; below 1 means the engine was faster or used less CPU):"
for server in $servers; do
  for workload in $workloads; do
    s=${med[$server,$workload,skiffer]}
    sc=${medcpu[$server,$workload,skiffer]}
    ratio() { [ "$(echo "$2 > 0" | bc -l)" = 1 ] && printf '%.2f' "$(echo "$1 / $2" | bc -l)" || printf 'n/a'; }
    best=$(printf '%s\n' "${med[$server,$workload,curl]}" "${med[$server,$workload,lftp]}" \
      "${med[$server,$workload,py-ftplib]}" | sort -g | head -1)
    printf '%-10s %-6s time vs curl %s vs lftp %s vs py-ftplib %s vs best %s   cpu vs curl %s vs lftp %s\n' "$server" "$workload" \
      "$(ratio "$s" "${med[$server,$workload,curl]}")" "$(ratio "$s" "${med[$server,$workload,lftp]}")" \
      "$(ratio "$s" "${med[$server,$workload,py-ftplib]}")" "$(ratio "$s" "$best")" \
      "$(ratio "$sc" "${medcpu[$server,$workload,curl]}")" "$(ratio "$sc" "${medcpu[$server,$workload,lftp]}")"
  done
done
