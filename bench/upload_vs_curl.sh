#!/usr/bin/env bash
# Times uploads on loopback: the engine (bench/tool_upload) against `curl -T` and lftp,
# each on pyftpdlib and on vsftpd, for one 1 GiB file and for 1,000 files of 4 KiB.
# Prints the median of REPEAT runs and the ratios to curl and lftp.
#
#   bench/upload_vs_curl.sh [BUILD_DIR]     (REPEAT=5 by default; vsftpd needs root)
#
# Both servers are started here on free loopback ports with temporary folders and are
# stopped when the script ends.
set -euo pipefail

build=${1:-build}
tool=$(realpath "$build/bench/tool_upload")
repeat=${REPEAT:-5}
big_mib=${BIG_MIB:-1024}
small_count=${SMALL_COUNT:-1000}
servers=${SERVERS:-pyftpdlib vsftpd}
[ -x "$tool" ] || { echo "build bench/tool_upload first ($tool missing)" >&2; exit 1; }
for program in curl lftp /usr/sbin/vsftpd; do
  command -v "$program" >/dev/null || { echo "$program is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source "$(dirname "$0")/servers.sh" skiffer-bench

# --- the files
mkdir -p "$work/big" "$work/small"
head -c "$((big_mib << 20))" /dev/urandom > "$work/big/big.bin"
for i in $(seq -w 1 "$small_count"); do head -c 4096 /dev/urandom > "$work/small/f$i.dat"; done

# --- pyftpdlib
mkdir -p "$work/py/upload"
start_pyftpdlib "$work/py" elradfmwMT

# --- vsftpd (anonymous upload into /upload)
start_vsftpd "$work/vs"

# --- one timed run: prints seconds
now() { date +%s.%N; }
timed() { local t0; t0=$(now); "$@" >/dev/null 2>"$work/last.err" || { echo "FAILED: $*" >&2; cat "$work/last.err" >&2; return 1; }; echo "$(now) - $t0" | bc -l; }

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
    curl)
      local list; list=$(cd "$(dirname "${files[0]}")" && printf '%s,' "${files[@]##*/}"); list=${list%,}
      (cd "$(dirname "${files[0]}")" && timed curl -s -S --ftp-pasv -u "$user:$pass" -T "{$list}" "ftp://127.0.0.1:$port/upload/") ;;
    lftp)
      timed lftp -e "set ftp:ssl-allow no; set ftp:passive-mode on; set net:max-retries 1; cd /upload; mput ${files[*]}; bye" \
        -u "$user,$pass" -p "$port" 127.0.0.1 ;;
  esac
}

printf '%-10s %-6s %-8s %10s %12s\n' server load client median_s rate
declare -A med
for server in $servers; do
  for workload in big small; do
    for client in skiffer curl lftp; do
      times=()
      for _ in $(seq "$repeat"); do times+=("$(run_client "$client" "$server" "$workload")"); done
      m=$(printf '%s\n' "${times[@]}" | median)
      med[$server,$workload,$client]=$m
      if [ "$workload" = big ]; then rate=$(echo "$big_mib * 1.048576 / $m" | bc -l); unit=MB/s
      else rate=$(echo "$small_count / $m" | bc -l); unit=files/s; fi
      printf '%-10s %-6s %-8s %10s %8.1f %s\n' "$server" "$workload" "$client" "$m" "$rate" "$unit"
    done
  done
done
echo
echo "time ratios (skiffer / other; below 1 means the engine was faster):"
for server in $servers; do
  for workload in big small; do
    s=${med[$server,$workload,skiffer]}
    printf '%-10s %-6s vs curl %.2f   vs lftp %.2f\n' "$server" "$workload" \
      "$(echo "$s / ${med[$server,$workload,curl]}" | bc -l)" "$(echo "$s / ${med[$server,$workload,lftp]}" | bc -l)"
  done
done
