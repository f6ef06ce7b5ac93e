#!/usr/bin/env bash
# Makes the release files from what is already built, and builds nothing itself:
#   <name>-<version>-windows-x64-setup.exe   the Windows installer (NSIS), from build-win
#   <name>-<version>-windows-x64.zip         the Windows bundles and CLAP module, for installing by hand
#   <name>-<version>-linux-x86_64.tar.gz     the Linux bundles, CLAP module and vorn, with install.sh
#   <name>_<version>_amd64.deb               the Debian package
#   SHA256SUMS
#
#   tools/package/make_packages.sh [--linux-build DIR] [--windows-build DIR] [--no-windows] [--out DIR]
#
# The version is the one the builds were configured with (cmake/VornVersion.cmake): the
# project() VERSION of CMakeLists.txt for the commit tagged with it, and for any other commit
# that version with the distance and the commit after it (1.6.5+12.gabc1234). The two builds
# must agree, and a release's CHANGELOG.md must open with its version. Every archive is reproducible:
# file times are SOURCE_DATE_EPOCH (default: the time of the last commit), entries are
# sorted, and owners are root.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/tools/package"
linux_build="$root/build"
windows_build="$root/build-win"
out="$root/dist"
windows=1

while [ $# -gt 0 ]; do
    case "$1" in
        --linux-build) linux_build="$2"; shift 2 ;;
        --windows-build) windows_build="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --no-windows) windows=0; shift ;;
        *) echo "usage: $0 [--linux-build DIR] [--windows-build DIR] [--no-windows] [--out DIR]" >&2; exit 2 ;;
    esac
done

fail() {
    echo "make_packages: $*" >&2
    exit 1
}

product="Vorn Lo-Fi Convolution Reverb Free Demo"
package="vorn-lofi-convolution-reverb"

# One version, as each build was configured with it; the binary fields of the Windows
# installer take only the plain number.
source_version="$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$source_version" ] || fail "no project() VERSION in CMakeLists.txt"

build_version() {
    sed -n 's/^VORN_VERSION_STRING:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null
}

version="$(build_version "$linux_build")"
[ -n "$version" ] || fail "$linux_build has not been configured"
builds=("$linux_build")
[ "$windows" = 0 ] || builds+=("$windows_build")
for build in "${builds[@]}"; do
    [ "$(build_version "$build")" = "$version" ] \
        || fail "$build is built as version '$(build_version "$build")', $linux_build as $version: build it again"
done

if [ "$version" = "$source_version" ]; then
    [ "$(sed -n 's/^## //p' "$root/CHANGELOG.md" | head -1)" = "$version" ] \
        || fail "CHANGELOG.md does not open with the release's version, $version"
    release_line="Release $version"
else
    release_line="Build $version, not a release (after ${version%%+*})"
fi

linux_artefacts="$linux_build/Vorn_artefacts/Release"
windows_artefacts="$windows_build/Vorn_artefacts/Release"
linux_vst3="$linux_artefacts/VST3/$product.vst3"
linux_lv2="$linux_artefacts/LV2/$product.lv2"
linux_clap="$linux_artefacts/CLAP/$product.clap"
linux_vorn="$linux_build/tools/vorn/vorn"
windows_vst3="$windows_artefacts/VST3/$product.vst3"
windows_aax="$windows_artefacts/AAX/$product.aaxplugin"
windows_clap="$windows_artefacts/CLAP/$product.clap"

needed=("$linux_vst3" "$linux_lv2" "$linux_clap" "$linux_vorn")
[ "$windows" = 0 ] || needed+=("$windows_vst3" "$windows_aax" "$windows_clap")
for path in "${needed[@]}"; do
    [ -e "$path" ] || fail "$path is missing: build it first (./build.sh, and ./build.sh --windows)"
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")"
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Plain permissions, root-independent, and every time the same.
normalise() {
    chmod -R u=rwX,go=rX "$@"
    find "$@" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# A bundle without its symbol table: hosts need only the dynamic symbols.
copy_bundle() {
    local strip="$1" from="$2" to="$3"
    cp -R "$from" "$to/"
    find "$to/$(basename "$from")" -type f \( -name '*.so' -o -name '*.vst3' -o -name '*.aaxplugin' \) \
        -exec "$strip" --strip-unneeded -R .comment {} +
}

mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out/$package"[-_]*

# ---- Linux: the tarball
tree="$package-$version-linux-x86_64"
mkdir -p "$work/$tree"
copy_bundle strip "$linux_vst3" "$work/$tree"
copy_bundle strip "$linux_lv2" "$work/$tree"
strip --strip-unneeded -R .comment -o "$work/$tree/$product.clap" "$linux_clap"
strip --strip-unneeded -R .comment -o "$work/$tree/vorn" "$linux_vorn"
cp "$here/install.sh" "$work/$tree/"
cp "$root/README.md" "$root/LICENSE" "$root/THIRD-PARTY.md" "$root/CHANGELOG.md" "$work/$tree/"
# What the README links to, so that it reads whole without the sources.
cp -R "$root/docs" "$work/$tree/"
chmod 755 "$work/$tree/vorn" "$work/$tree/install.sh"
normalise "$work/$tree"

tarball="$out/$tree.tar.gz"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --format=gnu -cf - "$tree" | gzip -9n > "$tarball"

# ---- Linux: the Debian package
deb="$work/deb"
doc="$deb/usr/share/doc/$package"
mkdir -p "$deb/DEBIAN" "$deb/usr/lib/vst3" "$deb/usr/lib/lv2" "$deb/usr/lib/clap" "$deb/usr/bin" "$doc" "$deb/usr/share/man/man1"
cp -R "$work/$tree/$product.vst3" "$deb/usr/lib/vst3/"
cp -R "$work/$tree/$product.lv2" "$deb/usr/lib/lv2/"
cp "$work/$tree/$product.clap" "$deb/usr/lib/clap/"
# The factory presets also where VST3 hosts look for every user's presets of this plug-in.
presets="$deb/usr/share/vst3/presets/Ostrel/$product"
mkdir -p "$presets"
cp "$work/$tree/$product.vst3/Contents/Resources/Presets/"*.vstpreset "$presets/"
cp "$work/$tree/vorn" "$deb/usr/bin/vorn"
cp "$root/THIRD-PARTY.md" "$doc/"
sed "s/@YEAR@/$(date -d "@$SOURCE_DATE_EPOCH" +%Y)/" "$here/debian/copyright" > "$doc/copyright"
# A native package's changelog, in Debian's format, for this release.
{
    echo "$package ($version) unstable; urgency=medium"
    echo
    echo "  * $release_line; the changes are in CHANGELOG.md, installed beside this file."
    echo
    echo " -- Ostrel <support@ostrel.audio>  $(date -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n > "$doc/changelog.gz"
gzip -9n -c "$root/CHANGELOG.md" > "$doc/CHANGELOG.md.gz"
sed "s/@VERSION@/$version/g" "$here/debian/vorn.1" | gzip -9n > "$deb/usr/share/man/man1/vorn.1.gz"

# The libraries the binaries need, as dpkg-shlibdeps finds them, as Depends.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package" "$package" > "$work/shlibs/debian/control"
binaries=()
while IFS= read -r -d '' file; do binaries+=("$file"); done \
    < <(find "$deb/usr" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/bin/*' \) -print0 | sort -z)
depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"

normalise "$deb"
chmod 755 "$deb/usr/bin/vorn"
find "$deb/usr/lib" \( -name '*.so' -o -name '*.clap' \) -exec chmod 644 {} +
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$deb/DEBIAN/md5sums"
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@SIZE@/$(du -sk --exclude=DEBIAN "$deb" | cut -f1)/" "$here/debian/control" > "$deb/DEBIAN/control"
chmod 644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
touch -d "@$SOURCE_DATE_EPOCH" "$deb/DEBIAN" "$deb/DEBIAN/"*
dpkg-deb --root-owner-group -Zgzip -z9 --build "$deb" "$out/${package}_${version}_amd64.deb" > /dev/null

# ---- Windows: the zip and the installer
if [ "$windows" = 1 ]; then
    tree="$package-$version-windows-x64"
    mkdir -p "$work/$tree"
    copy_bundle x86_64-w64-mingw32-strip "$windows_vst3" "$work/$tree"
    copy_bundle x86_64-w64-mingw32-strip "$windows_aax" "$work/$tree"
    x86_64-w64-mingw32-strip --strip-unneeded -R .comment -o "$work/$tree/$product.clap" "$windows_clap"
    # Windows text files: CRLF line ends, and a name Notepad opens.
    for file in LICENSE CHANGELOG.md THIRD-PARTY.md; do
        sed 's/$/\r/' "$root/$file" > "$work/$tree/${file%.md}.txt"
    done
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$here/windows/INSTALL.txt" > "$work/$tree/INSTALL.txt"
    normalise "$work/$tree"
    (cd "$work" && find "$tree" | sort | zip -X -D -q -9 -@ "$out/$tree.zip")

    installer="$out/$tree-setup.exe"
    /usr/bin/python3 "$here/windows/make_icon.py" "$root/resources/skin/Vorn Skin@2x.png" "$work/vorn.ico"
    makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DNUMBER=$source_version" "-DPRODUCT=$product" "-DSTAGE=$work/$tree" \
        "-DICON=$work/vorn.ico" "-DOUTFILE=$installer" \
        "$here/windows/installer.nsi" > "$work/makensis.log" || { cat "$work/makensis.log" >&2; exit 1; }
fi

(cd "$out" && find . -maxdepth 1 -type f -name "$package[-_]*" -printf '%f\n' | sort | xargs sha256sum) > "$out/SHA256SUMS"

echo "Packages of version $version in $out:"
sed 's/^[0-9a-f]*  /  /' "$out/SHA256SUMS"
