#!/usr/bin/env bash
# Checks in a real DAW (Ardour 7, headless, through its Lua interpreter ardour7-lua) that
# automation of "space" lands at its sample. Optional, by hand, not part of CI or test.sh.
#
#   tools/ardour/check_automation.sh [--vst3 BUNDLE.vst3] [--lv2 BUNDLE.lv2]
#                                    [--formats "VST3 LV2"] [--blocks "256 1024"]
#                                    [--attempts N] [--keep]
#
# Needs: apt-get install -y ardour (Debian 12: Ardour 7.3, which brings ardour7-lua), python3.
# Without ardour7-lua it prints a message and exits 0. The bundles default to the Release
# artefacts in build/; they are copied to a scratch folder, which Ardour's plug-in search
# paths (VST3_PATH, LV2_PATH) and its configuration and cache folders (XDG_CONFIG_HOME,
# XDG_CACHE_HOME) point at, so the user's own Ardour setup is neither read nor changed. No
# sound card is used: the engine is Ardour's "None (Dummy)" backend at 48 kHz, with its
# buffer size set to each block size given (the export then runs in freewheel at that size).
#
# For each format and block size, one ardour7-lua run (check_automation.lua) makes a scratch
# session with one stereo track holding 5 s of clicks over quiet noise (rendered by the Lua
# processor in check_automation_source.lua and bounced to a region), and exports the session
# range twice to 32-bit float WAV, each through a fresh instance of the plug-in on the track
# with Reverb at 100 % (wet only):
#   plain      Space 1 throughout;
#   automated  Space automated in Play mode as a step from 1 to 17 at sample 96000 (2.0 s),
#              the points 95999 -> 1 and 96000 -> 17 (VST3 normalised: 1/29 and 17/29).
# It then prints one table, a row per format and block size:
#   engine     the block size the dummy backend reports it runs at;
#   pre max    the largest |automated - plain| over the samples before 2.0 s (two instances
#              of the plug-in, so rounding differences of ~1e-7 and below are expected);
#   onset      the first sample at or after 96000 where |difference| > 1e-7, as samples after
#              96000 (0 = the step's own sample);
#   > 1e-3     the first sample at or after 96000 where |difference| > 1e-3, in samples and
#              milliseconds after 2.0 s (the new space clearly in force);
#   tries      ardour7-lua runs needed, then notes. A run is tried again (up to --attempts,
#              default 6) when an export is missing or short, or when an export is not wet
#              only in its first 10 ms: the values the host set (Reverb 100 %) did not reach
#              that instance ("values-lost-plain" / "-automated"). A run that exits non-zero
#              after writing both exports is measured, and noted. Exit status 1 when a row has
#              no figures.
# Seen with Ardour 7.3 (Debian 12):
# - Builds before the LV2 cycle read control sequences stamped in atom:frameTime ignored
#   every value Ardour set through them (the output was that of the defaults). Should that
#   come back, the tries after one that lost values first make an instance and leave it on
#   the track deactivated ("measured with warm-up"). The VST3 build always took them.
# - ardour7-lua itself now and then ends in glibc's heap checks (free(): invalid size, double
#   free, munmap_chunk) or a segmentation fault, also with no plug-in in the session; after
#   both exports that costs nothing, before them the try is repeated.
# - Ardour passes an LV2 property's new value as a patch:Set on the last frame of the block
#   (or of the part of a block it splits off at an automation point), so at LV2 the change
#   lands later than at VST3 by about that part's length less one; a VST3 parameter change
#   comes at the part's first sample.
# How to read a row: 96000 is a block start at 256 but 768 samples into a block at 1024, so
# the same figures at both sizes mean the step takes effect at the same sample whatever the
# block size.
# Every run's log, session and exports stay in the scratch folder with --keep.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
artefacts="$root/build/Vorn_artefacts/Release"
vst3="$artefacts/VST3/Vorn Lo-Fi Convolution Reverb Free Demo.vst3"
lv2="$artefacts/LV2/Vorn Lo-Fi Convolution Reverb Free Demo.lv2"
formats="VST3 LV2"
blocks="256 1024"
attempts=6
keep=0

while [ $# -gt 0 ]; do
    case "$1" in
        --vst3) vst3="$2"; shift 2 ;;
        --lv2) lv2="$2"; shift 2 ;;
        --formats) formats="$2"; shift 2 ;;
        --blocks) blocks="$2"; shift 2 ;;
        --attempts) attempts="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done

if ! command -v ardour7-lua > /dev/null 2>&1; then
    echo "check_automation: ardour7-lua is not installed (apt-get install -y ardour); skipped."
    exit 0
fi

scanner=/usr/lib/ardour7/ardour-vst3-scanner
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vorn-ardour-check.XXXXXX")"
if [ "$keep" = 1 ]; then
    echo "scratch folder (kept): $scratch"
else
    trap 'rm -rf "$scratch"' EXIT
fi

export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export VST3_PATH="$scratch/plugins/vst3" LV2_PATH="$scratch/plugins/lv2"
mkdir -p "$VST3_PATH" "$LV2_PATH" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
cp "$here/check_automation_source.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

for format in $formats; do
    case "$format" in
        VST3)
            [ -d "$vst3" ] || { echo "no VST3 bundle at $vst3" >&2; exit 2; }
            cp -a "$vst3" "$VST3_PATH/" # -a: the scanner's cache entry must be newer than the module
            # Ardour finds VST3 plug-ins in its scan cache only; its scanner writes the entry.
            LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -q "$VST3_PATH/$(basename "$vst3")" \
                > "$scratch/vst3-scan.log" 2>&1 || { echo "the VST3 scan failed:" >&2; cat "$scratch/vst3-scan.log" >&2; exit 1; } ;;
        LV2)
            [ -d "$lv2" ] || { echo "no LV2 bundle at $lv2" >&2; exit 2; }
            cp -a "$lv2" "$LV2_PATH/" ;;
        *) echo "unknown format $format" >&2; exit 2 ;;
    esac
done

# 32-bit float WAV at the session rate, without a bext chunk; check_automation.lua names the
# preset by its id.
cat > "$XDG_CONFIG_HOME/ardour7/export/vorn-check-float.format" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Vorn check 32-bit float WAV" id="5d0c2a8e-8d55-4c1b-9d0e-7a3f4c2b1e01" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
EOF
cat > "$XDG_CONFIG_HOME/ardour7/export/vorn-check-float.preset" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5d0c2a8e-8d55-4c1b-9d0e-7a3f4c2b1e02" name="Vorn check float">
  <ExportFormat id="5d0c2a8e-8d55-4c1b-9d0e-7a3f4c2b1e01"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

# Compares plain.wav and automated.wav in a folder; prints "ok PRE ONSET FIRST" or
# "bad REASON". Reads 32-bit float WAV with the standard library only.
compare() {
    python3 - "$1" << 'EOF'
import os, struct, sys

def read(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", data[pos + 32:pos + 34])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or body is None or fmt[0] != 3 or fmt[3] != 32:
        raise ValueError("not 32-bit float WAV: %r" % (fmt,))
    return fmt[1], fmt[2], struct.unpack("<%df" % (len(body) // 4), body)

folder = sys.argv[1]
try:
    channels, rate, plain = read(os.path.join(folder, "plain.wav"))
    _, _, automated = read(os.path.join(folder, "automated.wav"))
except (OSError, ValueError) as error:
    print("bad export-missing")
    sys.exit(0)

step = 2 * rate
frames = min(len(plain), len(automated)) // channels
# Reverb at 100 % is wet only: nothing comes out before the pre-delay (20 ms), so the input's
# click at sample 0 must not be in the first 10 ms of either export.
if frames <= step:
    print("bad export-short")
    sys.exit(0)
for name, samples in (("plain", plain), ("automated", automated)):
    if max(abs(v) for v in samples[:channels * rate // 100]) > 0.01:
        print("bad values-lost-" + name)
        sys.exit(0)

def difference(frame):
    return max(abs(plain[frame * channels + c] - automated[frame * channels + c]) for c in range(channels))

pre = max(difference(f) for f in range(step))
onset = next((f - step for f in range(step, frames) if difference(f) > 1e-7), None)
first = next((f - step for f in range(step, frames) if difference(f) > 1e-3), None)
if first is None:
    print("bad no-change")
else:
    print("ok %.3g %s %d %.3f" % (pre, onset, first, 1000.0 * first / rate))
EOF
}

rows=()
for format in $formats; do
    for block in $blocks; do
        result="bad not-run"
        engine="?"
        notes=""
        try=0
        while [ "$try" -lt "$attempts" ]; do
            try=$((try + 1))
            run="$scratch/runs/$format-$block-$try"
            mkdir -p "$run/out"
            # LV2: after a try whose instances lost the host's values, later tries make one
            # instance first and leave it deactivated (see the notes at the top).
            mode=""
            case "$format:$notes" in LV2:*values-lost*) mode=warm-up ;; esac
            echo "== $format, block $block, try $try: ardour7-lua check_automation.lua $format $block ${mode:+($mode)}" >&2
            timeout 600 ardour7-lua "$here/check_automation.lua" "$format" "$block" "$run/session" "$run/out" $mode > "$run/log" 2>&1
            status=$?
            engine="$(sed -n 's/^engine: .*block \([0-9]*\)$/\1/p' "$run/log" | head -n 1)"
            result="$(compare "$run/out")"
            echo "   exit status $status; $result" >&2
            case "$result" in
                ok*) [ "$status" = 0 ] || notes="$notes${notes:+, }exit $status after both exports"
                     [ -n "$mode" ] && notes="$notes${notes:+, }measured with $mode"
                     break ;;
                *) notes="$notes${notes:+, }try $try: ${result#bad }$([ "$status" = 0 ] || echo " (exit $status)")" ;;
            esac
        done
        rows+=("$format|$block|${engine:-?}|$try|$result|$notes")
    done
done

echo
printf '%-6s %6s %7s %10s %7s %16s %6s  %s\n' format block engine "pre max" onset "> 1e-3" tries note
for row in "${rows[@]}"; do
    IFS='|' read -r format block engine try result notes <<< "$row"
    set -- $result
    if [ "$1" = ok ]; then
        printf '%-6s %6s %7s %10s %7s %16s %6s  %s\n' "$format" "$block" "$engine" "$2" "$3" "$4 ($5 ms)" "$try" "$notes"
    else
        printf '%-6s %6s %7s %10s %7s %16s %6s  %s\n' "$format" "$block" "$engine" - - - "$try" "failed: $notes"
    fi
done
failed=0
for row in "${rows[@]}"; do case "$row" in *"|bad "*) failed=1 ;; esac; done
echo
echo "pre max: largest |automated - plain| before 2.0 s; onset and > 1e-3: first sample at or after"
echo "sample 96000 (2.0 s) where the difference exceeds 1e-7 and 1e-3, counted from 96000."
exit "$failed"
