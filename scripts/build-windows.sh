#!/usr/bin/env bash
# Builds Vexaphone for Windows on Debian 12 and packs it as a portable zip:
#   build-windows/vexaphone-<version>-win64.zip
# Qt for Windows is cross-built once from Debian's own qt6-base source package
# (with Debian's patches) into a cache outside the work tree, keyed by the
# source's version, the compiler's version and the configure options; later
# runs reuse it. The build-time tools (the gong synthesiser, the icon export)
# are built natively first and imported into the cross build.
#   --tests       also build the tests, which scripts/test.sh runs under Wine
#   --qt-prefix   only print where the cached Qt for Windows is (building it first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
with_tests=OFF
qt_prefix_only=
case "${1:-}" in
  --tests) with_tests=ON ;;
  --qt-prefix) qt_prefix_only=1 ;;
esac

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
bash scripts/install-deps.sh windows >&2

# Debian's source of Qt, fetched once from the mirror the machine already uses.
if ! apt-get indextargets --format '$(TARGET_OF)' 2>/dev/null | grep -qx deb-src; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/vexaphone-deb-src.sources >/dev/null ||
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/vexaphone-deb-src.list >/dev/null
    "${sudo_cmd[@]}" apt-get update -qq >&2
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
if [ -n "$qt_prefix_only" ]; then
    echo "$qt_prefix"
    exit 0
fi
echo "Qt for Windows: $qt_prefix"

# The build-time tools, for this machine.
cmake -G Ninja -S . -B build-windows/host -DCMAKE_BUILD_TYPE=Release -DVEXAPHONE_TESTS=OFF >/dev/null
cmake --build build-windows/host --target vexaphone_gongsynth vexaphone_iconexport >/dev/null

# The program (and with --tests the tests), against the cached Qt.
export VEXAPHONE_QT_WINDOWS=$qt_prefix
cmake --preset windows -DVEXAPHONE_TESTS=$with_tests >/dev/null
cmake --build --preset windows --parallel "$(nproc)"

# One folder with the program, what it loads, its settings and the gong.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/build/CMakeCache.txt) # the project's, as CMake read it
name=vexaphone-$version-win64
bin=build-windows/build/bin
stage=build-windows/stage/$name
rm -rf build-windows/stage "build-windows/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$bin"/vexaphone.exe "$bin"/Qt6Core.dll "$bin"/Qt6Gui.dll "$bin"/Qt6Widgets.dll \
    "$bin"/libstdc++-6.dll "$bin"/libgcc_s_seh-1.dll "$bin"/libwinpthread-1.dll \
    "$bin"/Sounds.ini "$bin"/Buttons.ini "$bin"/tinygong.wav "$stage/"
cp "$bin"/platforms/qwindows.dll "$stage/platforms/"
cp "$bin"/styles/qwindowsvistastyle.dll "$stage/styles/"
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
(cd build-windows/stage && zip -qr9 "../$name.zip" "$name")
rm -rf build-windows/stage
echo "Written: build-windows/$name.zip"
