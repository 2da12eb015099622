#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan
# (or $ASAN_BUILD_DIR) and runs the whole test suite there. The first report of either
# sanitizer ends the test program that made it, so the test fails; leaks count too.
# Optimised lightly (-O1, line tables only): fast enough for the real-server tests, stack
# traces with file and line. Built with clang: g++ narrows some arithmetic whose result is
# truncated before its sanitizer sees it, and hides signed overflows that clang reports.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ASAN_BUILD_DIR:-build-asan}
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

CXX=${ASAN_CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DSKIFFER_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

supp=$(realpath scripts/sanitizers)
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
