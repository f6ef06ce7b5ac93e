#!/usr/bin/env bash
# The Linux packages as a user meets them:
# - the Debian package holds exactly the bundles as built, vorn, its documents and copyright,
#   owned by root; it depends on the shared libraries the binaries need; lintian finds no
#   error; installed into a scratch root, lilv finds its LV2 plug-in and its vorn loads its
#   VST3 and reports the package's version, and Qtractor's scanner (where installed) lists its
#   CLAP module; removed, it leaves nothing;
# - the tarball's install.sh puts the bundles and vorn into a scratch HOME, where they work,
#   and --uninstall leaves the HOME as empty as it was; --system does the same under /usr/local
#   (staged in a scratch DESTDIR).
#
#   check_linux_packages.sh <dist folder> <Linux build>
set -euo pipefail

dist="$(cd "$1" && pwd)"
artefacts="$(cd "$2" && pwd)/Vorn_artefacts/Release"
product="Vorn Lo-Fi Convolution Reverb Free Demo"
package="vorn-lofi-convolution-reverb"
uri="https://ostrel.audio/plugins/vorn-lofi-convolution-reverb"
# The version the build reports (cmake/VornVersion.cmake), which the packages are named for.
version="$(sed -n 's/^VORN_VERSION_STRING:INTERNAL=//p' "$2/CMakeCache.txt")"
deb="$dist/${package}_${version}_amd64.deb"
tarball="$dist/$package-$version-linux-x86_64.tar.gz"

# The version line of vorn info.
reported_version() {
    awk '$1 == "version" { print $2; exit }'
}

# A CLAP module as Qtractor's scanner lists it, or nothing where Qtractor is not installed.
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
clap_listed() {
    [ -x "$scanner" ] || return 0
    echo "CLAP:$1" | env -u DISPLAY timeout 60 "$scanner" 2>/dev/null | grep -q "^CLAP|$product|2:2|0:0|11:0|"
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The files of the built bundles, relative to the folder holding them.
bundle_files() {
    (cd "$artefacts/$1" && find "$product.$2" -type f | sort)
}

# ---- The Debian package
{
    bundle_files VST3 vst3 | sed 's|^|./usr/lib/vst3/|'
    bundle_files LV2 lv2 | sed 's|^|./usr/lib/lv2/|'
    echo "./usr/lib/clap/$product.clap"
    (cd "$artefacts/VST3/$product.vst3/Contents/Resources/Presets" && find . -name '*.vstpreset' | sort) \
        | sed "s|^\./|./usr/share/vst3/presets/Ostrel/$product/|"
    printf '%s\n' ./usr/bin/vorn ./usr/share/man/man1/vorn.1.gz \
        "./usr/share/doc/$package/"{CHANGELOG.md.gz,THIRD-PARTY.md,changelog.gz,copyright}
} | sort > "$work/expected"

contents="$(dpkg-deb --contents "$deb")"
grep -v '/$' <<<"$contents" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort > "$work/listed"
diff -u "$work/expected" "$work/listed" > "$work/contents.diff" \
    || fail "the package's files are not the expected ones: $(grep '^[-+][^-+]' "$work/contents.diff" | head -5 | tr '\n' ' ')"
[ -z "$(awk '$2 != "root/root"' <<<"$contents")" ] || fail "files in the package not owned by root"
grep -q ' ./usr/lib/vst3/$' <<<"$contents" || fail "no /usr/lib/vst3 in the package"

field() {
    dpkg-deb --field "$deb" "$1"
}

[ "$(field Package)" = "$package" ] || fail "the package is called $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package's version is $(field Version), not $version"
depends="$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')"
for library in libc6 libstdc++6 libfreetype6 libpng16-16 libx11-6; do
    grep -qxF "$library" <<<"$depends" || fail "the package does not depend on $library: $(field Depends)"
done

if ! lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1; then
    fail "lintian reports errors: $(grep '^E:' "$work/lintian.txt" | head -5 | tr '\n' ' ')"
fi

# Installed into a scratch root: dpkg's own database there, nothing on this machine touched.
target="$work/root"
mkdir -p "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/info"
touch "$target/var/lib/dpkg/status"
dpkg --root="$target" --force-depends --force-not-root -i "$deb" > "$work/dpkg.txt" 2>&1 \
    || fail "dpkg could not install the package: $(cat "$work/dpkg.txt")"

while IFS= read -r file; do
    [ -f "$target/${file#./}" ] || fail "dpkg did not install $file"
done < "$work/expected"
[ -x "$target/usr/bin/vorn" ] || fail "vorn is not executable once installed"

lv2="$(LV2_PATH="$target/usr/lib/lv2" lv2info "$uri" 2>&1 || true)"
grep -q "Name: *$product" <<<"$lv2" || fail "lv2info does not find the installed LV2 plug-in: $(head -3 <<<"$lv2")"

info="$("$target/usr/bin/vorn" info --plugin "$target/usr/lib/vst3/$product.vst3" 2>&1 || true)"
[ "$(reported_version <<<"$info")" = "$version" ] || fail "the installed plug-in does not report version $version: $(head -5 <<<"$info")"
clap_listed "$target/usr/lib/clap/$product.clap" || fail "Qtractor's scanner does not list the installed CLAP module"

dpkg --root="$target" --force-not-root -P "$package" > "$work/dpkg.txt" 2>&1 || fail "dpkg could not remove the package"
left="$(cd "$target" && find . -path ./var -prune -o -print | grep -vx '\.\|\./var' || true)"
[ -z "$left" ] || fail "removing the package left files: $(head -3 <<<"$left")"

# ---- The tarball, installed for one user
tree="$package-$version-linux-x86_64"
tar -C "$work" -xzf "$tarball"
for file in install.sh vorn LICENSE THIRD-PARTY.md README.md CHANGELOG.md "$product.vst3" "$product.lv2" "$product.clap"; do
    [ -e "$work/$tree/$file" ] || fail "the tarball has no $file"
done
# Every page and picture the README links to is in the tarball beside it.
for link in $(grep -o '](docs/[^)#]*\|src="docs/[^"]*' "$work/$tree/README.md" | sed 's/^](//; s/^src="//' | sort -u); do
    link="$(printf '%b' "${link//%/\\x}")"
    [ -e "$work/$tree/$link" ] || fail "the tarball's README links to $link, which it does not hold"
done
grep -q "GNU GENERAL PUBLIC LICENSE" "$work/$tree/LICENSE" || fail "the tarball's LICENSE is not the GPL"
for notice in "$product.vst3/Contents/Resources/LICENSE" "$product.vst3/Contents/Resources/THIRD-PARTY.md" \
    "$product.lv2/LICENSE" "$product.lv2/THIRD-PARTY.md"; do
    [ -s "$work/$tree/$notice" ] || fail "the tarball's bundle has no $notice"
done

home="$work/home"
mkdir -p "$home"
HOME="$home" "$work/$tree/install.sh" > "$work/install.txt" 2>&1 || fail "install.sh failed: $(cat "$work/install.txt")"

for installed in ".vst3/$product.vst3" ".lv2/$product.lv2" ".clap/$product.clap"; do
    diff -r "$work/$tree/$(basename "$installed")" "$home/$installed" > /dev/null \
        || fail "install.sh did not install $installed as shipped"
done

info="$(HOME="$home" "$home/.local/bin/vorn" info --plugin "$home/.vst3/$product.vst3" 2>&1 || true)"
[ "$(reported_version <<<"$info")" = "$version" ] || fail "the plug-in installed by install.sh does not report version $version"
lv2="$(LV2_PATH="$home/.lv2" lv2info "$uri" 2>&1 || true)"
grep -q "Name: *$product" <<<"$lv2" || fail "lv2info does not find the LV2 plug-in install.sh installed"
clap_listed "$home/.clap/$product.clap" || fail "Qtractor's scanner does not list the CLAP module install.sh installed"
diff -r "$work/$tree/$product.vst3/Contents/Resources/Presets" "$home/.vst3/presets/Ostrel/$product" > /dev/null \
    || fail "install.sh did not install the factory presets into ~/.vst3/presets/Ostrel/$product"

# Installing again replaces, and uninstalling leaves the HOME as empty as it was.
HOME="$home" "$work/$tree/install.sh" > /dev/null 2>&1 || fail "install.sh over an install failed"
HOME="$home" "$work/$tree/install.sh" --uninstall > "$work/uninstall.txt" 2>&1 || fail "install.sh --uninstall failed"
left="$(cd "$home" && find . -mindepth 1)"
[ -z "$left" ] || fail "install.sh --uninstall left: $(head -5 <<<"$left" | tr '\n' ' ')"

# For every user, staged under a scratch DESTDIR instead of this machine's /usr/local.
staged="$work/system"
DESTDIR="$staged" "$work/$tree/install.sh" --system > /dev/null 2>&1 || fail "install.sh --system failed"
for installed in "lib/vst3/$product.vst3" "lib/lv2/$product.lv2" "lib/clap/$product.clap" bin/vorn \
    "share/vst3/presets/Ostrel/$product"; do
    [ -e "$staged/usr/local/$installed" ] || fail "install.sh --system did not install /usr/local/$installed"
done
DESTDIR="$staged" "$work/$tree/install.sh" --system --uninstall > /dev/null 2>&1 || fail "install.sh --system --uninstall failed"
left="$(find "$staged" -type f)"
[ -z "$left" ] || fail "install.sh --system --uninstall left: $(head -3 <<<"$left" | tr '\n' ' ')"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "Debian package and tarball of version $version: as expected"
