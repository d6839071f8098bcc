#!/usr/bin/env bash
# Installs the Debian 12 packages Tavimora needs to build, run and test.
# Idempotent: installs only what is missing, and runs "apt-get update" only then.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git file
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  nlohmann-json3-dev libssl-dev libcrypt-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg xvfb xauth zip unzip
  # pdftotext, pdfinfo and pdftoppm read back the case report the tests write.
  poppler-utils
  python3-bcrypt python3-cryptography python3-numpy python3-pandas
  fonts-dejavu-core fonts-noto-color-emoji fonts-droid-fallback
  # clang, libFuzzer and clang's sanitizer runtimes build the fuzz targets that the test command
  # replays over their corpora.
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root, or install sudo." >&2
    exit 1
  fi
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
