# Shared by the benchmark scripts (sourced, not run): a temporary work folder removed at
# the end together with every server started into `pids`, a free loopback port, and the
# wait for a server's greeting. Sets `work` (the prefix names the script's folder).
#   source "$(dirname "$0")/servers.sh" skiffer-bench

work=$(mktemp -d "/tmp/${1:-skiffer-bench}-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_greeting() { # port
  for _ in $(seq 100); do
    if { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null; then
      read -r -t 2 line <&3 || true; exec 3<&- 3>&-
      [[ ${line:-} == 220* ]] && return 0
    fi
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2; return 1
}

# start_pyftpdlib ROOT PERMISSIONS: a pyftpdlib on a free loopback port serving ROOT to
# user "bench" with a random password, with pyftpdlib's permission letters (for example
# "elr" to read, "elradfmwMT" to write). Sets `py_port`, `py_pass` and `py_pid`.
start_pyftpdlib() {
  py_pass=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  cat > "$work/py.py" <<'PY'
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING)
a = DummyAuthorizer(); a.add_user("bench", sys.argv[2], sys.argv[1], perm=sys.argv[4])
FTPHandler.authorizer = a
s = FTPServer(("127.0.0.1", int(sys.argv[3])), FTPHandler)
s.serve_forever()
PY
  py_port=$(free_port)
  setsid /usr/bin/python3 "$work/py.py" "$1" "$py_pass" "$py_port" "$2" >"$work/py.log" 2>&1 &
  pids+=($!)
  py_pid=$!
  wait_greeting "$py_port"
}

# start_vsftpd ROOT [EXTRA_SETTINGS]: a vsftpd (needs root) on a free loopback port with
# anonymous upload into ROOT/upload (the chroot itself must not be writable); the extra
# settings, one a line, are added to its configuration. Sets `vs_port` and `vs_pid`
# (the listening process; each session runs in a child of it).
start_vsftpd() {
  mkdir -p "$1/upload" "$work/vs-empty"
  chmod 755 "$work" "$1" "$work/vs-empty"
  chown ftp:ftp "$1/upload"
  vs_port=$(free_port)
  cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
background=NO
listen_address=127.0.0.1
listen_port=$vs_port
anonymous_enable=YES
local_enable=NO
anon_root=$1
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
secure_chroot_dir=$work/vs-empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
${2:-}
CONF
  setsid /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vs.log" 2>&1 &
  pids+=($!)
  vs_pid=$!
  wait_greeting "$vs_port"
}

# measured FILE COMMAND...: runs the command and writes "wall user system peak_rss_kb"
# (seconds, as /usr/bin/time -f '%e %U %S %M' does) into FILE, to the microsecond:
# /usr/bin/time rounds to 10 ms, which is the whole CPU time of a small client. Output
# and status are the command's own.
measured() {
  /usr/bin/python3 -c '
import os, sys, time
start = time.monotonic()
pid = os.fork()
if pid == 0:
    try:
        os.execvp(sys.argv[2], sys.argv[2:])
    finally:
        os._exit(127)
_, status, use = os.wait4(pid, 0)
with open(sys.argv[1], "w") as out:
    out.write("%.6f %.6f %.6f %d\n" % (time.monotonic() - start, use.ru_utime, use.ru_stime, use.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)
' "$@"
}

# make_ftplib_client: writes $work/ftplib_client.py, Python's ftplib as a peer client:
#   python3 $work/ftplib_client.py PORT USER PASSWORD FILE...
# one connection, passive, into /upload, one storbinary (256 KiB blocks) per file.
make_ftplib_client() {
  cat > "$work/ftplib_client.py" <<'PY'
import ftplib, os, sys
port, user, password, files = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port)
ftp.login(user, password)
ftp.cwd("/upload")
for path in files:
    with open(path, "rb") as f:
        ftp.storbinary("STOR " + os.path.basename(path), f, blocksize=256 * 1024)
ftp.quit()
PY
}

# server_cpu PID: the CPU seconds (user + system) that a server process and its finished
# children have used so far. A vsftpd session runs in a child of the listener, counted
# once the listener has reaped it: this waits (up to 5 s) until the listener has no
# child left, so call it after the client has quit.
server_cpu() {
  local pid=$1
  for _ in $(seq 500); do
    pgrep -P "$pid" >/dev/null || break
    sleep 0.01
  done
  awk -v hz="$(getconf CLK_TCK)" '{printf "%.3f\n", ($14 + $15 + $16 + $17) / hz}' "/proc/$pid/stat"
}
