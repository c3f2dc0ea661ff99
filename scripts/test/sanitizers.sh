#!/usr/bin/env bash
# The whole native suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
# halting on the first report.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages libgtest-dev libgmock-dev libssl-dev

build="$QUORVEL_ROOT/build/asan"
cmake_build "$build" -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON \
    -DQUORVEL_SANITIZE=address,undefined
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir "$build" --output-on-failure -j "$QUORVEL_JOBS"
