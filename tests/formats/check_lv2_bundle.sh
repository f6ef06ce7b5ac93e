#!/usr/bin/env bash
# The LV2 bundle as Linux hosts see it: lilv finds the plug-in under its URI with its name, its
# class (a reverb), stereo audio ports, eleven parameters, and the one program ("Default") and
# every factory preset of resources/presets/factory.csv by name; the space's
# thirty scale points carry the values 0 to 29 of its range, in space order; and its Turtle
# validates against the schemas LV2 itself ships; it states its licence and carries the
# licence text.
set -euo pipefail
bundle="$(cd "$1" && pwd)"
uri="https://ostrel.audio/plugins/vorn-lofi-convolution-reverb"

fail() {
    echo "$bundle: $*" >&2
    exit 1
}

# Hosts look in the system's LV2 folder too, where the classes are described.
info=$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri")
grep -q "Name: *Vorn Lo-Fi Convolution Reverb Free Demo" <<<"$info" || fail "lilv does not find the plug-in by name"
grep -q "Class: *Reverb Plugin$" <<<"$info" || fail "the plug-in's class is not Reverb Plugin: $(grep 'Class:' <<<"$info" | head -n1)"
[ "$(grep -c "lv2core#AudioPort" <<<"$info")" -eq 4 ] || fail "not two audio inputs and two outputs"
[ "$(grep -c "a lv2:Parameter" "$bundle/dsp.ttl")" -eq 11 ] || fail "not eleven parameters"

presets=$(sed -n '/^\tPresets:/,/^$/p' <<<"$info" | sed '1d;/^$/d;s/^[[:space:]]*//' | sort)
table="$(dirname "$0")/../../resources/presets/factory.csv"
expected=$( (echo Default; tail -n +2 "$table" | cut -d, -f1) | sort)
[ "$presets" = "$expected" ] \
    || fail "the presets lilv lists are not Default and the factory table's: $(diff <(echo "$expected") <(echo "$presets") | grep '^[<>]' | head -3 | tr '\n' ' ')"

# The space's scale points as "value<TAB>label", in the order the values run.
points=$(sordi -i turtle -o ntriples "$bundle/dsp.ttl" 2>/dev/null | awk -v space="<$uri:space>" '
    $1 == space && $2 == "<http://lv2plug.in/ns/lv2core#scalePoint>" { isPoint[$3] = 1; order[++count] = $3 }
    $2 == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>" { split($3, parts, "\""); value[$1] = parts[2] }
    $2 == "<http://www.w3.org/2000/01/rdf-schema#label>" { split($0, parts, "\""); label[$1] = parts[2] }
    END { for (i = 1; i <= count; ++i) print value[order[i]] "\t" label[order[i]] }' | sort -n)

[ "$(cut -f1 <<<"$points" | tr '\n' ' ')" = "$(seq -s ' ' 0 29) " ] \
    || fail "the space's scale points are not valued 0 to 29: $(cut -f1 <<<"$points" | tr '\n' ' ')"
grep -qx $'0\tShallow Cave' <<<"$points" && grep -qx $'3\tAirship Hangar' <<<"$points" \
    && grep -qx $'29\tMatchbox Chamber' <<<"$points" || fail "the scale points' names are not in space order"

# The plug-in states its licence, and the bundle carries the licence's text and the notices.
triples=$(sordi -i turtle -o ntriples "$bundle/dsp.ttl" 2>/dev/null)
grep -qF "<$uri> <http://usefulinc.com/ns/doap#license> <http://spdx.org/licenses/GPL-3.0-only>" <<<"$triples" \
    || fail "the plug-in has no doap:license of GPL-3.0"
grep -q "GNU GENERAL PUBLIC LICENSE" "$bundle/LICENSE" && [ -s "$bundle/THIRD-PARTY.md" ] \
    || fail "the bundle lacks LICENSE or THIRD-PARTY.md"

# The schemas are the bundles of the package that holds LV2's core vocabulary: other plug-ins a
# user has installed beside them are no part of the check, faults and all.
schema_package=$(dpkg -S /usr/lib/lv2/core.lv2/manifest.ttl | cut -d: -f1)
schemas=()
while IFS= read -r file; do schemas+=("$file"); done < <(dpkg -L "$schema_package" | grep '^/usr/lib/lv2/.*\.ttl$')
bundle_files=()
while IFS= read -r -d '' file; do bundle_files+=("$file"); done < <(find "$bundle" -name '*.ttl' -print0)

report=$(sord_validate "${schemas[@]}" "${bundle_files[@]}" 2>&1 || true)

if ! grep -q "^Found 0 errors among" <<<"$report"; then
    echo "$report"
    exit 1
fi
