#!/usr/bin/env bash
# Builds Vexaphone for Windows on Debian 12 and packs it as a portable zip:
#   build-windows/vexaphone-<version>-win64.zip
# Qt for Windows is cross-built once from Debian's own qt6-base source package
# (with Debian's patches) into a cache outside the work tree, keyed by the
# source's version, the compiler's version and the configure options; later
# runs reuse it. The build-time tools (the gong synthesiser, the icon export)
# are built natively first and imported into the cross build.
#   --tests   also build the tests, and run them under Wine (scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
with_tests=OFF
[ "${1:-}" = "--tests" ] && with_tests=ON

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
bash scripts/install-deps.sh windows

# Debian's source of Qt, fetched once from the mirror the machine already uses.
if ! apt-get indextargets --format '$(TARGET_OF)' 2>/dev/null | grep -qx deb-src; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/vexaphone-deb-src.sources >/dev/null ||
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/vexaphone-deb-src.list >/dev/null
    "${sudo_cmd[@]}" apt-get update -qq
fi

cache=${VEXAPHONE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexaphone}
qt_version=$(apt-cache showsrc qt6-base | sed -n 's/^Version: //p' | sort -V | tail -1)
cxx=x86_64-w64-mingw32-g++-posix
compiler=$($cxx -dumpfullversion)
# Only what a Widgets program and its tests use; Qt's own copies of the image
# and text libraries, since Windows has none of Debian's.
qt_options=(
    -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
    # The tarball has no wintab header; without direct2d, directwrite3 does not link.
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
)
key=$(printf '%s\n' "$qt_version" "$compiler" "${qt_options[@]}" | sha256sum | cut -c1-16)
qt_prefix=$cache/qt-windows/$key
if [ ! -f "$qt_prefix/.complete" ]; then
    work=$cache/qt-windows/src-$key
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq qt6-base="$qt_version" >/dev/null)
    src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
    cmake -G Ninja -S "$src" -B "$work/build" -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${qt_options[@]}" >"$work/configure.log" ||
        { tail -50 "$work/configure.log"; exit 1; }
    cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" ||
        { grep -m5 -B5 -A20 'error' "$work/build.log"; exit 1; }
    cmake --install "$work/build" --strip >/dev/null
    touch "$qt_prefix/.complete"
    rm -rf "$work"
fi
echo "Qt for Windows: $qt_prefix"
[ "${VEXAPHONE_QT_ONLY:-}" = 1 ] && exit 0
