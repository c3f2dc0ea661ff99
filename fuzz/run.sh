#!/usr/bin/env bash
# Builds the fuzz targets with clang (preset fuzz) and runs them on a working copy of their seed
# corpora.
#   fuzz/run.sh                            every target for 10 minutes each
#   fuzz/run.sh -t 20                      every target for 20 seconds each
#   fuzz/run.sh -n 10000000 response_reader  one target for ten million executions
#   fuzz/run.sh -j 4 -t 60                 four targets at a time (default: one)
#   fuzz/run.sh -j 2 -b 60                 the run's whole budget: each target gets an equal share
#                                          of 60 s of wall time, two at a time
# New inputs collect in build/fuzz/work/<target>/ (the seeds in fuzz/corpus/ stay as they are);
# a crash or a broken property is saved to build/fuzz/artifacts/<target>/ and fails the run.
# Each run ends with libFuzzer's "Done <n> runs in <s> second(s)" line.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
build="${QUORVEL_FUZZ_BUILD:-$(preset_dir fuzz)}"
seconds=600
runs=""
parallel=1
budget=""
while getopts "t:n:j:b:" option; do
    case "$option" in
        t) seconds="$OPTARG" ;;
        n) runs="$OPTARG" ;;
        j) parallel="$OPTARG" ;;
        b) budget="$OPTARG" ;;
        *) die "usage: $0 [-t seconds | -n runs | -b budget_seconds] [-j parallel] [target...]" ;;
    esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    # Every target: one source file NAME_fuzz.cpp each.
    for source in "$QUORVEL_ROOT"/fuzz/*_fuzz.cpp; do
        name="$(basename "$source")"
        targets+=("${name%_fuzz.cpp}")
    done
fi
[ "$parallel" -le ${#targets[@]} ] || parallel=${#targets[@]}
if [ -n "$budget" ]; then
    rounds=$(((${#targets[@]} + parallel - 1) / parallel))
    seconds=$((budget / rounds))
fi
echo "fuzzing ${#targets[@]} targets, $parallel at a time"

(cd "$QUORVEL_ROOT" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" -j "$QUORVEL_JOBS" --target "${targets[@]/#/quorvel_fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
limit=(-max_total_time="$seconds")
[ -z "$runs" ] || limit=(-runs="$runs")

# fuzz_one TARGET: one target on its corpus; its output goes to a log, the summary to stdout.
fuzz_one() {
    local target="$1" work="$build/work/$1" artifacts="$build/artifacts/$1" status=0
    local log="$build/work/$target.log"
    mkdir -p "$work" "$artifacts"
    cp -n "$QUORVEL_ROOT/fuzz/corpus/$target/"* "$work/"
    "$build/fuzz/quorvel_fuzz_$target" "${limit[@]}" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" >"$log" 2>&1 || status=$?
    printf '\n==> fuzzed %s (%s)\n' "$target" "${limit[*]}"
    grep -E '^(Done|stat::number_of_executed_units)|property broken|ERROR|SUMMARY' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "fuzz target $target failed (status $status); inputs in $artifacts" >&2
        return 1
    fi
}

# Up to `parallel` targets at a time; every one runs to its end, and any failure fails the run.
failed=0
pids=()
for target in "${targets[@]}"; do
    if [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
    fuzz_one "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
[ "$failed" -eq 0 ] || die "a fuzz target failed"
