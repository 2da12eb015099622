#!/usr/bin/env bash
# SFTP uploads on loopback: the program's --batch with an SFTP profile against OpenSSH's
# `sftp -b` (one `put` per file) and curl's sftp:// (libssh2), side by side and
# interleaved (every client once per round, each round starting with the next client, so
# that a busy moment of the machine falls on all of them alike), for one big file
# (1 GiB) and for many small files (1,000 of 4 KiB), in two modes:
#   - "sshd":   a real sshd on a free loopback port, started here as the current user
#               (root) from a configuration, host key and authorized key of its own in a
#               temporary folder; every client logs in with the same ed25519 key. The
#               time includes the cipher, which is OpenSSH's choice for ssh (ours and
#               sftp's) and libssh2's for curl: the negotiated algorithms are printed.
#   - "direct": /usr/lib/openssh/sftp-server on the client's pipes, no sshd and no cipher
#               (SKIFFER_SSH names a two-line wrapper for ours, `sftp -D` for OpenSSH's;
#               curl cannot): the clients' own cost.
# After every run the uploaded files are compared byte for byte with the local ones
# (cmp); a run that fails or stores anything else stops the script, so a fast wrong run
# is never counted. Between runs the written data is flushed (sync, not timed), so that
# no run pays for the writeback of the one before.
#
# The program asks for fsync@openssh.com before every CLOSE; `sftp` does so only with
# `put -f`, which is timed too ("sftp-f"). Ours also checks every file's size with STAT
# after CLOSE (Verify=Size, the default; VERIFY=none leaves it out).
#
# Prints for every client the time of each round, the median wall time, the rate, the
# median CPU time (user + system of the client and its ssh), the peak memory (the
# largest resident set of the client and its children, as /usr/bin/time's %M; MB of
# 10^6 bytes), the logins sshd accepted in the run (4 for ours with 4 connections), then
# the ratios against the targets (the sshd mode's):
#   big:   ours / sftp <= 1.0, ours / curl <= 0.6, ours' peak memory < 80 MB;
#   small: ours / sftp -b <= 1.0, ours with 4 connections / sftp -b <= 0.5.
#
#   bench/sftp_vs_peers.sh [BUILD_DIR]          (build/ by default; needs root for sshd)
#   REPEAT=5  BIG=1GiB  FILES=1000  FILE_SIZE=4KiB  (sizes: bytes, or KiB, MiB, GiB)
#   MODES="sshd direct"  WORKLOADS="big small"  CONNECTIONS="1 4"  (ours' --connections)
#   CURL_SMALL=1  (curl uploads the small files too, all in one run by a --config file;
#                  0: only the big file)
#   VERIFY=size|none  (ours' profile)  SYNC=1 (0: no flush between runs)
#   SUBSYSTEM=sftp-server|internal-sftp  (how sshd serves SFTP; see below)
#
# sshd starts /usr/lib/openssh/sftp-server through the user's login shell, and Debian's
# bash reads ~/.bashrc when sshd starts it: whatever that file does is paid by every
# login, and a file that takes a lock makes logins at once wait for each other (seen
# here: root's .bashrc runs `pyenv init`, 0.1 s, whose rehash lock made four logins at
# once end 0.11, 0.22, 0.33 and 0.42 s after they began, so that ours with 4 connections
# paid three further logins one after the other). SUBSYSTEM=internal-sftp serves the same
# server code inside sshd, without a shell: then only the clients and ssh are timed.
#
# Everything lives in a temporary folder (HOME too, so ~/.ssh is never touched) and is
# removed at the end together with sshd; no system service is touched.
set -euo pipefail

build=${1:-build}
program=$(realpath "$build/app/CVSendFiles")
repeat=${REPEAT:-5}
modes=${MODES:-sshd direct}
workloads=${WORKLOADS:-big small}
connections=${CONNECTIONS:-1 4}
curl_small=${CURL_SMALL:-1}
verify=${VERIFY:-size}
flush=${SYNC:-1}
sftp_server=/usr/lib/openssh/sftp-server
subsystem=${SUBSYSTEM:-sftp-server}
case $subsystem in
  sftp-server) subsystem_command=$sftp_server ;;
  internal-sftp) subsystem_command=internal-sftp ;;
  *) echo "SUBSYSTEM is sftp-server or internal-sftp, not $subsystem" >&2; exit 2 ;;
esac

bytes() { # 1GiB, 4KiB, 4096 -> bytes
  local size=${1%B}
  numfmt --from=auto "$size" 2>/dev/null || { echo "not a size: $1" >&2; exit 2; }
}
big_bytes=$(bytes "${BIG:-1GiB}")
small_count=${FILES:-1000}
small_bytes=$(bytes "${FILE_SIZE:-4KiB}")

[ -x "$program" ] || { echo "build the program first ($program missing)" >&2; exit 1; }
for tool in ssh sftp ssh-keygen curl bc cmp numfmt /usr/sbin/sshd "$sftp_server"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
curl -V | grep -q '^Protocols:.* sftp' || { echo "this curl has no sftp:// (it needs libssh2)" >&2; exit 1; }
if [[ " $modes " == *" sshd "* ]] && [ "$(id -u)" != 0 ]; then
  echo "the sshd mode needs root (sshd logs in as the user it runs as); MODES=direct runs without" >&2; exit 1
fi

source "$(dirname "$0")/servers.sh" skiffer-sftp
# Nothing of the real user's: the program's settings, its relay folder, and ~ for ssh.
export HOME=$work/home SKIFFER_HOME=$work/home SKIFFER_REGISTRY_DIR=$work/registry XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/.ssh" "$SKIFFER_REGISTRY_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$HOME/.ssh" "$XDG_RUNTIME_DIR"

# --- the files
mkdir -p "$work/big" "$work/small"
head -c "$big_bytes" /dev/urandom > "$work/big/big.bin"
for i in $(seq -w 1 "$small_count"); do head -c "$small_bytes" /dev/urandom > "$work/small/f$i.dat"; done
small_names=()
for f in "$work"/small/*; do small_names+=("${f##*/}"); done

# --- sshd
key=$work/user_key
known=$HOME/.ssh/known_hosts
client_config=$HOME/.ssh/config
sshd_port=0
if [[ " $modes " == *" sshd "* ]]; then
  mkdir -p "$work/sshd/upload" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -C 'skiffer bench host' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -C 'skiffer bench user' -f "$key"
  cp "$key.pub" "$work/authorized_keys"
  sshd_port=$(free_port)
  # DEBUG1 only for sshd's "kex: ..." lines, the algorithms each client got (once per
  # connection, nothing per packet).
  cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1:$sshd_port
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UseDNS no
PrintMotd no
PrintLastLog no
X11Forwarding no
AllowTcpForwarding no
MaxStartups 64
MaxSessions 16
LogLevel DEBUG1
Subsystem sftp $subsystem_command
CONF
  echo "[127.0.0.1]:$sshd_port $(cat "$work/host_key.pub")" > "$known"
  setsid /usr/sbin/sshd -D -e -f "$work/sshd_config" >"$work/sshd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    version=$( { exec 3<>"/dev/tcp/127.0.0.1/$sshd_port" && head -c 7 <&3; exec 3<&- 3>&-; } 2>/dev/null || true)
    [ "$version" = SSH-2.0 ] && break
    sleep 0.1
  done
  [ "$version" = SSH-2.0 ] || { echo "sshd did not start:" >&2; cat "$work/sshd.log" >&2; exit 1; }
fi
# The one client configuration of ssh, for ours (it passes $HOME/.ssh/config with -F) and
# for sftp and ssh -v alike.
cat > "$client_config" <<CONF
Host *
  IdentitiesOnly yes
  GlobalKnownHostsFile /dev/null
  UserKnownHostsFile $known
  StrictHostKeyChecking yes
  BatchMode yes
CONF
ssh_options=(-F "$client_config" -i "$key" -P "$sshd_port")
host_sha256=$( [ "$sshd_port" = 0 ] || ssh-keygen -lf "$work/host_key.pub" | awk '{print $2}')

# --- direct: sftp-server in its folder, on the pipes of whoever starts it
mkdir -p "$work/direct/upload"
cat > "$work/direct-ssh" <<SH
#!/bin/sh
# ssh's arguments are not sftp-server's: they are left out.
cd "$work/direct" && exec $sftp_server
SH
chmod 700 "$work/direct-ssh"

# --- ours' profiles, made as a user makes them
if [ "$sshd_port" != 0 ]; then
  printf '' | "$program" --new-profile --no-window --protocol=sftp --host=127.0.0.1 --port="$sshd_port" --user="$(id -un)" \
    --key-file="$key" --directory="$work/sshd/upload" --verify="$verify" "$work/sshd.S2M" >/dev/null 2>&1 \
    || { echo "could not make the sshd profile" >&2; exit 1; }
fi
printf '' | "$program" --new-profile --no-window --protocol=sftp --host=127.0.0.1 \
  --directory="$work/direct/upload" --verify="$verify" "$work/direct.S2M" >/dev/null 2>&1 \
  || { echo "could not make the direct profile" >&2; exit 1; }

# --- the batch files of sftp (MODE-LOAD.sftp, MODE-LOAD-f.sftp with fsync) and the
# configuration of curl for the small files
for mode in sshd direct; do
  for put in put "put -f"; do
    suffix=""; [ "$put" = put ] || suffix=-f
    { echo "cd $work/$mode/upload"; echo "$put $work/big/big.bin big.bin"; } > "$work/$mode-big$suffix.sftp"
    { echo "cd $work/$mode/upload"; echo "lcd $work/small"; for f in "${small_names[@]}"; do echo "$put $f"; done; } \
      > "$work/$mode-small$suffix.sftp"
  done
done
{ for f in "${small_names[@]}"; do
    printf 'upload-file = "%s"\nurl = "sftp://127.0.0.1:%s%s/%s"\n' "$work/small/$f" "$sshd_port" "$work/sshd/upload" "$f"
  done; } > "$work/small.curl"

# --- one run of a client
# prints "wall cpu peak_kb logins" (logins: the connections sshd accepted during the run,
# "-" straight to sftp-server); fails (and the script with it) when the client fails or the
# upload folder then holds anything but exact copies of the files sent.
run_client() { # mode workload client
  local mode=$1 load=$2 client=$3 upload=$work/$1/upload
  find "$upload" -mindepth 1 -delete
  [ "$flush" = 0 ] || sync
  local files=() names=()
  if [ "$load" = big ]; then files=("$work/big/big.bin"); else files=("$work"/small/*); fi
  local sftp_run=(sftp -q "${ssh_options[@]}" -b)
  [ "$mode" = direct ] && sftp_run=(sftp -q -D "$sftp_server" -b)
  local command=()
  case $client in
    ours*)
      local n=1; [[ $client == ours-c* ]] && n=${client#ours-c}
      local env=(); [ "$mode" = direct ] && env=(SKIFFER_SSH="$work/direct-ssh")
      command=(env "${env[@]}" "$program" --batch --on-exists=overwrite --connections="$n" "$work/$mode.S2M" "${files[@]}") ;;
    sftp) command=("${sftp_run[@]}" "$work/$mode-$load.sftp" "$(id -un)@127.0.0.1") ;;
    sftp-f) command=("${sftp_run[@]}" "$work/$mode-$load-f.sftp" "$(id -un)@127.0.0.1") ;;
    curl)
      local curl_run=(curl -s -S --key "$key" --pubkey "$key.pub" --hostpubsha256 "${host_sha256#SHA256:}" -u "$(id -un):")
      if [ "$load" = big ]; then
        command=("${curl_run[@]}" -T "$work/big/big.bin" "sftp://127.0.0.1:$sshd_port$upload/big.bin")
      else
        command=("${curl_run[@]}" -K "$work/small.curl")
      fi ;;
  esac
  local before; before=$( [ "$mode" != sshd ] || grep -c '^Accepted publickey' "$work/sshd.log" || true)
  (measured "$work/last.time" "${command[@]}" </dev/null >"$work/last.out" 2>"$work/last.err") \
    || { echo "FAILED ($mode $load $client): ${command[*]}" >&2; tail -20 "$work/last.err" >&2; exit 1; }
  check_copies "$mode $load $client" "$upload" "${files[@]}"
  local logins=-
  [ "$mode" != sshd ] || logins=$(( $(grep -c '^Accepted publickey' "$work/sshd.log" || true) - before ))
  awk -v logins="$logins" '{printf "%s %.3f %d %s\n", $1, $2 + $3, $4, logins}' "$work/last.time"
}

check_copies() { # what folder file...
  local what=$1 folder=$2 f
  shift 2
  local stored; stored=$(find "$folder" -mindepth 1 | wc -l)
  [ "$stored" = $# ] || { echo "WRONG ($what): $stored entries in $folder, $# files sent" >&2; exit 1; }
  for f in "$@"; do
    cmp -s "$f" "$folder/${f##*/}" || { echo "WRONG ($what): $folder/${f##*/} is not a copy of $f" >&2; exit 1; }
  done
}

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

clients_for() { # mode workload
  local list=()
  for n in $connections; do if [ "$n" = 1 ]; then list+=(ours); else list+=("ours-c$n"); fi; done
  [ "$2" = big ] && [ "$connections" != 1 ] && list=(ours)
  list+=(sftp sftp-f)
  if [ "$1" = sshd ] && { [ "$2" = big ] || [ "$curl_small" = 1 ]; }; then list+=(curl); fi
  echo "${list[@]}"
}

# --- the algorithms: ssh -v once, and what sshd saw of every client's connection (a
# run of each client on the small files, untimed: sshd logs the key exchange before the
# login, so it is in the log once the client is done)
if [ "$sshd_port" != 0 ]; then
  echo "negotiated on sshd (port $sshd_port, SFTP by $subsystem, OpenSSH $(ssh -V 2>&1 | sed 's/^OpenSSH_//; s/,.*//')):"
  ssh -v -F "$client_config" -i "$key" -p "$sshd_port" "$(id -un)@127.0.0.1" true 2>&1 \
    | sed -n 's/^debug1: kex: algorithm: /  ssh -v: kex: /p; s/^debug1: kex: host key algorithm: /  ssh -v: host key: /p
              s/^debug1: kex: client->server cipher: /  ssh -v: cipher: /p'
  for client in ours sftp curl; do
    before=$(wc -l < "$work/sshd.log")
    run_client sshd small "$client" >/dev/null
    tail -n +"$((before + 1))" "$work/sshd.log" | tr -d '\r' | sed 's/ \[preauth\]$//' \
      | sed -n "s/^debug1: kex: algorithm: /  $client: kex: /p; s/^debug1: kex: client->server cipher: /  $client: cipher: /p" \
      | sort -u
  done
  echo
fi

# --- the rounds
declare -A walls cpus peaks logins
for round in $(seq "$repeat"); do
  for mode in $modes; do
    for load in $workloads; do
      # Each round starts with the next client, so that none always runs first or after
      # the same one.
      read -r -a order <<< "$(clients_for "$mode" "$load")"
      shift_by=$(( (round - 1) % ${#order[@]} ))
      for client in "${order[@]:shift_by}" "${order[@]:0:shift_by}"; do
        read -r wall cpu peak login_count < <(run_client "$mode" "$load" "$client")
        walls[$mode,$load,$client]+="$wall "
        cpus[$mode,$load,$client]+="$cpu "
        peaks[$mode,$load,$client]+="$peak "
        logins[$mode,$load,$client]=$login_count
      done
    done
  done
  echo "round $round of $repeat done" >&2
done

# --- the table
big_mib=$(echo "$big_bytes / 1048576" | bc -l)
printf 'big: %s bytes (%.0f MiB); small: %s files of %s bytes; %s rounds; Verify=%s\n\n' \
  "$big_bytes" "$big_mib" "$small_count" "$small_bytes" "$repeat" "$verify"
printf '%-6s %-5s %-8s %9s %12s %8s %8s %6s  %s\n' mode load client median_s rate cpu_s peak_MB logins rounds_s
declare -A med peakmax
for mode in $modes; do
  for load in $workloads; do
    for client in $(clients_for "$mode" "$load"); do
      m=$(printf '%s\n' ${walls[$mode,$load,$client]} | median)
      c=$(printf '%s\n' ${cpus[$mode,$load,$client]} | median)
      p=$(printf '%s\n' ${peaks[$mode,$load,$client]} | sort -g | tail -1)
      med[$mode,$load,$client]=$m
      peakmax[$mode,$load,$client]=$p
      if [ "$load" = big ]; then rate=$(printf '%.1f MB/s' "$(echo "$big_bytes / 1000000 / $m" | bc -l)")
      else rate=$(printf '%.0f files/s' "$(echo "$small_count / $m" | bc -l)"); fi
      rounds=$(printf '%.3f ' ${walls[$mode,$load,$client]})
      printf '%-6s %-5s %-8s %9s %12s %8s %8.1f %6s  %s\n' "$mode" "$load" "$client" "$m" "$rate" "$c" \
        "$(echo "$p * 1.024 / 1000" | bc -l)" "${logins[$mode,$load,$client]}" "$rounds"
    done
  done
done

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
verdict() { [ "$(echo "$1 <= $2" | bc -l)" = 1 ] && echo "met" || echo "NOT met"; }
echo
echo "ratios (ours / peer, medians; below 1 means ours was faster):"
for mode in $modes; do
  for load in $workloads; do
    for client in $(clients_for "$mode" "$load"); do
      [[ $client == ours* ]] || continue
      for peer in sftp sftp-f curl; do
        [ -n "${med[$mode,$load,$peer]:-}" ] || continue
        r=$(ratio "${med[$mode,$load,$client]}" "${med[$mode,$load,$peer]}")
        target=""
        case $load,$client,$peer in
          big,ours,sftp) target=1.0 ;;
          big,ours,curl) target=0.6 ;;
          small,ours,sftp) target=1.0 ;;
          small,ours-c4,sftp) target=0.5 ;;
        esac
        [ "$mode" = sshd ] || target=""
        printf '  %-6s %-5s %-8s / %-6s %5s%s\n' "$mode" "$load" "$client" "$peer" "$r" \
          "${target:+   (target <= $target: $(verdict "$r" "$target"))}"
      done
    done
  done
done
for mode in $modes; do
  [ -n "${peakmax[$mode,big,ours]:-}" ] || continue
  p=$(echo "${peakmax[$mode,big,ours]} * 1.024 / 1000" | bc -l)
  printf '  %-6s big   ours peak memory %.1f MB (largest of %s rounds; target < 80 MB: %s)\n' "$mode" "$p" "$repeat" \
    "$( [ "$(echo "$p < 80" | bc -l)" = 1 ] && echo met || echo "NOT met")"
done
