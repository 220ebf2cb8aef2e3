#!/usr/bin/env bash
# Builds the program, without the tests, as run.sh does: into build/ or the
# directory given. Everything that `cmake --install` takes is built too (the
# gong, the settings files, the icons), so the README's install works next.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAPHONE_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
