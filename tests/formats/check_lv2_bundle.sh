#!/usr/bin/env bash
# The LV2 bundle as Linux hosts see it: lilv finds the plug-in under its URI with its name,
# stereo audio ports and eleven parameters, and its Turtle validates against the LV2 schemas.
set -euo pipefail
bundle="$1"
uri="https://ostrel.audio/plugins/vorn-lofi-convolution-reverb"

info=$(LV2_PATH="$(dirname "$bundle")" lv2info "$uri")
grep -q "Name: *Vorn Lo-Fi Convolution Reverb Free Demo" <<<"$info"
[ "$(grep -c "lv2core#AudioPort" <<<"$info")" -eq 4 ]
[ "$(grep -c "a lv2:Parameter" "$bundle/dsp.ttl")" -eq 11 ]

schemas=()
while IFS= read -r -d '' file; do schemas+=("$file"); done < <(find /usr/lib/lv2 -name '*.ttl' -print0)
bundle_files=()
while IFS= read -r -d '' file; do bundle_files+=("$file"); done < <(find "$bundle" -name '*.ttl' -print0)

report=$(sord_validate "${schemas[@]}" "${bundle_files[@]}" 2>&1 || true)

if ! grep -q "^Found 0 errors among" <<<"$report"; then
    echo "$report"
    exit 1
fi
