#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (no display needed).
#   --sanitize  the same with AddressSanitizer and UndefinedBehaviorSanitizer, in its own build
#               folder (build-sanitize, or TAVIMORA_SANITIZE_BUILD_DIR); build/ is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
  export TAVIMORA_BUILD_DIR="${TAVIMORA_SANITIZE_BUILD_DIR:-build-sanitize}"
  cmake_args=(-DTVM_SANITIZE=ON)
  # Every report fails the test that caused it; leaks inside the libraries below us are
  # suppressed in tests/sanitize/lsan.supp, each with its reason.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0"
fi
bash scripts/install-deps.sh
bash scripts/build.sh "${cmake_args[@]}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${TAVIMORA_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" --timeout 600
