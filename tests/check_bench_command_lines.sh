#!/usr/bin/env bash
# Every benchmark answers --help with its usage and exit status 0, and refuses an option it
# does not take or an --only it does not offer with status 2, before measuring anything.
set -uo pipefail
fail() { echo "check_bench_command_lines: $*" >&2; exit 1; }

for bench in "$@"; do
    name="$(basename "$bench")"
    help="$(timeout 10 "$bench" --help 2>&1)"; status=$?
    [ "$status" -eq 0 ] || fail "$name --help exited $status"
    grep -q "^usage: $name" <<<"$help" || fail "$name --help printed: $help"

    for arguments in "--only bogus" "--bogus 1" "--seconds"; do
        # shellcheck disable=SC2086
        output="$(timeout 10 "$bench" $arguments 2>&1)"; status=$?
        [ "$status" -eq 2 ] || fail "$name $arguments exited $status: $output"
    done
done
echo "PASS: $# benchmarks answer --help and refuse what they do not take"
