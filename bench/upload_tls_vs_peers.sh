#!/usr/bin/env bash
# Times uploads over FTP with explicit TLS on a local vsftpd (TLS required for login and
# data, session reuse required), interleaved in one run:
#   - one 1 GiB file: the engine (bench/tool_upload --tls=explicit) against
#     `curl --ssl-reqd -T`;
#   - 1,000 files of 4 KiB in one session: the engine against lftp with ftp:ssl-force.
# Prints the median of REPEAT runs of each, the rates and the ratios ours / peer.
#
#   bench/upload_tls_vs_peers.sh [BUILD_DIR]   REPEAT=3 BIG_MIB=1024 SMALL_COUNT=1000
#   WORKLOADS="big small" (the parts to time)
#
# Both sides speak TLS 1.3 (the engine's default; curl is given --tlsv1.3).
#
# vsftpd needs root; it listens on a free loopback port with a certificate made for the
# run and is stopped when the script ends. Both peers are told to accept that certificate
# (curl -k, lftp ssl:verify-certificate no); the engine by its fingerprint.
set -euo pipefail

build=${1:-build}
tool=$(realpath "$build/bench/tool_upload")
repeat=${REPEAT:-3}
big_mib=${BIG_MIB:-1024}
small_count=${SMALL_COUNT:-1000}
workloads=${WORKLOADS:-big small}
[ -x "$tool" ] || { echo "build bench/tool_upload first ($tool missing)" >&2; exit 1; }
for program in curl lftp openssl bc /usr/sbin/vsftpd; do
  command -v "$program" >/dev/null || { echo "$program is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source "$(dirname "$0")/servers.sh" skiffer-tlsbench

# --- the files and the certificate
mkdir -p "$work/big" "$work/small"
head -c "$((big_mib << 20))" /dev/urandom > "$work/big/big.bin"
for i in $(seq -w 1 "$small_count"); do head -c 4096 /dev/urandom > "$work/small/f$i.dat"; done
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=localhost 2>/dev/null
chmod 600 "$work/key.pem"
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$work/cert.pem" | cut -d= -f2)

# --- vsftpd with TLS required for login and data, session reuse required
start_vsftpd "$work/vs" "ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem"
port=$vs_port

user=anonymous
pass=bench@example.org
root=$work/vs/upload

now() { date +%s.%N; }
timed() { local t0; t0=$(now); "$@" >/dev/null 2>"$work/last.err" || { echo "FAILED: $*" >&2; cat "$work/last.err" >&2; return 1; }; echo "$(now) - $t0" | bc -l; }
median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

run() { # client workload
  local client=$1 workload=$2 files
  rm -f "$root"/* 2>/dev/null || true
  if [ "$workload" = big ]; then files=("$work/big/big.bin"); else files=("$work"/small/*.dat); fi
  case $client in
    skiffer)
      SKIFFER_BENCH_PASSWORD=$pass SKIFFER_BENCH_FINGERPRINT=$fingerprint \
        timed "$tool" --tls=explicit 127.0.0.1 "$port" "$user" - /upload "${files[@]}" ;;
    curl)
      timed curl -s -S -k --ssl-reqd --tlsv1.3 --ftp-pasv -u "$user:$pass" -T "${files[0]}" "ftp://127.0.0.1:$port/upload/" ;;
    lftp)
      timed lftp -e "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:verify-certificate no; set ftp:passive-mode on; set net:max-retries 1; cd /upload; mput ${files[*]}; bye" \
        -u "$user,$pass" -p "$port" 127.0.0.1 ;;
  esac
  # Every byte must have arrived.
  if [ "$workload" = big ]; then cmp -s "${files[0]}" "$root/big.bin" || { echo "FAILED: $client big upload differs" >&2; return 1; }
  else [ "$(ls "$root" | wc -l)" -eq "$small_count" ] || { echo "FAILED: $client stored $(ls "$root" | wc -l) small files" >&2; return 1; }; fi
}

declare -A times
for _ in $(seq "$repeat"); do
  # Interleaved: ours and the peer one after the other in every round.
  if [[ " $workloads " == *" big "* ]]; then
    times[big,skiffer]+="$(run skiffer big) "
    times[big,curl]+="$(run curl big) "
  fi
  if [[ " $workloads " == *" small "* ]]; then
    times[small,skiffer]+="$(run skiffer small) "
    times[small,lftp]+="$(run lftp small) "
  fi
done

printf '%-6s %-8s %10s %14s\n' load client median_s rate
keys=()
[[ " $workloads " == *" big "* ]] && keys+=(big,skiffer big,curl)
[[ " $workloads " == *" small "* ]] && keys+=(small,skiffer small,lftp)
for key in "${keys[@]}"; do
  m=$(printf '%s\n' ${times[$key]} | median)
  times[$key,median]=$m
  if [ "${key%,*}" = big ]; then rate=$(echo "$big_mib * 1.048576 / $m" | bc -l); unit=MB/s
  else rate=$(echo "$small_count / $m" | bc -l); unit=files/s; fi
  printf '%-6s %-8s %10s %10.1f %s\n' "${key%,*}" "${key#*,}" "$m" "$rate" "$unit"
done
echo
echo "time ratios (ours / peer; below 1 means the engine was faster):"
[[ " $workloads " == *" big "* ]] &&
  printf 'big    vs curl --ssl-reqd --tlsv1.3   %.2f\n' "$(echo "${times[big,skiffer,median]} / ${times[big,curl,median]}" | bc -l)"
[[ " $workloads " == *" small "* ]] &&
  printf 'small  vs lftp ssl-force    %.2f\n' "$(echo "${times[small,skiffer,median]} / ${times[small,lftp,median]}" | bc -l)"
true
