#!/usr/bin/env bash
# Builds the plug-in, the Windows deliverables and every test, then runs the whole suite (the
# Windows modules under wine, and the release packages made from both builds, among it), then
# the host stress test and the unit tests again under the sanitizers (tests/sanitizers/run.sh;
# set VORN_SKIP_SANITIZERS=1 to leave that part out).
set -euo pipefail
cd "$(dirname "$0")"

tools/setup.sh linux windows test package
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
tools/windows/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"

if [ "${VORN_SKIP_SANITIZERS:-0}" != 1 ]; then
    tests/sanitizers/run.sh
fi
