#!/usr/bin/env bash
# Uploads 1,000 files of 4 KiB with the program's batch mode to a local vsftpd and a
# local pyftpdlib, once with Verify=Size (a SIZE after each stored file) and once with
# Verify=None, interleaved in one run, and prints the wall time of each run and the
# medians side by side with their ratio (Size / None).
#
#   bench/verify_small_files.sh [BUILD_DIR]    REPEAT=3 FILES=1000 SERVERS="vsftpd pyftpdlib"
#
# vsftpd needs root. Both servers listen on free loopback ports, write into temporary
# folders and are stopped when the script ends.
set -euo pipefail

build=${1:-build}
program=$(realpath "$build/app/CVSendFiles")
repeat=${REPEAT:-3}
files=${FILES:-1000}
servers=${SERVERS:-vsftpd pyftpdlib}
[ -x "$program" ] || { echo "build the program first ($program missing)" >&2; exit 1; }
for tool in /usr/sbin/vsftpd /usr/bin/python3; do
  [ -x "$tool" ] || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source "$(dirname "$0")/servers.sh" skiffer-verifybench

# --- the files
mkdir -p "$work/files"
/usr/bin/python3 - "$work/files" "$files" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(4096))
PY

# --- the servers' folders: one upload folder for both, emptied before every run
root=$work/root
start_vsftpd "$root" "anon_world_readable_only=NO"
start_pyftpdlib "$root" elradfmwMT

export SKIFFER_HOME="$work/home" SKIFFER_REGISTRY_DIR="$work/registry" QT_QPA_PLATFORM=offscreen
mkdir -p "$SKIFFER_HOME/Temp" "$SKIFFER_REGISTRY_DIR"

profile() { # server verify -> path
  local server=$1 verify=$2 path="$work/$1-$2.S2M" port user pass
  if [ "$server" = pyftpdlib ]; then port=$py_port; user=bench; pass=$py_pass
  else port=$vs_port; user=anonymous; pass=bench@example.org; fi
  printf '%s\n' "$pass" | "$program" --new-profile "$path" --no-window --host 127.0.0.1 --port "$port" \
      --user "$user" --password-stdin --directory /upload --passive=on --verify "$verify" >/dev/null
  echo "$path"
}

results=$work/results
: >"$results"
for server in $servers; do
  for verify in size none; do profile "$server" "$verify" >/dev/null; done
done
mapfile -t list < <(ls "$work/files"/*.bin)
for r in $(seq "$repeat"); do
  for server in $servers; do
    for verify in size none; do
      find "$root/upload" -mindepth 1 -delete
      start=$(date +%s%N)
      "$program" --batch --on-exists=overwrite "$work/$server-$verify.S2M" "${list[@]}" >"$work/out" 2>&1 \
        || { echo "run failed: $server $verify" >&2; tail -5 "$work/out" >&2; exit 1; }
      end=$(date +%s%N)
      stored=$(find "$root/upload" -type f | wc -l)
      checks=$(grep -c "checked, the server's copy has the local size" "$work/out" || true)
      echo "$server $verify $(( (end - start) / 1000000 )) $stored $checks" | tee -a "$results"
    done
  done
done

echo
printf '%-10s %12s %12s %8s  %s\n' server size_ms none_ms ratio "(median of $repeat, $files files of 4 KiB)"
for server in $servers; do
  median() { grep "^$server $1 " "$results" | awk '{print $3}' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  s=$(median size); n=$(median none)
  printf '%-10s %12s %12s %8s\n' "$server" "$s" "$n" "$(awk -v a="$s" -v b="$n" 'BEGIN {printf "%.2f", a/b}')"
done
