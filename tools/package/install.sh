#!/bin/sh
# Installs the plug-in from this folder where Linux hosts look for it, or takes it away again.
#
#   ./install.sh              VST3 into ~/.vst3, LV2 into ~/.lv2, CLAP into ~/.clap, vorn into
#                             ~/.local/bin, the VST3 factory presets into ~/.vst3/presets/Ostrel
#   ./install.sh --system     into /usr/local/lib/vst3, /usr/local/lib/lv2, /usr/local/lib/clap,
#                             /usr/local/bin and /usr/local/share/vst3/presets/Ostrel (as root)
#   ./install.sh --uninstall  removes what the same command installed (with --system: the system copy)
#
# DESTDIR, when set, is put before the --system folders, for staging an install elsewhere.
set -eu

product="Vorn Lo-Fi Convolution Reverb Free Demo"
here="$(cd "$(dirname "$0")" && pwd)"
system=0
uninstall=0

for argument in "$@"; do
    case "$argument" in
        --system) system=1 ;;
        --uninstall) uninstall=1 ;;
        *) echo "usage: $0 [--system] [--uninstall]" >&2; exit 2 ;;
    esac
done

if [ "$system" = 1 ]; then
    vst3="${DESTDIR:-}/usr/local/lib/vst3"
    lv2="${DESTDIR:-}/usr/local/lib/lv2"
    clap="${DESTDIR:-}/usr/local/lib/clap"
    presets="${DESTDIR:-}/usr/local/share/vst3/presets"
    bin="${DESTDIR:-}/usr/local/bin"
else
    [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }
    vst3="$HOME/.vst3"
    lv2="$HOME/.lv2"
    clap="$HOME/.clap"
    presets="$HOME/.vst3/presets"
    bin="$HOME/.local/bin"
fi

if [ "$uninstall" = 1 ]; then
    for path in "$vst3/$product.vst3" "$lv2/$product.lv2" "$clap/$product.clap" "$presets/Ostrel/$product" "$bin/vorn"; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            rm -rf "$path"
            echo "Removed $path"
        fi
    done

    # The folders an install made, once nothing else is in them.
    for folder in "$presets/Ostrel" "$presets" "$vst3" "$lv2" "$clap" "$bin"; do
        rmdir "$folder" 2>/dev/null || true
    done
    if [ "$system" = 1 ]; then
        rmdir "${DESTDIR:-}/usr/local/share/vst3" 2>/dev/null || true
    else
        rmdir "$HOME/.local" 2>/dev/null || true
    fi
    exit 0
fi

# A bundle replaces the one of the same name: a host would otherwise mix files of two versions.
install_bundle() {
    mkdir -p "$2"
    target="$2/$(basename "$1")"
    rm -rf "$target.new"
    cp -R "$1" "$target.new"
    rm -rf "$target"
    mv "$target.new" "$target"
    echo "Installed $target"
}

install_bundle "$here/$product.vst3" "$vst3"
install_bundle "$here/$product.lv2" "$lv2"
# The factory presets, where VST3 hosts look for this plug-in's presets.
mkdir -p "$presets/Ostrel"
rm -rf "$presets/Ostrel/$product.new"
cp -R "$here/$product.vst3/Contents/Resources/Presets" "$presets/Ostrel/$product.new"
rm -rf "$presets/Ostrel/$product"
mv "$presets/Ostrel/$product.new" "$presets/Ostrel/$product"
echo "Installed $presets/Ostrel/$product"
mkdir -p "$clap"
cp "$here/$product.clap" "$clap/$product.clap.new"
mv "$clap/$product.clap.new" "$clap/$product.clap"
echo "Installed $clap/$product.clap"
mkdir -p "$bin"
cp "$here/vorn" "$bin/vorn.new"
mv "$bin/vorn.new" "$bin/vorn"
echo "Installed $bin/vorn"

case ":${PATH:-}:" in
    *":$bin:"*) ;;
    *) echo "Note: $bin is not on your PATH; run vorn as $bin/vorn" ;;
esac
