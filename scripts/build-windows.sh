#!/usr/bin/env bash
# Builds Vexaphone for Windows on Debian 12 or 13 and packs it as a portable zip:
#   build-windows/vexaphone-<version>-win64.zip
# Qt for Windows is cross-built once from Debian's own qt6-base source package
# (with Debian's patches) into a cache outside the work tree, keyed by the
# source's version, the compiler's version and the configure options; later
# runs reuse it. The build-time tools (the gong synthesiser, the icon export)
# are built natively first and imported into the cross build.
#   --tests       also build the tests, which scripts/test.sh runs under Wine
#   --qt-prefix   only print where the cached Qt for Windows is (building it first)
# CMAKE_BUILD_PARALLEL_LEVEL, where set, is the number of jobs (else one a core).
# VEXAPHONE_QT_BUILD_IDLE=1 builds Qt with only the cores and the disk time that
# nothing else wants (scripts/test.sh, building it beside its other legs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
with_tests=OFF
qt_prefix_only=
case "${1:-}" in
  --tests) with_tests=ON ;;
  --qt-prefix) qt_prefix_only=1 ;;
esac

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
bash scripts/install-deps.sh windows >&2

cache=${VEXAPHONE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexaphone}
# Qt for Windows of the same version as the host's Qt, whose tools it uses.
qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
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
    -DFEATURE_tabletevent=OFF # the tarball has no wintab header
)
# Qt 6.4 draws text without direct2d (and then directwrite3 does not link);
# Qt 6.8's font code no longer builds without it.
if dpkg --compare-versions "$qt_version" lt 6.8~; then
    qt_options+=(-DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF)
fi
key=$(printf '%s\n' "$qt_version" "$compiler" "${qt_options[@]}" | sha256sum | cut -c1-16)
qt_prefix=$cache/qt-windows/$key
# Two runs on one machine share the cache: the second waits for the first's
# build instead of deleting its work folder under it.
mkdir -p "$cache/qt-windows"
exec {cache_lock}>"$cache/qt-windows/.lock-$key"
flock "$cache_lock"
if [ ! -f "$qt_prefix/.complete" ]; then
    work=$cache/qt-windows/src-$key
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work"
    # Debian's source, from the Debian mirrors the system already uses, through
    # an apt configuration of this build's own: the system's sources and lists
    # stay as they were.
    apt=$work/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
        awk '$1 == "Debian" { print "deb-src", $2, $3, $4 }' | sort -u >"$apt/sources.list"
    apt_private=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)")
    # Checking the lists' signatures with a keyring of apt's own makes GnuPG
    # a socket folder for it in the user's runtime folder (gnupg/d.*, where
    # the system made /run/user/UID), which it leaves: those go again.
    gnupg_sockets=/run/user/$(id -u)/gnupg
    gnupg_before=$(ls -d "$gnupg_sockets"/d.* 2>/dev/null || true)
    apt-get "${apt_private[@]}" update -qq >&2
    (cd "$work" && apt-get "${apt_private[@]}" source -qq qt6-base="$qt_version" >/dev/null)
    for made in "$gnupg_sockets"/d.*; do
        if [ -e "$made" ] && ! grep -qxF "$made" <<<"$gnupg_before"; then rm -rf "$made"; fi
    done
    rmdir "$gnupg_sockets" 2>/dev/null || true
    src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
    idle=()
    [ -z "${VEXAPHONE_QT_BUILD_IDLE:-}" ] || idle=(chrt --idle 0 ionice -c 3 nice -n 19)
    "${idle[@]}" cmake -G Ninja -S "$src" -B "$work/build" -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${qt_options[@]}" >"$work/configure.log" ||
        { tail -50 "$work/configure.log"; exit 1; }
    "${idle[@]}" cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" ||
        { grep -m5 -B5 -A20 'error' "$work/build.log"; exit 1; }
    "${idle[@]}" cmake --install "$work/build" --strip >/dev/null
    touch "$qt_prefix/.complete"
    rm -rf "$work"
fi
flock -u "$cache_lock"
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
cmake --build --preset windows --parallel "$jobs"

# The zip, named after the project's version as CMake read it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/build/CMakeCache.txt)
zip=build-windows/vexaphone-$version-win64.zip
bash scripts/pack-windows.sh build-windows/build/bin "$zip"
echo "Written: $zip"
