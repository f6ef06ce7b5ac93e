#!/usr/bin/env bash
# The standalone application, under a virtual X server: it offers JACK among its audio device
# types, says so when there is no audio device at all, and quits on SIGTERM or SIGINT as it
# does from its window: exit status 0, and its settings (the plug-in's state) saved.
set -euo pipefail
app="$1"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
settings="$home/.config/Vorn Lo-Fi Convolution Reverb Free Demo.settings"

fail() { echo "check_standalone: $*" >&2; exit 1; }

devices="$(xvfb-run -a "$app" --list-audio-devices 2>/dev/null)"
grep -q '^JACK: ' <<<"$devices" || fail "JACK is not among the device types: $devices"

for signal in TERM INT; do
    rm -f "$settings"
    status=0
    xvfb-run -a bash -c '
        "$1" > /dev/null 2> "$3" &
        pid=$!
        sleep 4
        kill -0 "$pid"
        kill -"$2" "$pid"
        wait "$pid"
    ' check "$app" "$signal" "$home/stderr" || status=$?

    [ "$status" -eq 0 ] || fail "SIG$signal ended it with status $status"
    grep -q 'name="filterState"' "$settings" 2>/dev/null || fail "SIG$signal quit without saving the settings"

    # A machine with no device of any type is told so, with the way to pick one.
    if ! grep -qv ': no devices$' <<<"$devices"; then
        grep -q "no audio device was found.*Options > Audio/MIDI Settings" "$home/stderr" \
            || fail "nothing said that no audio device was found: $(cat "$home/stderr")"
    fi
done
