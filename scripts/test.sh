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
# Two more legs are run only when named: debian12 and debian13 run the werror
# leg on a fresh minimal Debian of that release (scripts/test-on-debian.sh),
# which needs root or sudo.
set -uo pipefail
cd "$(dirname "$0")/.."

all_legs=(werror sanitize fuzz windows)
other_legs=(debian12 debian13)
legs=("${@:-${all_legs[@]}}")
for leg in "${legs[@]}"; do
    [[ " ${all_legs[*]} ${other_legs[*]} " == *" $leg "* ]] ||
        { echo "usage: $0 [LEG...], each LEG one of: ${all_legs[*]} ${other_legs[*]}" >&2; exit 2; }
done

bash scripts/install-deps.sh test || exit 1

jobs=$(nproc) # the cores this run may use, as taskset leaves them
# Tests at once: as many as the cores, up to four, where they compute (the
# fuzz targets, Wine's programs). The Linux legs' tests each start their own
# X server and sound server and wait on events far more than they compute
# (about a third of two cores in all, run two at once): there twice as many,
# up to eight, but no more of the sound player's tests, which play clips in
# real time and judge what they hear, than the above (a resource of that
# many slots, which each takes one of).
test_jobs=$((jobs < 4 ? jobs : 4))
waiting_jobs=$((jobs < 4 ? 2 * jobs : 8))
sound_players() {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"sound_player": [{"id": "0", "slots": %d}]}]}\n' \
        "$test_jobs" >"$1"
}

# The sources apt reads, for a check that the suite leaves them as they were.
apt_sources() {
    find /etc/apt/sources.list /etc/apt/sources.list.d -maxdepth 1 \
        \( -type f -exec sha256sum {} + -o -printf '%y %p\n' \) 2>/dev/null | sort
}

# Runs the tests (the command given) with a temporary directory of their own,
# and fails, naming it, on what they leave behind: files there, processes
# still running (those it started, whatever became of their environment, and
# any other with it as theirs), a server's files outside it, new entries in
# the user's home or runtime folder (scripts/leftovers.py), or a changed apt
# source. What is left is then removed and ended, so the next leg starts
# clean; what is in the user's own folders is only named.
run_tests() {
    local tmp status left
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexaphone-suite-XXXXXX") || return 1
    chmod 1777 "$tmp" # the scenarios' own user makes its folders there too
    local sources
    sources=$(apt_sources)
    TMPDIR=$tmp /usr/bin/python3 scripts/leftovers.py "$@"
    status=$?
    left=$(find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f\n')
    if [ -n "$left" ]; then
        echo "the tests left in the temporary directory:" $left
        status=1
    fi
    local pids
    pids=$(grep -lsxzF "TMPDIR=$tmp" /proc/[0-9]*/environ | cut -d/ -f3)
    if [ -n "$pids" ]; then
        echo "the tests left running:"
        ps -o pid=,user=,args= -p "${pids//$'\n'/,}"
        kill -KILL $pids 2>/dev/null
        status=1
    fi
    if [ "$(apt_sources)" != "$sources" ]; then
        echo "the tests changed apt's sources:"
        diff <(echo "$sources") <(apt_sources)
        status=1
    fi
    rm -rf "$tmp"
    return $status
}

# The ten slowest tests of a leg's CTest run in the build folder given, if it
# ran since the time given (seconds since the epoch): where the leg's time went.
slowest() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -f "$log" ] && [ "$(stat -c %Y "$log")" -ge "$2" ] || return 0
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /^Test time = / { printf "%8.1f s  %s\n", $4, name }' "$log" |
        sort -rn | head -10
}

# What a later leg needs and takes long to make: Qt for Windows (half an
# hour's build on two cores, where it is not cached) and a minimal Debian
# (mostly downloads). Each is made from the start of the run, beside the
# earlier legs, its work under the idle scheduler: it gets only the cores and
# the disk time that their tests leave idle while they wait on events, and none
# that a test or a build wants. The leg that needs it waits for what is left,
# then prints its output and its time; should it fail, that leg fails.
declare -A ahead_what ahead_pid ahead_result
ahead_dir=$(mktemp -d "${TMPDIR:-/tmp}/vexaphone-ahead-XXXXXX") || exit 1
# An interrupted run ends them, and whatever they started, with it.
end_ahead() {
    local leg
    for leg in "${!ahead_pid[@]}"; do
        kill -TERM -- -"${ahead_pid[$leg]}" 2>/dev/null
        wait "${ahead_pid[$leg]}" 2>/dev/null
    done
    rm -rf "$ahead_dir"
}
trap end_ahead EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
ahead() { # LEG WHAT COMMAND...: COMMAND for LEG, in a process group of its own
    local leg=$1
    ahead_what[$leg]=$2
    shift 2
    setsid bash -c 'start=$SECONDS; "${@:2}"; status=$?; echo $((SECONDS - start)) >"$1.took"; exit $status' \
        _ "$ahead_dir/$leg" "$@" >"$ahead_dir/$leg.log" 2>&1 </dev/null &
    ahead_pid[$leg]=$!
}
# Waits for what was made ahead for LEG (if anything), and shows its output.
await() {
    local leg=$1 status=0 waited=$SECONDS
    [ -n "${ahead_pid[$leg]:-}" ] || return 0
    wait "${ahead_pid[$leg]}" || status=$?
    unset "ahead_pid[$leg]"
    ahead_result[$leg]="${ahead_what[$leg]}, made beside the legs before: $([ $status -eq 0 ] && echo ready ||
        echo FAILED) in $(cat "$ahead_dir/$leg.took" 2>/dev/null || echo ?) s, waited for $((SECONDS - waited)) s"
    echo "--- ${ahead_result[$leg]}"
    cat "$ahead_dir/$leg.log"
    echo "---"
    return $status
}
for preset in "${legs[@]:1}"; do # the first leg would only wait for it
    case $preset in
        # Its download (and the GnuPG sockets that apt's check of it makes in
        # the runtime folder, for as long as that lasts) before the first
        # leg's tests: only the build is idle.
        windows) ahead windows "Qt for Windows" \
            env VEXAPHONE_QT_BUILD_IDLE=1 bash scripts/build-windows.sh --qt-prefix ;;
        # Through sudo only where it asks no password of a job without the
        # terminal; else the leg builds it, asking on the terminal.
        debian*) [ "$(id -u)" -eq 0 ] || setsid --wait sudo -n true </dev/null 2>/dev/null || continue
            ahead "$preset" "the minimal Debian ${preset#debian}" \
            chrt --idle 0 ionice -c 3 nice -n 19 bash scripts/test-on-debian.sh --base "${preset#debian}" ;;
    esac
done

declare -A result slow
for preset in "${legs[@]}"; do
    start=$SECONDS
    started_at=$(date +%s)
    echo "=== $preset"
    if [[ $preset == debian* ]]; then
        await "$preset" &&
            bash scripts/test-on-debian.sh "${preset#debian}" werror
    elif [ "$preset" = windows ]; then
        # The build too: it fetches Qt's source through apt.
        await windows &&
            run_tests bash -c 'bash scripts/build-windows.sh --tests &&
            VEXAPHONE_QT_WINDOWS=$(bash scripts/build-windows.sh --qt-prefix) ctest --preset windows -j "$1"' \
            windows "$test_jobs"
    else
        if [ "$preset" = fuzz ]; then
            parallel=(-j "$test_jobs")
        else
            parallel=(-j "$waiting_jobs") # the preset names the sound players' slots, written below
        fi
        cmake --preset "$preset" &&
            cmake --build --preset "$preset" --parallel "$jobs" &&
            sound_players "build-$preset/sound-players.json" &&
            run_tests ctest --preset "$preset" "${parallel[@]}"
    fi
    status=$?
    result[$preset]="$([ $status -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
    case $preset in
        windows) slow[$preset]=$(slowest build-windows/build "$started_at") ;;
        debian*) ;; # its own summary, printed inside, names them
        *) slow[$preset]=$(slowest "build-$preset" "$started_at") ;;
    esac
done

echo "=== summary"
failed=0
for preset in "${legs[@]}"; do
    echo "$preset: ${result[$preset]}"
    [ -z "${ahead_result[$preset]:-}" ] || echo "  ${ahead_result[$preset]}"
    if [ -n "${slow[$preset]:-}" ]; then
        echo "  its slowest tests:"
        echo "${slow[$preset]}"
    fi
    [[ ${result[$preset]} == passed* ]] || failed=1
done
exit $failed
