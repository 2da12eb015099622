#!/usr/bin/env bash
# The README's run command: installs what is missing, builds, starts a demo FTP server
# (pyftpdlib) on a free loopback port with a temporary folder, writes a site profile and
# a few sample files, and opens the Send-To window on them. Without a display it runs
# under Xvfb, saves a screenshot of the window and prints the session log.
# Everything it makes lives in one temporary folder that is removed at the end; your own
# settings are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ready.sh
source scripts/ready.sh
bash scripts/install-deps.sh
bash scripts/build.sh
build=${BUILD_DIR:-build}
program="$PWD/$build/app/CVSendFiles"

demo=$(mktemp -d "${TMPDIR:-/tmp}/skiffer-demo-XXXXXX")
server_pid=""
cleanup() {
  # The stopped server's status (143) is not the demo's: under set -e it would be.
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$demo"
}
trap cleanup EXIT

mkdir -p "$demo/root/upload/incoming" "$demo/root/upload/archive" "$demo/files" "$demo/home" \
         "$demo/registry" "$demo/runtime"
chmod 700 "$demo/runtime"
printf 'Hello from Skiffer.\n' > "$demo/files/hello.txt"
printf 'name,size\nalpha,1\nbeta,2\n' > "$demo/files/table.csv"
head -c 3000000 /dev/urandom > "$demo/files/holiday photo.jpg"
printf 'kept on the server\n' > "$demo/root/upload/readme.txt"

# The settings store, the program folder and the Qt runtime folder of this run only.
export SKIFFER_REGISTRY_DIR="$demo/registry" SKIFFER_HOME="$demo/home" XDG_RUNTIME_DIR="$demo/runtime"
export SKIFFER_SESSION_LOG="$demo/session.log"

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=demo
password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
# Debian's interpreter: the python3 on PATH may not see Debian's packages.
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -d "$demo/root" -u "$user" -P "$password" -w \
  > "$demo/server.log" 2>&1 &
server_pid=$!
if ! wait_for_port "$port" "$server_pid"; then
  cat "$demo/server.log" >&2
  echo "The demo FTP server did not come up." >&2
  exit 1
fi

profile="$demo/Demo Site.S2M"
printf '%s\n' "$password" | "$program" --new-profile --no-window --host 127.0.0.1 --port "$port" \
  --user "$user" --password-stdin --directory /upload "$profile"
files=("$demo/files/hello.txt" "$demo/files/table.csv" "$demo/files/holiday photo.jpg")

echo "Demo server: ftp://$user@127.0.0.1:$port/upload (folder $demo/root)"

# The demo worked when every file is on the server, byte for byte.
check_uploads() {
  echo "Files now on the demo server:"
  ls -l "$demo/root/upload"
  local file missing=0
  for file in "${files[@]}"; do
    if ! cmp -s "$file" "$demo/root/upload/$(basename "$file")"; then
      echo "Not on the server as sent: $(basename "$file")" >&2
      missing=1
    fi
  done
  return "$missing"
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$program" "$profile" "${files[@]}"
  check_uploads
  exit
fi

# No display: run under Xvfb, take a screenshot once the remote folder is shown, then
# press "Start" (Return) and let the program upload, quit and close by itself. The files
# go to the inner script as arguments, so names with blanks stay whole.
shot=${SKIFFER_DEMO_SHOT:-${SKIFFER_DEMO_SCREENSHOT:-$PWD/skiffer-demo.png}}
export SKIFFER_DEMO_PROGRAM="$program" SKIFFER_DEMO_PROFILE="$profile" SKIFFER_DEMO_SHOT="$shot"
export SKIFFER_DEMO_READY="$PWD/scripts/ready.sh"
status=0
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  set -euo pipefail
  source "$SKIFFER_DEMO_READY"
  "$SKIFFER_DEMO_PROGRAM" "$SKIFFER_DEMO_PROFILE" "$@" &
  pid=$!
  stop() { kill "$pid" 2>/dev/null || true; exit 1; }
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name "^Send-To" 2>/dev/null | head -1 || true)
  [ -n "$wid" ] || { echo "The Send-To window did not appear." >&2; stop; }
  # The folder is on screen once its listing has ended (LIST or MLSD sent, then its 226).
  listed() { awk "/SENT: +(LIST|MLSD)/ { l = 1 } l && /^ +226/ { found = 1 } END { exit !found }" "$SKIFFER_SESSION_LOG" 2>/dev/null; }
  wait_until 30 "the remote folder to be listed" listed || stop
  # One more turn of the window'"'"'s event loop paints the rows; nothing is checked here.
  sleep 0.5
  import -window root "$SKIFFER_DEMO_SHOT"
  # "Start" is the default button. Xvfb runs no window manager, so nothing gives the
  # window the keyboard focus: give it ourselves, then type Return through XTEST as a
  # user would (a key sent to the window with XSendEvent did not press the button).
  echo "Pressing Start."
  xdotool windowfocus --sync "$wid"
  xdotool key Return
  gone() { ! kill -0 "$pid" 2>/dev/null; }
  wait_until 60 "the window to close by itself" gone || stop
  wait "$pid" || { echo "The program ended with status $?." >&2; exit 1; }
  echo "The window closed by itself."
' demo "${files[@]}" || status=$?
echo "Screenshot: $shot"
echo "Session log:"
cat "$demo/session.log" 2>/dev/null || true
check_uploads || status=1
if [ "$status" -ne 0 ]; then
  echo "The demo failed." >&2
fi
exit "$status"
