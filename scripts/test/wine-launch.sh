#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest and test discovery:
#   wine-launch.sh LOADER PROGRAM [ARGS...]
#
# Now and then Wine fails to start a program at all: the process ends at once, with an error
# status and without a byte of output (seen once in a CI run on a two-core machine: a test that
# takes 0.4 s there failed after 0.07 s, and passed in every other run). Such a start, and only such
# a start, is tried again, at most `attempts` times in all, each retry announced on stderr. A
# program that wrote anything to stdout, that succeeded, or that ran longer than a failed start
# takes keeps its result, so a failing or crashing test still fails.
set -uo pipefail

[ $# -ge 2 ] || { echo "usage: wine-launch.sh LOADER PROGRAM [ARGS...]" >&2; exit 2; }
loader="$1"
shift

attempts=3
start_limit_ms=5000 # a failed start ends well within this; a test that ran ends later

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for attempt in $(seq 1 "$attempts"); do
    began=$(date +%s%N)
    # stdout passes through as it comes; the copy only tells whether anything came at all.
    "$loader" "$@" | tee "$out"
    status=${PIPESTATUS[0]}
    took_ms=$(( ($(date +%s%N) - began) / 1000000 ))
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$took_ms" -ge "$start_limit_ms" ] ||
        [ "$attempt" -eq "$attempts" ]; then
        exit "$status"
    fi
    echo "wine-launch: $(basename "$1") ended with status $status after ${took_ms} ms without" \
        "any output, so Wine did not start it; starting it again ($((attempt + 1)) of $attempts)" >&2
done
