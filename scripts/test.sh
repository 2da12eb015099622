#!/usr/bin/env bash
# Installs what is missing, builds, then builds, installs and tries the Debian package, then
# runs every test, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (SKIP_SANITIZERS=1 leaves that out). Each test summary ends
# its part; the run fails when either suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build=${BUILD_DIR:-build}
bash scripts/test-package.sh
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer"
  bash scripts/test-sanitizers.sh
fi
