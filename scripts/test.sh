#!/usr/bin/env bash
# Installs what is missing, builds, then builds, installs and tries the Debian package, then
# runs every test (the test summary is the last thing printed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build=${BUILD_DIR:-build}
bash scripts/test-package.sh
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
