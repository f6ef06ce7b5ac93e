#!/usr/bin/env bash
# From a fresh clone: installs the Debian packages the Linux build needs that are missing,
# builds the plug-in (VST3, LV2, CLAP, Standalone) and the command-line host, installs the plug-ins
# where Linux hosts look for them (replacing, with a note, any bundle of the same name there),
# renders the built-in phrase through a few contrasting spaces and snapshots the window.
#
#   ./build.sh --windows   also installs the cross tools and cross-builds the Windows x64 VST3
#                          and AAX modules (build-win)
#   ./build.sh --package   all of --windows, then the release packages in dist/: the Windows
#                          installer and zip, the Linux tarball and Debian package, SHA256SUMS
set -euo pipefail
cd "$(dirname "$0")"

windows=0
package=0
case "${1:-}" in
    --windows) windows=1 ;;
    --package) windows=1; package=1 ;;
    "") ;;
    *) echo "usage: $0 [--windows|--package]" >&2; exit 2 ;;
esac

# Only what this build needs: the test suite's tools come with ./test.sh, the cross tools
# with --windows, the packaging tools with --package.
profiles=(linux)
[ "$windows" = 0 ] || profiles+=(windows)
[ "$package" = 0 ] || profiles+=(package)
tools/setup.sh "${profiles[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF
cmake --build build --target Vorn_VST3 Vorn_LV2 Vorn_CLAP Vorn_Standalone vorn -j"$(nproc)"

artefacts="build/Vorn_artefacts/Release"
name="Vorn Lo-Fi Convolution Reverb Free Demo"

# Replaces an installed bundle of the same name, and says so: it may be a build of another
# version that a host has already scanned.
install_bundle() {
    local target="$2/$(basename "$1")"
    mkdir -p "$2"

    if [ -e "$target" ]; then
        echo "Replacing the installed $target"
        rm -rf "$target"
    else
        echo "Installing $target"
    fi

    cp -R "$1" "$2/"
}

install_bundle "$artefacts/VST3/$name.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/$name.lv2" "$HOME/.lv2"
install_bundle "$artefacts/CLAP/$name.clap" "$HOME/.clap"

out="output"
mkdir -p "$out"
vorn="build/tools/vorn/vorn"
plugin="$HOME/.vst3/$name.vst3"

for space in "Glacier Cathedral" "Concrete Stadium Tunnel" "Motel Bathroom" "Tin Can Telephone"; do
    file="$out/phrase - $space.wav"
    "$vorn" render --plugin "$plugin" --space "$space" --set reverb=60 -o "$file"
done

"$vorn" render --plugin "$plugin" --space "Airship Hangar" --set reverb=70 --set lofi=60 \
    --set flutter=40 --set preamp=9 -o "$out/phrase - Airship Hangar, lo-fi.wav"
# The window needs an X display; without one a virtual X server stands in.
if [ -n "${DISPLAY:-}" ]; then
    "$vorn" snapshot --plugin "$plugin" -o "$out/window.png"
else
    xvfb-run -a "$vorn" snapshot --plugin "$plugin" -o "$out/window.png"
fi

if [ "$windows" = 1 ]; then
    tools/windows/build.sh
fi

if [ "$package" = 1 ]; then
    tools/package/make_packages.sh --out dist
fi

cat <<DONE

Installed:
  VST3        $HOME/.vst3/$name.vst3
  LV2         $HOME/.lv2/$name.lv2
  CLAP        $HOME/.clap/$name.clap
  Standalone  $PWD/$artefacts/Standalone/$name
Rendered examples and a snapshot of the window: $PWD/$out/
Render your own: $PWD/$vorn render input.wav -o output.wav --space "Glass Vase" --set reverb=50
DONE
