#!/usr/bin/env bash
# Packs the cross-built program as its zip: one folder, named after the zip,
# with the program, what it loads, the gong, and the settings as shipped.
#   pack-windows.sh BIN_DIR ZIP
# build-windows.sh runs it on build-windows/build/bin.
set -euo pipefail
data=$(cd "$(dirname "$0")/../data" && pwd)
bin=$1
zip=$(realpath -m "$2")
name=$(basename "$zip" .zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/$name
mkdir -p "$stage/platforms" "$stage/styles"
cp "$bin"/vexaphone.exe "$bin"/Qt6Core.dll "$bin"/Qt6Gui.dll "$bin"/Qt6Widgets.dll \
    "$bin"/libstdc++-6.dll "$bin"/libgcc_s_seh-1.dll "$bin"/libwinpthread-1.dll "$bin"/tinygong.wav "$stage/"
# The build folder's settings are the ones a run in place has changed.
cp "$data"/Sounds.ini "$data"/Buttons.ini "$stage/"
cp "$bin"/platforms/qwindows.dll "$stage/platforms/"
cp "$bin"/styles/*.dll "$stage/styles/"
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
rm -f "$zip"
(cd "$work" && zip -qr9 "$zip" "$name")
