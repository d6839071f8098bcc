#!/usr/bin/env bash
# Builds the Debian package of Tavimora: build-package/tavimora_<version>_<arch>.deb.
# The build uses the flags of scripts/build.sh (RelWithDebInfo, Ninja) in its own folder
# (build-package, or TAVIMORA_PACKAGE_DIR), without tests and benchmarks, for the prefix /usr;
# the package carries stripped programs. Install it with: apt-get install ./tavimora_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake_args=(-DCMAKE_INSTALL_PREFIX=/usr -DTAVIMORA_BUILD_TESTS=OFF -DTAVIMORA_BUILD_BENCH=OFF)
if command -v ccache >/dev/null 2>&1; then
  cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
export TAVIMORA_BUILD_DIR="${TAVIMORA_PACKAGE_DIR:-build-package}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
bash scripts/build.sh "${cmake_args[@]}"

rm -f "$TAVIMORA_BUILD_DIR"/tavimora_*.deb
(cd "$TAVIMORA_BUILD_DIR" && cpack -G DEB)
deb=$(ls "$TAVIMORA_BUILD_DIR"/tavimora_*.deb)
dpkg-deb --field "$deb" Package Version Architecture Depends
echo "Built $deb"
