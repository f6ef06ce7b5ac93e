#!/usr/bin/env bash
# Checks a built VST3 bundle with the two validators plug-in developers run: Steinberg's VST3
# validator (validator -e) and pluginval at strictness 10 under a virtual X server.
#
#   tools/run_validators.sh [--validators DIR] BUNDLE.vst3
#   tools/run_validators.sh [--validators DIR] --wine 'C:\path\to\BUNDLE.vst3'
#
# --wine runs the Windows validator (validator.exe) under wine, in the WINEPREFIX of the
# environment, on a bundle given by its Windows path; pluginval has no Windows build here.
# DIR holds the prebuilt validator and pluginval (default: $VORN_VALIDATORS, else
# ../shared/validators beside the checkout). Of the validator's findings exactly two are
# expected, each allowed by name because it follows from what hosts must see of this plug-in:
#   - "Programlist 000->Program 000: has no name!!!": the single program has an empty name;
#   - "Expect Old CID here": the compatibility class replaces no earlier class ("Old": []).
# Any other finding fails, and pluginval must report SUCCESS. Exit status 0 when both pass.
# The validator's "Process Format" test also prints two ERROR lines, for setupProcessing at
# 1234.568 Hz and 1234567.8 Hz, and succeeds: the plug-in refuses rates outside 8 kHz to
# 768 kHz on purpose.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
validators="${VORN_VALIDATORS:-$root/../shared/validators}"

if [ "${1:-}" = "--validators" ]; then
    validators="$2"
    shift 2
fi

wine=0
if [ "${1:-}" = "--wine" ]; then
    wine=1
    shift
fi

if [ $# -ne 1 ] || { [ "$wine" = 0 ] && [ ! -d "$1" ]; }; then
    echo "usage: $0 [--validators DIR] BUNDLE.vst3 | [--validators DIR] --wine 'C:\\...\\BUNDLE.vst3'" >&2
    exit 2
fi

log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT
failed=0

if [ "$wine" = 1 ]; then
    bundle="$1"
    echo "== wine validator.exe -e $bundle"
    WINEDEBUG=-all wine "$validators/validator.exe" -e "$bundle" 2>&1 | tr -d '\r' > "$log/validator.txt" || true
else
    bundle="$(cd "$1" && pwd)"
    echo "== validator -e $bundle"
    "$validators/validator" -e "$bundle" > "$log/validator.txt" 2>&1 || true
fi

# Each test prints "[Name]", its messages, then "[Succeeded]" or "[XXXXXXX Failed]"; the
# compatibility check reports outside any test. A finding is a failed test with its ERROR
# lines, or such a loose report.
findings="$(awk '
    /^\[.*\]$/ && !/^\[Succeeded\]$/ && !/Failed\]$/ { test = substr($0, 2, length($0) - 2); errors = ""; next }
    /^ERROR: / { errors = errors (errors == "" ? "" : " | ") substr($0, 8); next }
    /Failed\]$/ { print test ": " (errors == "" ? "(no message)" : errors); errors = ""; next }
    /^Expect Old CID here$/ { print "compatibility: " $0 }
' "$log/validator.txt")"

result="$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log/validator.txt" || true)"

if [ -z "$result" ]; then
    cat "$log/validator.txt"
    echo "validator: no result line; it did not finish" >&2
    failed=1
else
    failures="$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$result")"
    allowed="$(grep -cE '^(Scan Programs: Programlist [0-9]+->Program [0-9]+: has no name!!!|compatibility: Expect Old CID here)$' <<<"$findings" || true)"
    others="$(grep -vE '^(Scan Programs: Programlist [0-9]+->Program [0-9]+: has no name!!!|compatibility: Expect Old CID here)$' <<<"$findings" || true)"
    echo "$result ($allowed expected)"

    if [ -n "$others" ] || [ "$failures" -gt "$allowed" ]; then
        echo "validator: findings beyond the two expected ones:" >&2
        echo "${others:-(a failure this script could not attribute; see the log below)}" >&2
        [ -n "$others" ] || cat "$log/validator.txt" >&2
        failed=1
    fi
fi

if [ "$wine" = 1 ]; then
    exit "$failed"
fi

echo "== pluginval --strictness-level 10 $bundle"
status=0
xvfb-run -a "$validators/pluginval" --strictness-level 10 --validate "$bundle" > "$log/pluginval.txt" 2>&1 || status=$?

if [ "$status" -ne 0 ] || ! grep -q '^SUCCESS' "$log/pluginval.txt"; then
    cat "$log/pluginval.txt"
    echo "pluginval: FAILURE (exit status $status)" >&2
    failed=1
else
    echo "SUCCESS"
fi

exit "$failed"
