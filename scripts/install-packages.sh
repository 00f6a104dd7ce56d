#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the demo need,
# when they are missing.
set -euo pipefail
packages=(g++ cmake ninja-build qt6-base-dev qt6-base-dev-tools qt6-httpserver-dev
          qt6-websockets-dev libgl-dev xvfb xauth clang python3 fonts-dejavu-core
          fonts-dejavu-extra fonts-wine exfatprogs exfat-fuse)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
