#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables into build-win: the VST3 bundle, the AAX and CLAP modules,
# and the probe hosts and image check that the wine test runs. The libraries Debian has no Windows build of
# are made once by build-deps.sh and kept in the user's cache (VORN_WINDOWS_LIBRARIES names
# another place).
set -euo pipefail
cd "$(dirname "$0")/../.."

libraries="${VORN_WINDOWS_LIBRARIES:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn/windows-libraries}"
tools/windows/build-deps.sh "$libraries"

cmake -S . -B build-win -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
    -DVORN_WINDOWS_LIBRARIES="$libraries"
cmake --build build-win -j"$(nproc)" --target Vorn_VST3 Vorn_AAX Vorn_CLAP VornProbeHost VornClapProbeHost VornImageDecodeCheck

echo "Windows deliverables:"
echo "  VST3  $PWD/build-win/Vorn_artefacts/Release/VST3/Vorn Lo-Fi Convolution Reverb Free Demo.vst3"
echo "  AAX   $PWD/build-win/Vorn_artefacts/Release/AAX/Vorn Lo-Fi Convolution Reverb Free Demo.aaxplugin"
echo "  CLAP  $PWD/build-win/Vorn_artefacts/Release/CLAP/Vorn Lo-Fi Convolution Reverb Free Demo.clap"
