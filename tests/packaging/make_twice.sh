#!/usr/bin/env bash
# Makes the release packages twice from the same builds, the second time with another umask
# and from another working folder, and requires byte-identical files: the packages are
# reproducible. The first set stays in OUT/first for the checks that follow.
#
#   make_twice.sh <Linux build> <Windows build> <OUT>
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
linux_build="$1" windows_build="$2" out="$3"
package="vorn-lofi-convolution-reverb"
version="$(sed -n 's/^VORN_VERSION_STRING:INTERNAL=//p' "$linux_build/CMakeCache.txt")"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$out"
mkdir -p "$out/first" "$out/second"
make=("$root/tools/package/make_packages.sh" --linux-build "$linux_build" --windows-build "$windows_build")

(umask 022 && "${make[@]}" --out "$out/first")
(umask 077 && cd / && "${make[@]}" --out "$out/second")

expected="${package}-$version-linux-x86_64.tar.gz ${package}-$version-windows-x64-setup.exe ${package}-$version-windows-x64.zip ${package}_${version}_amd64.deb"
listed="$(cut -c67- "$out/first/SHA256SUMS" | tr '\n' ' ')"
[ "$listed" = "$expected " ] || fail "SHA256SUMS lists \"$listed\", not \"$expected\""
(cd "$out/first" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"

if ! cmp -s "$out/first/SHA256SUMS" "$out/second/SHA256SUMS"; then
    diff "$out/first/SHA256SUMS" "$out/second/SHA256SUMS" >&2 || true
    fail "two runs from the same commit made different packages"
fi

echo "reproducible: the two runs made the same $(wc -l < "$out/first/SHA256SUMS") packages"
rm -rf "$out/second"
