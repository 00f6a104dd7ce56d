#!/usr/bin/env bash
# Installs what is missing, builds and starts the manager.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
build=${BUILD_DIR:-build/manager}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_TESTS=OFF
cmake --build "$build"
exec "$build/app/KestraneLumoManager" "$@"
