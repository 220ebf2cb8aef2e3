#!/usr/bin/env bash
# Installs what is missing, then builds Vexaphone four ways and runs the suite
# in each (CMakePresets.json): once with warnings as errors; once under
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets, built with
# clang and the same sanitizers, each run for a bounded time from a starting
# corpus of our own, where a crash, a leak or a hang fails; and for Windows,
# cross-built with mingw-w64 (scripts/build-windows.sh), its tests and its zip's
# program run under Wine. Every leg runs, whatever the one before did; a
# summary of each comes at the end, and the run fails if any leg failed.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test || exit 1

jobs=$(nproc)
declare -A result
legs=(werror sanitize fuzz windows)
for preset in "${legs[@]}"; do
    start=$SECONDS
    echo "=== $preset"
    if [ "$preset" = windows ]; then
        bash scripts/build-windows.sh --tests &&
            VEXAPHONE_QT_WINDOWS=$(bash scripts/build-windows.sh --qt-prefix) ctest --preset windows
    else
        cmake --preset "$preset" &&
            cmake --build --preset "$preset" --parallel "$jobs" &&
            # The desktop tests each start their own X server and sound server;
            # they share the machine fine, but not in unlimited numbers.
            ctest --preset "$preset"
    fi
    status=$?
    result[$preset]="$([ $status -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
done

echo "=== summary"
failed=0
for preset in "${legs[@]}"; do
    echo "$preset: ${result[$preset]}"
    [[ ${result[$preset]} == passed* ]] || failed=1
done
exit $failed
