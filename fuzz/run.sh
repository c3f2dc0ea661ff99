#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them on a working copy of their seed corpora.
#   fuzz/run.sh                            every target for 10 minutes each
#   fuzz/run.sh -t 20                      every target for 20 seconds each
#   fuzz/run.sh -n 10000000 response_reader  one target for ten million executions
# New inputs collect in build/fuzz/work/<target>/ (the seeds in fuzz/corpus/ stay as they are);
# a crash or a broken property is saved to build/fuzz/artifacts/<target>/ and stops the run with
# a failing status. Each run ends with libFuzzer's "Done <n> runs in <s> second(s)" line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_FUZZ_BUILD:-$root/build/fuzz}"
seconds=600
runs=""
while getopts "t:n:" option; do
    case "$option" in
        t) seconds="$OPTARG" ;;
        n) runs="$OPTARG" ;;
        *) echo "usage: $0 [-t seconds] [-n runs] [target...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(response_reader header_tokenizer lexical_cast url_encode md5)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_TOOLS=OFF \
    -DQUORVEL_WERROR=ON >/dev/null
cmake --build "$build" -j "${QUORVEL_JOBS:-2}" --target "${targets[@]/#/quorvel_fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
limit=(-max_total_time="$seconds")
[ -z "$runs" ] || limit=(-runs="$runs")
for target in "${targets[@]}"; do
    work="$build/work/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    cp -n "$root/fuzz/corpus/$target/"* "$work/"
    printf '\n==> fuzzing %s (%s)\n' "$target" "${limit[*]}"
    log="$build/work/$target.log"
    status=0
    "$build/fuzz/quorvel_fuzz_$target" "${limit[@]}" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" >"$log" 2>&1 || status=$?
    grep -E '^(Done|stat::number_of_executed_units)|property broken|ERROR|SUMMARY' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "fuzz target $target failed (status $status); inputs in $artifacts" >&2
        exit 1
    fi
done
