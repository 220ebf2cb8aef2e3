#!/usr/bin/env bash
# Cross-compiles the Windows pieces with mingw-w64: the winmm player, the
# settings text in the ANSI code page, and the resource script with the icon
# and the version record. Qt for Windows is not available here, so the C++ is
# compiled (not linked) against the Qt headers at hand.
set -euo pipefail
src=$1
build=$2
version=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
qt=$(dirname "$(find /usr/include -path '*qt6/QtCore/qglobal.h' -print -quit)")
qt=$(dirname "$qt")
cxx=x86_64-w64-mingw32-g++-posix
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -I "$src/core" -I "$src/interfaces" -I "$src/sound" -I "$qt" -I "$qt/QtCore")
"$cxx" "${flags[@]}" -c "$src/sound/WinMMSoundPlayer.cpp" -o "$out/WinMMSoundPlayer.o"
"$cxx" "${flags[@]}" -c "$src/core/SettingsText.cpp" -o "$out/SettingsText.o"
# The adapter looks sndPlaySoundA up by name in winmm.dll, with no import of winmm.
grep -qa "sndPlaySoundA" "$out/WinMMSoundPlayer.o"
grep -qa "winmm.dll" "$out/WinMMSoundPlayer.o"
x86_64-w64-mingw32-nm "$out/WinMMSoundPlayer.o" > "$out/symbols.txt"
if grep -qi "__imp_sndPlaySound" "$out/symbols.txt"; then
    echo "the player imports sndPlaySoundA instead of looking it up" >&2
    exit 1
fi

cp "$build/app/vexaphone.rc" "$build/icons/vexaphone.ico" "$out/"
x86_64-w64-mingw32-windres -i "$out/vexaphone.rc" -o "$out/vexaphone.res" -O coff
# The version strings are stored as UTF-16; look for the version and the US English block.
python3 - "$out/vexaphone.res" "$version" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for text in (sys.argv[2], "040904E4", "Vexaphone"):
    assert text.encode("utf-16-le") in data, text
assert b"\x00\x00\x01\x00" in data or b"\x28\x00\x00\x00\x20\x00\x00\x00" in data  # an icon image
print("1 passed, 0 failed")
PY
