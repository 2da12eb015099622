# Readiness waits shared by the scripts (source it). Each wait has a deadline and fails,
# with a message on standard error, when what it waits for never comes.

# wait_for_port PORT [PID] [SECONDS]: until something accepts connections on
# 127.0.0.1:PORT. Fails at once when the process PID (the server) has ended.
wait_for_port() {
  local port=$1 pid=${2:-} seconds=${3:-15}
  local deadline=$((SECONDS + seconds))
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      echo "The server (process $pid) ended before it listened on port $port." >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "Nothing listens on 127.0.0.1:$port after $seconds s." >&2
      return 1
    fi
    sleep 0.1
  done
}

# wait_until SECONDS WHAT COMMAND...: until COMMAND succeeds; WHAT names it in the message.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "Waited $seconds s for $what in vain." >&2
      return 1
    fi
    sleep 0.2
  done
}
