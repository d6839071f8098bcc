#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder, and runs each for a while.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]   fuzz (default 60 s each, every target)
#   scripts/fuzz.sh --replay [target...]               run each target once over its corpus
#
# New inputs collect in <build>/corpus/<target>; the seeds in tests/fuzz/corpus/<target> stay
# as they are. A finding (crash, hang, sanitizer report) is written to
# <build>/findings/<target>/ and makes the script fail; add it to the seed corpus once fixed.
# Environment: TAVIMORA_FUZZ_BUILD_DIR (default build-fuzz), TAVIMORA_FUZZ_JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_TARGETS=(fuzz_case_table fuzz_case_file fuzz_fernet fuzz_presets fuzz_users
             fuzz_security_config fuzz_audit_log fuzz_ffmpeg_progress fuzz_drawing_document
             fuzz_skills_document)

seconds=60
replay=0
if [ "${1:-}" = "--replay" ]; then
  replay=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${ALL_TARGETS[@]}")

# clang and libFuzzer come from Debian; installed here only when missing.
missing=()
for pkg in clang-14 libfuzzer-14-dev libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi

BUILD_DIR="${TAVIMORA_FUZZ_BUILD_DIR:-build-fuzz}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="-Wno-unknown-warning-option" \
  -DTVM_FUZZ=ON -DTAVIMORA_BUILD_TESTS=OFF -DTAVIMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --target "${targets[@]}" ${TAVIMORA_FUZZ_JOBS:+-j "$TAVIMORA_FUZZ_JOBS"}

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
summary=()
for target in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/$target"
  work="$BUILD_DIR/corpus/$target"
  findings="$BUILD_DIR/findings/$target"
  mkdir -p "$work" "$findings"
  log="$BUILD_DIR/findings/$target.log"
  if [ "$replay" -eq 1 ]; then
    args=(-runs=0 -print_final_stats=1 "$seeds")
  else
    # Standard output is closed: some readers print a line for every damaged file.
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
          -print_final_stats=1 "$work" "$seeds")
  fi
  echo "== $target"
  if "$BUILD_DIR/tests/fuzz/$target" -artifact_prefix="$findings/" "${args[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    summary+=("$target: ${runs:-?} executions, no finding")
  else
    status=1
    summary+=("$target: FINDING, see $log and $findings/")
    tail -40 "$log"
  fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
