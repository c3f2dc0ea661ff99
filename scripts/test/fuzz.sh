#!/usr/bin/env bash
# Every libFuzzer target (clang, ASan, UBSan, property checks) for a bounded time on a working
# copy of its seed corpus; any crash or broken property fails the stage. fuzz/run.sh runs longer.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages clang libclang-rt-14-dev libssl-dev

bash "$QUORVEL_ROOT/fuzz/run.sh" -t "${QUORVEL_FUZZ_SECONDS:-20}"
