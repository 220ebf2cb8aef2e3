#!/usr/bin/env bash
# Installs what is missing, then builds Vexaphone twice and runs the whole suite
# in each build: once with warnings as errors, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" --parallel "$jobs"
    # The desktop tests each start their own X server and sound server; they
    # share the machine fine, but not in unlimited numbers.
    ctest --test-dir "$dir" --output-on-failure --parallel 4 --timeout 900
}

run_suite build-werror -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAPHONE_WERROR=ON

export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVEXAPHONE_WERROR=ON -DVEXAPHONE_SANITIZE=ON

# The fuzz targets, built with clang and the same sanitizers, each run for a
# bounded time from a seed corpus of our own; a crash, leak or hang fails.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVEXAPHONE_WERROR=ON -DVEXAPHONE_FUZZ=ON
cmake --build build-fuzz --parallel "$jobs" --target make_fuzz_seeds fuzz_clip fuzz_settings
ctest --test-dir build-fuzz -L fuzz --output-on-failure --parallel 2
