#!/usr/bin/env bash
# Builds the plug-in, the Windows deliverables and every test, then runs the whole suite (the
# Windows modules under wine, and the release packages made from both builds, among it), then
# the host stress test and the unit tests again under the sanitizers (tests/sanitizers/run.sh;
# set VORN_SKIP_SANITIZERS=1 to leave that part out).
#
#   ./test.sh --quick   the Linux build and its unit and host tests only: no Windows build,
#                       no wine, no packages, no sanitizers
set -euo pipefail
cd "$(dirname "$0")"

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

if [ "$quick" = 1 ]; then
    tools/setup.sh linux test
else
    tools/setup.sh linux windows test package
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"

if [ "$quick" = 1 ]; then
    ctest --test-dir build --output-on-failure -j"$(nproc)" -LE windows
    exit 0
fi

tools/windows/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"

if [ "${VORN_SKIP_SANITIZERS:-0}" != 1 ]; then
    tests/sanitizers/run.sh
fi
