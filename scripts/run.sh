#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavimora.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec "${TAVIMORA_BUILD_DIR:-build}/src/app/tavimora" "$@"
