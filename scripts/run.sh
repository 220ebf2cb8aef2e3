#!/usr/bin/env bash
# Installs what is missing, builds Vexaphone and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAPHONE_TESTS=OFF
cmake --build build --parallel "$(nproc)" --target vexaphone
exec build/bin/vexaphone
