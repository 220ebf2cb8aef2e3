#!/usr/bin/env bash
# Installs what is missing, then builds Vexaphone four ways and runs the suite
# in each (CMakePresets.json): once with warnings as errors; once under
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets, built with
# clang and the same sanitizers, each run for a bounded time from a starting
# corpus of our own, where a crash, a leak or a hang fails; and for Windows,
# cross-built with mingw-w64 (scripts/build-windows.sh), its tests and its zip's
# program run under Wine. Every leg runs, whatever the one before did; a
# summary of each comes at the end, and the run fails if any leg failed.
# Legs named on the command line (scripts/test.sh werror fuzz) run alone.
set -uo pipefail
cd "$(dirname "$0")/.."

all_legs=(werror sanitize fuzz windows)
legs=("${@:-${all_legs[@]}}")
for leg in "${legs[@]}"; do
    [[ " ${all_legs[*]} " == *" $leg "* ]] || { echo "usage: $0 [LEG...], each LEG one of: ${all_legs[*]}" >&2; exit 2; }
done

bash scripts/install-deps.sh test || exit 1

jobs=$(nproc) # the cores this run may use, as taskset leaves them
# Tests at once: as many as the cores, up to four. The desktop tests each start
# their own X server and sound server, and wait on events more than they
# compute, but a sound test starved of its core hears its clip late.
test_jobs=$((jobs < 4 ? jobs : 4))
declare -A result
for preset in "${legs[@]}"; do
    start=$SECONDS
    echo "=== $preset"
    if [ "$preset" = windows ]; then
        bash scripts/build-windows.sh --tests &&
            VEXAPHONE_QT_WINDOWS=$(bash scripts/build-windows.sh --qt-prefix) ctest --preset windows -j "$test_jobs"
    else
        cmake --preset "$preset" &&
            cmake --build --preset "$preset" --parallel "$jobs" &&
            ctest --preset "$preset" -j "$test_jobs"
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
