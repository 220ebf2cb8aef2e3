#!/usr/bin/env bash
# Installs the Debian packages (Debian 12 or 13) that Vexaphone needs for what
# you ask of it:
#   run    building the program and running it on a desktop (the default)
#   windows   building the Windows zip (scripts/build-windows.sh)
#   test   the above, and everything the test suite starts: sound servers,
#          desktops, a screen reader, a theme tool, fuzzing, Wine
#   bench  the above, and the peer players of the benchmarks
#   debian what scripts/test-on-debian.sh builds another Debian with
# Idempotent: packages already present are left alone, so a second run does nothing.
set -euo pipefail

run=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpulse-dev libsndfile1-dev libxcb1-dev
  # the X11 and Wayland platforms, and the fonts the layouts were drawn for
  qt6-qpa-plugins qt6-wayland fonts-dejavu-core fonts-croscore
  # and Liberation 2, whose package name differs (below)
)
test=(
  clang-format clang libclang-rt-dev python3-pyflakes
  libsm-dev libice-dev
  # sound servers: PulseAudio, and PipeWire with its pulse server
  pulseaudio pulseaudio-utils sox
  pipewire pipewire-pulse pipewire-bin wireplumber
  # desktops: X with a window manager, Wayland with and without XWayland
  xvfb openbox xdotool x11-utils x11-xserver-utils wmctrl imagemagick
  weston xwayland
  # a screen reader's view, input and the session
  at-spi2-core python3-pyatspi dbus-x11 python3 python3-xlib desktop-file-utils
  procps psmisc util-linux strace
  # chattr, for the immutable directory of the settings tests (not in Debian 13's minimal system)
  e2fsprogs
  # a real screen reader and a theme tool
  orca qt6ct
)
# the Windows build: the cross compiler, Wine to run it, and what fetches and
# packs Qt's source and the zip
windows=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine wine64 dpkg-dev zip unzip xz-utils
  # the locale sources for Wine runs in other code pages (Windows-1251, 932)
  locales
)
bench=(qt6-multimedia-dev libcanberra-dev libcanberra-pulse)
debian=(debootstrap debian-archive-keyring util-linux)

case "${1:-run}" in
  run) packages=("${run[@]}") ;;
  windows) packages=("${run[@]}" "${windows[@]}") ;;
  test) packages=("${run[@]}" "${windows[@]}" "${test[@]}") ;;
  bench) packages=("${run[@]}" "${windows[@]}" "${test[@]}" "${bench[@]}") ;;
  debian) packages=("${debian[@]}") ;;
  *) echo "usage: $0 [run|windows|test|bench|debian]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# Liberation 2 is "fonts-liberation2" on Debian 12, where "fonts-liberation" is
# still version 1; Debian 13 ships version 2 as "fonts-liberation" and keeps the
# other name only as a transitional package. Which one is chosen once the
# package lists are fresh.
liberation2_installed() {
  installed fonts-liberation2 ||
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' fonts-liberation 2>/dev/null)" ge 1:2 2>/dev/null
}
[ "${1:-run}" = debian ] || liberation2_installed || missing+=(LIBERATION2)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
if dpkg --compare-versions "$(apt-cache policy fonts-liberation | sed -n 's/^ *Candidate: //p')" ge 1:2 2>/dev/null; then
  missing=("${missing[@]/#LIBERATION2/fonts-liberation}")
else
  missing=("${missing[@]/#LIBERATION2/fonts-liberation2}")
fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
