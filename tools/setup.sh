#!/usr/bin/env bash
# Installs the Debian packages a task needs, by profile. Safe to run again: only what is
# missing is installed.
#
#   tools/setup.sh [PROFILE ...]    (no profile: linux)
#
#   linux      build the Linux plug-in (VST3, LV2, Standalone) and vorn, and snapshot the
#              window under a virtual X server: what ./build.sh needs
#   windows    cross-build the Windows modules (mingw-w64, Debian's source packages of the
#              libraries it lacks) and run them under wine: ./build.sh --windows adds it
#   test       the test suite, the benchmarks and the format checks (Qtractor for its CLAP
#              scanner, clang-format for the sources' layout): ./test.sh adds it, with
#              linux and windows
#   package    make the release packages (tools/package/make_packages.sh): the Windows
#              installer and zip, the Debian package checked by lintian; ./build.sh --package
#              adds it, with linux and windows
#   resources  regenerate the spaces, the pictures and the README's audio (tools/*.py,
#              tools/render_examples.sh)
set -euo pipefail

packages_for() {
    case "$1" in
        linux) echo cmake g++ make pkg-config ccache juce-modules-source libfftw3-dev libjack-jackd2-dev xvfb xauth ;;
        windows) echo g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
                      mingw-w64-x86-64-dev libz-mingw-w64-dev dpkg-dev wine wine64 ;;
        test) echo libgtest-dev libbenchmark-dev libzita-convolver-dev liblilv-dev lv2-dev sordi lilv-utils qtractor clang-format x11-utils libxtst-dev \
                   python3-numpy python3-pil ;;
        package) echo nsis zip lintian dpkg-dev binutils-mingw-w64-x86-64 lilv-utils python3-numpy python3-pil ;;
        resources) echo python3-numpy python3-pil librsvg2-bin fonts-dejavu-core vorbis-tools ;;
        *) echo "tools/setup.sh: unknown profile \"$1\" (linux, windows, test, package, resources)" >&2; return 1 ;;
    esac
}

profiles=("$@")
[ ${#profiles[@]} -gt 0 ] || profiles=(linux)

packages=()
for profile in "${profiles[@]}"; do
    list="$(packages_for "$profile")" || exit 2
    read -r -a more <<<"$list"
    packages+=("${more[@]}")
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        && [[ " ${missing[*]} " != *" $package "* ]]; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "Installing for ${profiles[*]}: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
