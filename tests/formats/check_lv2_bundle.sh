#!/usr/bin/env bash
# The LV2 bundle as Linux hosts see it: lilv finds the plug-in under its URI with its name,
# stereo audio ports and eleven parameters, and the Turtle validates against the LV2 schemas
# except for constructs the framework's manifest generator writes (listed below).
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
grep -q "^Found [0-9]* errors among" <<<"$report"

# The framework puts doap:maintainer and doap:release on the plug-in, declares UI features as
# extension data, marks the "space" parameter as an enumeration and stores presets under an
# undeclared Program property. Anything else is ours and fails the check.
unexpected=$(grep "^error:" <<<"$report" \
    | grep -v -e "Subject not in domain <http://usefulinc.com/ns/doap#Project>" \
              -e "Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>" \
              -e "Object not in range <http://lv2plug.in/ns/lv2core#Feature>" \
              -e "Subject not in domain <http://lv2plug.in/ns/lv2core#Port>" \
              -e "Use of undefined property" \
              -e "has no label" || true)

if [ -n "$unexpected" ]; then
    echo "$report"
    exit 1
fi
