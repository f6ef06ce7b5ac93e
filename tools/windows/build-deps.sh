#!/usr/bin/env bash
# Cross-builds, as static 64-bit Windows libraries, what the Windows plug-in needs and Debian
# ships no mingw package of: FFTW (the convolution's transforms), libpng and libjpeg-turbo
# (the framework's image codecs, for the skin and the pictures). zlib comes from Debian's
# libz-mingw-w64-dev.
#
# The sources are Debian's own source packages, fetched by apt, which checks their signatures
# against Debian's archive keyring, through an apt configuration private to this script: the
# machine's own apt setup is left alone.
#
#   tools/windows/build-deps.sh <prefix>
#
# Installs into <prefix>/{include,lib} and writes <prefix>/.complete last. The stamp holds the
# key the libraries were built for: this script and the versions of the three source packages
# that Debian currently serves. A prefix whose stamp matches is taken as built, so running
# again costs only a refresh of the source indices; a Debian update, or a change here,
# rebuilds. Offline, a prefix built before is used as it is.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <prefix>" >&2
    exit 2
fi

prefix="$(mkdir -p "$1" && cd "$1" && pwd)"
stamp="$prefix/.complete"
sources=(fftw3 libpng1.6 libjpeg-turbo)

host=x86_64-w64-mingw32
jobs="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The source indices live beside the libraries, so refreshing them is cheap.
apt_dir="$prefix/.apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/parts"
cat > "$apt_dir/parts/debian-sources.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES

apt_options=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o APT::Sandbox::User=root)

# The versions of a source package that the indices list, newest first.
listed_versions() {
    apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV
}

if ! apt-get "${apt_options[@]}" --error-on=any update > "$work/apt-update.log" 2>&1; then
    if [ -f "$stamp" ]; then
        echo "warning: cannot reach Debian's source indices; using the Windows libraries in $prefix as they are" >&2
        exit 0
    fi

    cat "$work/apt-update.log" >&2
    exit 1
fi

key="recipe $(sha256sum "$0" | cut -c1-16)"
for package in "${sources[@]}"; do
    key+=", $package $(listed_versions "$package" | head -n1)"
done

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    exit 0
fi

echo "== building the Windows libraries for: $key"
fetch_source() {
    local package="$1" version
    for version in $(listed_versions "$package"); do
        rm -rf "$work/src-$package"
        mkdir -p "$work/src-$package"
        if (cd "$work/src-$package" && apt-get "${apt_options[@]}" source "$package=$version") > "$work/fetch-$package.log" 2>&1; then
            echo "== $package $version" >&2
            find "$work/src-$package" -mindepth 1 -maxdepth 1 -type d
            return 0
        fi
    done
    cat "$work/fetch-$package.log" >&2
    echo "error: no version of the $package source package could be fetched" >&2
    return 1
}

cmake_cross=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix
             -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_FIND_ROOT_PATH="/usr/$host;$prefix"
             -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
             -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)

fftw_source="$(fetch_source fftw3)"
png_source="$(fetch_source libpng1.6)"
jpeg_source="$(fetch_source libjpeg-turbo)"

# Only now that every source is here does the old build go.
rm -rf "$prefix/include" "$prefix/lib" "$prefix/share" "$prefix/bin" "$stamp"

echo "== FFTW (single precision, SSE2 and AVX kernels)"
mkdir -p "$work/fftw"
(cd "$work/fftw" && "$fftw_source/configure" --host=$host --prefix="$prefix" CC=$host-gcc-posix \
    --enable-float --enable-sse2 --enable-avx --disable-shared --enable-static \
    --disable-fortran --disable-doc --disable-threads --enable-portable-binary --with-our-malloc > configure.log 2>&1 || { cat configure.log >&2; exit 1; })
make -C "$work/fftw" -j"$jobs" > "$work/fftw/make.log" 2>&1 || { tail -50 "$work/fftw/make.log" >&2; exit 1; }
make -C "$work/fftw" install > /dev/null

echo "== libpng"
cmake -S "$png_source" -B "$work/png" "${cmake_cross[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="/usr/$host/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$host/include" > "$work/png.log"
cmake --build "$work/png" -j"$jobs" > "$work/png-build.log" || { tail -50 "$work/png-build.log" >&2; exit 1; }
cmake --install "$work/png" > /dev/null

echo "== libjpeg-turbo"
cmake -S "$jpeg_source" -B "$work/jpeg" "${cmake_cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DCMAKE_SYSTEM_PROCESSOR=AMD64 > "$work/jpeg.log"
cmake --build "$work/jpeg" -j"$jobs" > "$work/jpeg-build.log" || { tail -50 "$work/jpeg-build.log" >&2; exit 1; }
cmake --install "$work/jpeg" > /dev/null

# The framework's JPEG reader defines JPEG_INTERNALS and so needs the library's internal
# header too. And jconfig.h leaves out its `boolean` typedef once a Windows header has made
# one; C++ then finds none in the framework's JPEG reader, so C++ always gets the library's.
cp "$jpeg_source/jpegint.h" "$prefix/include/"
sed -i 's|^#ifndef __RPCNDR_H__ .*$|#if !defined(__RPCNDR_H__) \|\| defined(__cplusplus)|' "$prefix/include/jconfig.h"
grep -q 'defined(__RPCNDR_H__) || defined(__cplusplus)' "$prefix/include/jconfig.h" \
    || { echo "error: jconfig.h has changed; the boolean fix no longer applies" >&2; exit 1; }

echo "$key" > "$stamp"
echo "== Windows libraries ready in $prefix"
