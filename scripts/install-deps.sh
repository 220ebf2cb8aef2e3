#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Vexaphone needs.
# Idempotent: packages already present are left alone, so a second run does nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpulse-dev libsndfile1-dev
  libsm-dev libice-dev
  # running on a desktop
  qt6-qpa-plugins fonts-dejavu-core fonts-liberation2 fonts-croscore
  # tests: sound server, desktop, input, screenshots, screen reader view
  pulseaudio pulseaudio-utils sox
  pipewire pipewire-pulse pipewire-bin wireplumber weston xwayland qt6-wayland
  xvfb openbox xdotool x11-utils x11-xserver-utils wmctrl imagemagick
  at-spi2-core python3-pyatspi dbus-x11 python3 python3-xlib desktop-file-utils
  procps psmisc util-linux strace
  # the Windows pieces, cross-compiled to check they build
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
