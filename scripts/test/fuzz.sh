#!/usr/bin/env bash
# Every libFuzzer target (clang, ASan, UBSan, property checks) for a bounded time on a working
# copy of its seed corpus; any crash or broken property fails the stage. fuzz/run.sh runs longer.
#
# The budget follows the cores: as many targets run at once as there are cores, and together
# they share FUZZ_BUDGET_SECONDS of wall time, so each target gets more time where more cores
# run at once. QUORVEL_FUZZ_SECONDS sets the seconds per target instead.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages clang libclang-rt-14-dev libssl-dev

FUZZ_BUDGET_SECONDS=60

if [ -n "${QUORVEL_FUZZ_SECONDS:-}" ]; then
    bash "$QUORVEL_ROOT/fuzz/run.sh" -j "$QUORVEL_JOBS" -t "$QUORVEL_FUZZ_SECONDS"
else
    bash "$QUORVEL_ROOT/fuzz/run.sh" -j "$QUORVEL_JOBS" -b "$FUZZ_BUDGET_SECONDS"
fi
