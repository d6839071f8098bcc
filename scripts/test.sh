#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (no display needed).
# Where clang-14, libFuzzer and clang's sanitizer runtimes are installed (install-deps.sh installs
# them), it then also runs every fuzz target once over its seed corpus (scripts/fuzz.sh --replay,
# build folder build-fuzz), so that an input that once crashed a reader stays fixed; without them
# it says that this step is skipped.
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
status=0
ctest --test-dir "${TAVIMORA_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" --timeout 600 ||
  status=$?

have_libfuzzer=1
for pkg in clang-14 libfuzzer-14-dev libclang-rt-14-dev; do
  [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" = "install ok installed" ] ||
    have_libfuzzer=0
done
if [ "$have_libfuzzer" -eq 1 ]; then
  echo "Replaying the fuzz corpora (build-fuzz)"
  TAVIMORA_FUZZ_JOBS="${TAVIMORA_FUZZ_JOBS:-$(nproc)}" bash scripts/fuzz.sh --replay || status=1
else
  echo "Fuzz corpus replay skipped: clang-14, libfuzzer-14-dev or libclang-rt-14-dev is missing."
fi
exit "$status"
