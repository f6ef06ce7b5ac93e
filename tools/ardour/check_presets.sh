#!/usr/bin/env bash
# Checks in a real DAW (Ardour 7, headless, through ardour7-lua) that it lists the factory
# presets by name: for the LV2 bundle (its presets.ttl) and for the VST3 bundle (its .vstpreset
# files, installed where VST3 hosts look for this plug-in's presets). Optional, by hand, not
# part of CI or test.sh.
#
#   tools/ardour/check_presets.sh [--vst3 BUNDLE.vst3] [--lv2 BUNDLE.lv2] [--keep]
#
# Needs: apt-get install -y ardour (Debian 12: Ardour 7.3). Without ardour7-lua it says so and
# exits 0. The bundles default to the Release artefacts in build/; they are copied to a scratch
# HOME, which Ardour's search paths, configuration and cache point at. For each format it
# prints how many of the table's presets Ardour lists. Exit status 1 when one is missing.
# Seen with Ardour 7.3 (Debian 12), headless: both formats list all of the table's presets.
# They are not loaded here: loading a VST3 preset never returns in ardour7-lua (Ardour's answer
# to the controller's restartComponent waits for a GUI thread, which ardour7-lua does not run),
# and the values it shows for LV2 properties stay 0 there. The tests load every preset through
# the modules themselves (FactoryPresets.*).
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
artefacts="$root/build/Vorn_artefacts/Release"
product="Vorn Lo-Fi Convolution Reverb Free Demo"
vst3="$artefacts/VST3/$product.vst3"
lv2="$artefacts/LV2/$product.lv2"
keep=0

while [ $# -gt 0 ]; do
    case "$1" in
        --vst3) vst3="$2"; shift 2 ;;
        --lv2) lv2="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--vst3 BUNDLE.vst3] [--lv2 BUNDLE.lv2] [--keep]" >&2; exit 2 ;;
    esac
done

if ! command -v ardour7-lua > /dev/null; then
    echo "ardour7-lua not found (apt-get install -y ardour): nothing checked"
    exit 0
fi

scratch="$(mktemp -d)"
[ "$keep" = 1 ] || trap 'rm -rf "$scratch"' EXIT
home="$scratch/home"
mkdir -p "$home/.vst3/presets/Ostrel" "$home/.lv2"
cp -a "$vst3" "$home/.vst3/" # -a: the scanner's cache entry must be newer than the module
cp -R "$vst3/Contents/Resources/Presets" "$home/.vst3/presets/Ostrel/$product"
cp -R "$lv2" "$home/.lv2/"

# Ardour finds VST3 plug-ins in its scan cache only; its scanner writes the entry.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
    /usr/lib/ardour7/ardour-vst3-scanner -f -q "$home/.vst3/$(basename "$vst3")" > "$scratch/vst3-scan.log" 2>&1 \
    || { echo "the VST3 scan failed:" >&2; cat "$scratch/vst3-scan.log" >&2; exit 1; }

names="$(tail -n +2 "$root/resources/presets/factory.csv" | cut -d, -f1)"
status=0

for format in LV2 VST3; do
    log="$scratch/$format.log"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        LV2_PATH="$home/.lv2" VST3_PATH="$home/.vst3" \
        timeout 300 ardour7-lua "$here/check_presets.lua" "$format" "$scratch/session-$format" <<<"$names" > "$log" 2>&1
    echo "$format: Ardour lists $(grep -c '^preset: ' "$log") of the table's $(wc -l <<<"$names") presets by name"
    [ "$(grep -c '^preset: ' "$log")" = "$(wc -l <<<"$names")" ] || status=1
done

[ "$keep" = 0 ] || echo "logs and sessions kept in $scratch"
exit "$status"
