#!/usr/bin/env bash
# Many small files: the program's --batch against curl -T {...}, lftp mput and Python's
# ftplib (storbinary per file), side by side and interleaved (one run of each client per
# round), on
#   - "late": pyftpdlib that handles every command DELAY_MS late, as a server that far
#     away would (the delay is this script's own, see late_server.py below);
#   - "pyftpdlib": pyftpdlib on loopback without delay;
#   - "vsftpd": vsftpd on loopback without delay.
# Prints every client's median time, its rate and its ratio to curl, lftp and the best
# single-connection peer (curl, lftp or py-ftplib).
#
#   bench/many_files.sh [BUILD_DIR]
#   COUNTS="50 500"  REPEAT=3  DELAY_MS=10  SERVERS="late vsftpd" (or pyftpdlib)  VS_COUNT=1000
#                    (the count on the servers without delay)
#   CONNECTIONS="1 4"  (the program's --connections values to time)
#   VERIFY="size none" (the profile's Verify settings to time: size is the default; curl
#                      and lftp check nothing after a file)
#   PARALLEL=4       (curl -Z --parallel-max and lftp mput -P, timed as well; 0: not)
#   BEFORE_BUILD=DIR (another build's program, timed in the same rounds as "before")
#   EXISTING=1       (the files are on the server already, from the run before: a site
#                    updated; every client overwrites them)
#
# The servers listen on free loopback ports in a temporary folder and are stopped at
# the end; vsftpd needs root.
set -euo pipefail

build=${1:-build}
program=$(realpath "$build/app/CVSendFiles")
# BEFORE_BUILD=DIR: another build's program runs in the same rounds as "before".
program_before=${BEFORE_BUILD:+$(realpath "$BEFORE_BUILD/app/CVSendFiles")}
repeat=${REPEAT:-3}
counts=${COUNTS:-50 500}
vs_count=${VS_COUNT:-1000}
delay_ms=${DELAY_MS:-10}
servers=${SERVERS:-late vsftpd}
connections=${CONNECTIONS:-1 4}
verify=${VERIFY:-size none}
parallel=${PARALLEL:-4}
[ -x "$program" ] || { echo "build the program first ($program missing)" >&2; exit 1; }
for tool in curl lftp /usr/sbin/vsftpd bc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source "$(dirname "$0")/servers.sh" skiffer-many
export SKIFFER_REGISTRY_DIR=$work/registry SKIFFER_HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$SKIFFER_REGISTRY_DIR" "$SKIFFER_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --- the late server: each command line is handled DELAY_MS after it arrived, without
# holding up the lines behind it (a command sent right after another is answered right
# after it, as over a real link); data connections are not delayed.
cat > "$work/late_server.py" <<'PY'
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, password, port, delay = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]) / 1000.0

class LateHandler(FTPHandler):
    def found_terminator(self):
        line, self._in_buffer, self._in_buffer_len = b"".join(self._in_buffer), [], 0
        self.ioloop.call_later(delay, self._handle_late, line, _errback=self.handle_error)

    def _handle_late(self, line):
        if not self.connected:
            return
        waiting, waiting_len = self._in_buffer, self._in_buffer_len
        self._in_buffer, self._in_buffer_len = [line], len(line)
        FTPHandler.found_terminator(self)
        self._in_buffer, self._in_buffer_len = waiting + self._in_buffer, waiting_len + self._in_buffer_len

authorizer = DummyAuthorizer()
authorizer.add_user("bench", password, root, perm="elradfmwMT")
LateHandler.authorizer = authorizer
LateHandler.max_cons_per_ip = 0
server = FTPServer(("127.0.0.1", port), LateHandler)
server.max_cons = 64
server.serve_forever()
PY

# --- Python's ftplib as a client
make_ftplib_client

password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkdir -p "$work/late/upload"
late_port=0
if [[ " $servers " == *" late "* ]]; then
  late_port=$(free_port)
  setsid /usr/bin/python3 "$work/late_server.py" "$work/late" "$password" "$late_port" "$delay_ms" >"$work/late.log" 2>&1 &
  pids+=($!)
  wait_greeting "$late_port"
fi

# --- a plain pyftpdlib (no delay)
py_port=0
if [[ " $servers " == *" pyftpdlib "* ]]; then
  mkdir -p "$work/py/upload"
  start_pyftpdlib "$work/py" elradfmwMT
fi

# --- vsftpd
vs_port=0
if [[ " $servers " == *" vsftpd "* ]]; then
  start_vsftpd "$work/vs" "max_clients=64
max_per_ip=64"
fi

# --- the profiles
make_profile() { # file port user password verify
  printf '%s\n' "$4" | "$program" --new-profile "$1" --no-window --host=127.0.0.1 --port="$2" --user="$3" \
    --password-stdin --directory=/upload --passive=on --verify="$5" >/dev/null 2>&1
}
for v in $verify; do
  [ "$late_port" = 0 ] || make_profile "$work/late-$v.S2M" "$late_port" bench "$password" "$v"
  [ "$vs_port" = 0 ] || make_profile "$work/vsftpd-$v.S2M" "$vs_port" anonymous bench@example.org "$v"
  [ "$py_port" = 0 ] || make_profile "$work/pyftpdlib-$v.S2M" "$py_port" bench "$py_pass" "$v"
done

# --- one timed run: prints seconds
now() { date +%s.%N; }
timed() {
  local t0; t0=$(now)
  "$@" >/dev/null 2>"$work/last.err" </dev/null || { echo "FAILED: $*" >&2; tail -5 "$work/last.err" >&2; return 1; }
  echo "$(now) - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

run_client() { # client server folder
  local client=$1 server=$2 folder=$3 port user pass root
  case $server in
    late) port=$late_port; user=bench; pass=$password; root=$work/late/upload ;;
    pyftpdlib) port=$py_port; user=bench; pass=$py_pass; root=$work/py/upload ;;
    *) port=$vs_port; user=anonymous; pass=bench@example.org; root=$work/vs/upload ;;
  esac
  [ "${EXISTING:-0}" = 1 ] || find "$root" -mindepth 1 -delete 2>/dev/null || true
  local files=("$folder"/*) list
  list=$(printf '%s,' "${files[@]##*/}"); list=${list%,}
  case $client in
    ours:*|before:*) # ours:VERIFY:CONNECTIONS, before: the same with BEFORE_BUILD's program
      local setting=${client#*:} run=$program
      [ "${client%%:*}" = ours ] || run=$program_before
      timed "$run" --batch --on-exists=overwrite --connections="${setting#*:}" "$work/$server-${setting%%:*}.S2M" \
        "${files[@]}" ;;
    curl) (cd "$folder" && timed curl -s -S --ftp-pasv -u "$user:$pass" -T "{$list}" "ftp://127.0.0.1:$port/upload/") ;;
    curl-Z) (cd "$folder" && timed curl -s -S -Z --parallel-max "$parallel" --ftp-pasv -u "$user:$pass" -T "{$list}" \
               "ftp://127.0.0.1:$port/upload/") ;;
    py-ftplib) timed /usr/bin/python3 "$work/ftplib_client.py" "$port" "$user" "$pass" "${files[@]}" ;;
    lftp*)
      local p=""; [ "$client" = lftp-P ] && p="-P $parallel"
      timed lftp -e "set ftp:ssl-allow no; set ftp:passive-mode on; set net:max-retries 1; cd /upload; mput $p ${files[*]}; bye" \
        -u "$user,$pass" -p "$port" 127.0.0.1 ;;
  esac
}

clients=()
for v in $verify; do
  for n in $connections; do
    clients+=("ours:$v:$n")
    [ -z "${BEFORE_BUILD:-}" ] || clients+=("before:$v:$n")
  done
done
clients+=(curl lftp py-ftplib)
[ "$parallel" -gt 0 ] && clients+=(curl-Z lftp-P)

label() { # ours:size:4 -> ours-c4, ours:none:1 -> ours-nv
  case $1 in
    ours:*|before:*) local setting=${1#*:} name=${1%%:*}
      [ "${setting%%:*}" = size ] || name+="-${setting%%:*}"
      [ "${setting#*:}" = 1 ] || name+="-c${setting#*:}"
      echo "$name" ;;
    *) echo "$1" ;;
  esac
}

printf '%-7s %6s %-12s %9s %11s %8s %8s %8s\n' server files client median_s files/s vs_curl vs_lftp vs_best1
for server in $servers; do
  if [ "$server" = late ]; then workloads=$counts; else workloads=$vs_count; fi
  for count in $workloads; do
    folder=$work/files-$count
    mkdir -p "$folder"
    for i in $(seq -w 1 "$count"); do [ -f "$folder/f$i.dat" ] || head -c 4096 /dev/urandom > "$folder/f$i.dat"; done
    declare -A times=()
    for _ in $(seq "$repeat"); do
      for client in "${clients[@]}"; do times[$client]+="$(run_client "$client" "$server" "$folder") "; done
    done
    declare -A med=()
    for client in "${clients[@]}"; do med[$client]=$(printf '%s\n' ${times[$client]} | median); done
    best=$(printf '%s\n' "${med[curl]}" "${med[lftp]}" "${med[py-ftplib]}" | sort -g | head -1)
    for client in "${clients[@]}"; do
      m=${med[$client]}
      printf '%-7s %6s %-12s %9s %11.1f %8.2f %8.2f %8.2f\n' "$server" "$count" "$(label "$client")" "$m" \
        "$(echo "$count / $m" | bc -l)" "$(echo "$m / ${med[curl]}" | bc -l)" "$(echo "$m / ${med[lftp]}" | bc -l)" \
        "$(echo "$m / $best" | bc -l)"
    done
    unset times med
  done
done
