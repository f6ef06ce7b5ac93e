#!/usr/bin/env bash
# The standalone application, under a virtual X server: it offers JACK among its audio device
# types, says so when there is no audio device at all, and quits on SIGTERM or SIGINT as it
# does from its window: exit status 0, and its settings (the plug-in's state) saved. And it
# follows a desktop's GDK_SCALE.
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

# A session that asks for twice the size with GDK_SCALE (which the framework does not read)
# gets the window at twice the size it has without it.
window_width() {
    xvfb-run -a -s "-screen 0 2400x1800x24" bash -c '
        env GDK_SCALE="$2" "$1" > /dev/null 2>&1 &
        pid=$!
        for _ in $(seq 40); do
            sleep 0.25
            size="$(xwininfo -root -tree | grep "\"Vorn Lo-Fi Convolution Reverb Free Demo\": (" | grep -o "[0-9]*x[0-9]*+" | head -1)"
            [ -n "$size" ] && break
        done
        kill "$pid"
        wait "$pid" || true
        echo "${size%%x*}"
    ' check "$app" "$1"
}
plain="$(window_width 1)"
doubled="$(window_width 2)"
[ -n "$plain" ] && [ -n "$doubled" ] || fail "no window appeared (widths \"$plain\" and \"$doubled\")"
echo "check_standalone: window $plain wide, $doubled with GDK_SCALE=2"
[ "$doubled" -ge $((2 * plain - 4)) ] || fail "with GDK_SCALE=2 the window is $doubled pixels wide, at 1 it is $plain"
