#!/usr/bin/env bash
# Configures and builds into ./build (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
# The configure step keeps its progress lines to itself when it works; its warnings and
# errors always show, and on failure the whole of its output does.
configure_log=$(mktemp)
trap 'rm -f "$configure_log"' EXIT
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$configure_log"; then
  cat "$configure_log" >&2
  echo "build.sh: configuring failed (output above)." >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"
