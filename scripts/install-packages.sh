#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the demo need
# (or those named as arguments), when they are missing: as root, or through
# sudo. Without either, names the missing ones and the command that root can
# run, and stops.
set -euo pipefail
packages=(g++ cmake ninja-build qt6-base-dev qt6-base-dev-tools qt6-httpserver-dev
          qt6-websockets-dev libgl-dev xvfb xauth clang python3 fonts-dejavu-core
          fonts-dejavu-extra fonts-wine exfatprogs exfat-fuse)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
        {
            echo "Missing Debian packages: ${missing[*]}"
            echo "This user is not root and there is no sudo. Ask root to run:"
            echo "    apt-get update && apt-get install -y ${missing[*]}"
            echo "then start this script again."
        } >&2
        exit 1
    fi
    as_root=(sudo)
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
