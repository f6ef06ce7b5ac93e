#!/usr/bin/env bash
# Builds the plug-in from a fresh clone and installs the VST3 bundle into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")"

tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Vorn_VST3 -j"$(nproc)"

bundle="build/Vorn_artefacts/Release/VST3/Vorn Lo-Fi Convolution Reverb Free Demo.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/$(basename "$bundle")"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/$(basename "$bundle")"
