#!/usr/bin/env bash
# The CLAP module as a real host's scanner sees it: Qtractor's plug-in scanner opens it through
# clap_entry, creates the plug-in and reads its descriptor, audio ports, parameters, state and
# window support. Its report line is
#   CLAP|name|audio in:out|MIDI in:out|parameters in:out|hints|file|index|id
# Skipped (exit 77) where Qtractor is not installed.
set -euo pipefail

module="$1"
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan

if [ ! -x "$scanner" ]; then
    echo "SKIP: $scanner not found (install qtractor)"
    exit 77
fi

# No display: a scan must never need one.
report="$(echo "CLAP:$module" | env -u DISPLAY timeout 60 "$scanner" 2>&1)"
echo "$report"

line="$(grep '^CLAP|' <<<"$report" | head -1)"
IFS='|' read -r format name audio midi parameters hints file index _ <<<"$line"

fail() {
    echo "FAIL: $1"
    exit 1
}

[ "$name" = "Vorn Lo-Fi Convolution Reverb Free Demo" ] || fail "name is \"$name\""
[ "$audio" = "2:2" ] || fail "audio ports are $audio, not 2:2"
[ "$midi" = "0:0" ] || fail "MIDI ports are $midi, not 0:0"
[ "$parameters" = "11:0" ] || fail "parameters are $parameters, not 11:0"
for hint in GUI EXT RT; do
    [[ ",$hints," == *",$hint,"* ]] || fail "hints \"$hints\" lack $hint (GUI: a window; EXT: a state; RT: real time)"
done
[ "$file" = "$module" ] || fail "file is $file"
[ "$index" = "0" ] || fail "index is $index"
echo "PASS: the scanner lists the plug-in with its ports, eleven parameters, state and window"
