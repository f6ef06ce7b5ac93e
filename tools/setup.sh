#!/usr/bin/env bash
# Installs the Debian packages that building, testing and regenerating the resources need.
# Safe to run again: only what is missing is installed.
set -euo pipefail

packages=(
    cmake g++ make pkg-config ccache
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libfftw3-dev
    python3-numpy python3-pil librsvg2-bin fonts-dejavu-core
    lv2-dev sordi lilv-utils xvfb xauth vorbis-tools
    libzita-convolver-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev dpkg-dev wine wine64
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
