#!/usr/bin/env bash
# Installs what is missing, then builds Vexaphone three ways and runs the suite
# in each (CMakePresets.json): once with warnings as errors; once under
# AddressSanitizer and UndefinedBehaviorSanitizer; and the fuzz targets, built
# with clang and the same sanitizers, each run for a bounded time from a starting
# corpus of our own, where a crash, a leak or a hang fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)
for preset in werror sanitize fuzz; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" --parallel "$jobs"
    # The desktop tests each start their own X server and sound server; they
    # share the machine fine, but not in unlimited numbers.
    ctest --preset "$preset"
done
