#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite offscreen.
# Extra arguments go to CMake (e.g. -DKESTRANE_SANITIZE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
# The manager's build folder too (scripts/run-manager.sh).
build=${BUILD_DIR:-build/dev}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
