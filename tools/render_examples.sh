#!/usr/bin/env bash
# Renders the built-in phrase through a few contrasting settings with the built plug-in and
# encodes them as short Ogg Vorbis files for the README (docs/audio/). Needs a built tree
# (./build.sh) and oggenc (Debian's vorbis-tools).
set -euo pipefail
cd "$(dirname "$0")/.."

vorn="build/tools/vorn/vorn"
out="docs/audio"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

render() {
    local name="$1"
    shift
    "$vorn" render -o "$work/$name.wav" "$@"
    oggenc --quiet --quality 2 --output "$out/$name.ogg" "$work/$name.wav"
}

render "dry phrase" --set reverb=0
render "glacier cathedral" --space "Glacier Cathedral" --set reverb=55
render "motel bathroom" --space "Motel Bathroom" --set reverb=50
render "tin can telephone" --space "Tin Can Telephone" --set reverb=80 --set preamp=8
render "airship hangar, lo-fi and flutter" --space "Airship Hangar" --set reverb=65 --set lofi=70 \
    --set flutter=45 --set noise=8 --set predelay=60
