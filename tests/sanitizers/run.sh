#!/usr/bin/env bash
# Builds the tests with GCC's sanitizers and runs them: ASan+UBSan in build-asan, on the host
# stress test, the unit tests and the engine's tests (the plug-in built once); then TSan in
# build-tsan, on the engine's threads test, which links no more of the framework than the
# engine needs, so the plug-in is not built a second time. test.sh calls this after the ordinary
# suite; VORN_STRESS_SECONDS sets how long each stress run lasts (5 s by default here).
# Every run goes ahead even when an earlier one fails, so one CI pass shows all findings.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs="$(nproc)"
export VORN_STRESS_SECONDS="${VORN_STRESS_SECONDS:-5}"
failed=()
started=$SECONDS

# Release keeps the runs short, and the framework's own sources at -O1 its build (half the
# time at -O3); -g1 still gives reports file and line.
build() {
    local folder="$1" sanitizers="$2"
    shift 2
    local flags="-fsanitize=$sanitizers -fno-omit-frame-pointer -g1"
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DVORN_FRAMEWORK_COMPILE_OPTIONS=-O1 \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers" \
        -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=$sanitizers" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitizers"
    cmake --build "$folder" -j"$jobs" --target "$@"
}

run() {
    local name="$1"
    shift
    echo "== $name"
    if ! "$@"; then
        failed+=("$name")
    fi
}

# A test program split into one shard per core (ctest runs each test alone, so none depends on
# another's run), each shard's report printed whole once all have finished.
run_sharded() {
    local name="$1"
    shift
    echo "== $name ($jobs shards)"
    local logs pids=() status=0
    logs="$(mktemp -d)"

    for ((shard = 0; shard < jobs; shard++)); do
        GTEST_TOTAL_SHARDS="$jobs" GTEST_SHARD_INDEX="$shard" "$@" >"$logs/$shard" 2>&1 &
        pids+=("$!")
    done

    for ((shard = 0; shard < jobs; shard++)); do
        wait "${pids[$shard]}" || status=1
        cat "$logs/$shard"
    done

    rm -rf "$logs"
    [ "$status" = 0 ] || failed+=("$name")
}

asan=(env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
# TSan slows every thread several times over, preparations most: its stress runs last three
# times as long, so that each still plays well past its preparations.
tsan=(env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 VORN_STRESS_SECONDS="$((VORN_STRESS_SECONDS * 3))")

# The tests labelled slow (tests/SlowTests.cmake) sweep the same code over every space and
# rate; under the sanitizers they would add minutes and no path the others do not take.
slow="$(grep -oE '^ +[A-Za-z]+\.[A-Za-z0-9]+$' tests/SlowTests.cmake | tr -d ' ' | paste -sd: -)"

build build-asan address,undefined VornStress VornTests VornEngineTests
run "VornStress under ASan+UBSan" "${asan[@]}" build-asan/tests/VornStress
run_sharded "VornTests under ASan+UBSan" "${asan[@]}" build-asan/tests/VornTests --gtest_filter="-$slow"
run_sharded "VornEngineTests under ASan+UBSan" "${asan[@]}" build-asan/tests/VornEngineTests --gtest_filter="-$slow"

# Only the engine's threads test runs more than one thread: the rest would give TSan nothing
# to find and take minutes at its pace.
build build-tsan thread VornEngineTests
run "EngineThreads and DesiredSpace under TSan" "${tsan[@]}" build-tsan/tests/VornEngineTests --gtest_filter="EngineThreads.*:DesiredSpace.*"

echo "== sanitizer builds and runs took $((SECONDS - started)) s"

if [ ${#failed[@]} -gt 0 ]; then
    printf 'failed: %s\n' "${failed[@]}"
    exit 1
fi
