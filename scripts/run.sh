#!/usr/bin/env bash
# Installs what is missing, builds Vexaphone and starts it. It needs a
# graphical session (X11 or Wayland) to show its window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
bash scripts/build-program.sh build
exec build/bin/vexaphone
