#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then builds, installs and tries
# the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build=${BUILD_DIR:-build}
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
bash scripts/test-package.sh
