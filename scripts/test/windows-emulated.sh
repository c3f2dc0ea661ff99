#!/usr/bin/env bash
# The win32 suites under qemu-user, for a kernel that cannot start 32-bit programs:
#   windows-emulated.sh BUILD [SET [PROGRAM...]]
#
# Run by the windows stage inside the private namespace where qemu-user runs 32-bit programs
# (windows_in_namespace and windows_register_emulator of scripts/windows-env.sh), with the Wine
# environment of the win32 prefix exported and its wineserver up. BUILD is the ci-win32 tree.
#
# The programs and their sets come from windows-emulated-suites.txt beside this script, which says
# why each one is where it is. Every program runs once with all its cases: a Wine process start
# costs seconds under emulation, so one per case (as ctest runs them) would cost the stage many
# minutes. The gating set must pass; the informational set is run after it, under a wall-time
# cap, and what it did is printed with its count but never fails the stage. SET (gating or
# informational) runs one set alone; PROGRAM... only the programs named.
#
# Each program's output is kept in BUILD/emulated/PROGRAM.log; a failing GoogleTest case is named
# in the program's line. The last line, kept in BUILD/emulated/summary too, says what ran:
#   win32: N suites gating passed, M informational (K passed), under qemu-user
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUORVEL_ROOT/scripts/windows-env.sh"

# How long one program of each set may run, in seconds: beyond it the program is stopped and
# counts as failed (gating) or as not finished (informational).
gating_program_seconds=120
informational_program_seconds=120
# What emulation may add to the stage, in seconds, from QUORVEL_WIN32_STARTED (the epoch second
# the namespace's run began: the prefix, the gating set). The informational set gets what is
# left of it, less the time to stop what runs; QUORVEL_WIN32_INFORMATIONAL_SECONDS sets its
# share instead. Programs not started by then are reported as not run.
emulated_stage_seconds=300
stop_margin_seconds=15

list="$QUORVEL_ROOT/scripts/test/windows-emulated-suites.txt"
launcher="$QUORVEL_ROOT/scripts/test/wine-launch.sh"
peer="$QUORVEL_ROOT/scripts/tls/with-peer.sh"

[ $# -ge 1 ] || die "usage: windows-emulated.sh BUILD [SET [PROGRAM...]]"
build="$(cd "$1" && pwd)"
only_set="${2:-}"
shift $(($# < 2 ? $# : 2))
only_programs=("$@")
: "${WINEPREFIX:?the Wine environment of the win32 prefix (windows_env)}"
windows_arch win32
logs="$build/emulated"
rm -rf "$logs"
mkdir -p "$logs"

# entries SET: the entries of SET in the list, one a line: HOW PROGRAM [ARGUMENTS]. Comments and
# blank lines are skipped; the reason after `|` is for the reader.
entries() {
    local set how program
    while IFS='|' read -r line _; do
        read -r set how program <<<"$line" || true
        [ "$set" = "$1" ] || continue
        if [ ${#only_programs[@]} -gt 0 ] && ! [[ " ${only_programs[*]} " == *" ${program%% *} "* ]]; then
            continue
        fi
        echo "$how $program"
    done < <(grep -v -E '^[[:space:]]*(#|$)' "$list")
}

# log_name PROGRAM [ARGUMENTS]: the log's name, the arguments joined to the program's name.
log_name() {
    echo "$*" | tr -c '[:alnum:]_.=\n-' '-'
}

# run_entry SECONDS HOW PROGRAM [ARGUMENTS]: runs the program once, whole, in its own folder of
# the tree, under Wine, and through the TLS test peer when HOW says so (gtest+peer, plain+peer);
# for HOW examples, the examples stage's Windows run on this tree.
# Writes its output to its log and "STATUS SECONDS" to the log's .status file.
run_entry() {
    local seconds="$1" how="$2" program="$3"
    shift 3
    local log exe folder="$build" began status=0 command=()
    log="$logs/$(log_name "$program" "$@")"
    if [ "$how" = examples ]; then
        command=(bash "$QUORVEL_ROOT/scripts/test/examples.sh" windows "$win_triple-gcc" "$build"
            "$win_loader")
    else
        exe="$(find "$build" -path "$WINEPREFIX" -prune -o -name "$program.exe" -not -path '*/CMakeFiles/*' -print | head -n1)"
        if [ -z "$exe" ]; then
            echo "no $program.exe in $build" >"$log.log"
            echo "127 0" >"$log.status"
            return 0
        fi
        folder="$(dirname "$exe")"
        [[ "$how" == *+peer ]] && command=(bash "$peer" "$build/tls-certs")
        command+=(bash "$launcher" "$win_loader" "$exe" "$@")
    fi
    began=$SECONDS
    (cd "$folder" && timeout -k 10 "$seconds" "${command[@]}") </dev/null >"$log.log" 2>&1 ||
        status=$?
    echo "$status $((SECONDS - began))" >"$log.status"
}

# summary HOW PROGRAM [ARGUMENTS]: one line on how the program's run went, from its status and,
# for a GoogleTest program, its output: the cases passed, failed (each named) and skipped, or
# for a program stopped at its time limit the case it was in. True when it passed.
summary() {
    local how="$1" program="$2" log status seconds passed failed skipped names running
    shift 2
    log="$logs/$(log_name "$program" "$@")"
    read -r status seconds <"$log.status"
    local name="$program${*:+ $*}"
    if [[ "$how" != gtest* ]]; then
        if [ "$status" -eq 0 ]; then
            echo "  passed  $name (${seconds} s)"
            return 0
        fi
        [ "$status" -eq 124 ] && status="stopped at its time limit"
        echo "  FAILED  $name: exit status $status (${seconds} s); $(grep -m1 FAILED "$log.log" || true)"
        return 1
    fi
    passed="$(grep -c '^\[       OK \]' "$log.log" || true)"
    skipped="$(grep -c '^\[  SKIPPED \]' "$log.log" || true)"
    names="$(sed -n 's/^\[  FAILED  \] \([^ ]*\) (.*/\1/p' "$log.log" | sort -u | tr '\n' ' ')"
    failed="$(wc -w <<<"$names")"
    if [ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && grep -q '^\[  PASSED  \]' "$log.log"; then
        echo "  passed  $name: $passed cases, $skipped skipped (${seconds} s)"
        return 0
    fi
    local why="exit status $status"
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        running="$(awk '/^\[ RUN      \]/ {case=$4} /^\[ *(OK|FAILED|SKIPPED) *\]/ {case=""} END {print case}' "$log.log")"
        why="stopped at its time limit${running:+ in $running}"
    fi
    echo "  FAILED  $name: $passed cases passed, $failed failed${names:+ ($names)}, $skipped skipped; $why (${seconds} s)"
    return 1
}

# run_set SET SECONDS [BUDGET]: runs the set's programs, as many at once as QUORVEL_JOBS, each
# within SECONDS; with a BUDGET (seconds), every program ends within it and none starts after it
# has run out. Prints one line per program and sets set_count, set_passed and set_not_run.
run_set() {
    local set="$1" seconds="$2" budget="${3:-}" began=$SECONDS how program arguments entry limit
    local -a started=()
    set_count=0
    set_passed=0
    set_not_run=()
    while read -r how program arguments; do
        set_count=$((set_count + 1))
        while [ "$(jobs -rp | wc -l)" -ge "$QUORVEL_JOBS" ]; do
            wait -n || true
        done
        limit="$seconds"
        if [ -n "$budget" ]; then
            limit=$((budget - (SECONDS - began)))
            if [ "$limit" -le 0 ]; then
                set_not_run+=("$program${arguments:+ $arguments}")
                continue
            fi
            [ "$limit" -le "$seconds" ] || limit="$seconds"
        fi
        # shellcheck disable=SC2086 # the arguments are words
        run_entry "$limit" "$how" "$program" $arguments &
        started+=("$how $program${arguments:+ $arguments}")
    done < <(entries "$set")
    wait
    for entry in "${started[@]}"; do
        # shellcheck disable=SC2086 # the entry is words
        if summary $entry; then
            set_passed=$((set_passed + 1))
        fi
    done
    for entry in "${set_not_run[@]}"; do
        echo "  not run $entry: the set's ${budget} s had run out"
    done
}

gating_count=0
gating_passed=0
if [ -z "$only_set" ] || [ "$only_set" = gating ]; then
    say "win32 under qemu-user: the gating suites (scripts/test/windows-emulated-suites.txt)"
    run_set gating "$gating_program_seconds"
    gating_count=$set_count
    gating_passed=$set_passed
fi
informational_count=0
informational_passed=0
if [ -z "$only_set" ] || [ "$only_set" = informational ]; then
    informational_set_seconds="${QUORVEL_WIN32_INFORMATIONAL_SECONDS:-$((emulated_stage_seconds -
        ($(date +%s) - ${QUORVEL_WIN32_STARTED:-$(date +%s)}) - stop_margin_seconds))}"
    [ "$informational_set_seconds" -gt 0 ] || informational_set_seconds=1
    say "win32 under qemu-user: the informational suites, within ${informational_set_seconds} s" \
        "(they do not gate: threads and loopback peers are not deterministic under qemu-user)"
    run_set informational "$informational_program_seconds" "$informational_set_seconds"
    informational_count=$set_count
    informational_passed=$set_passed
fi
echo "logs: $logs"
if [ "$gating_passed" -ne "$gating_count" ]; then
    echo "win32: $((gating_count - gating_passed)) of $gating_count gating suites FAILED," \
        "$informational_count informational ($informational_passed passed), under qemu-user" >&2
    exit 1
fi
echo "win32: $gating_count suites gating passed, $informational_count informational" \
    "($informational_passed passed), under qemu-user" | tee "$logs/summary"
