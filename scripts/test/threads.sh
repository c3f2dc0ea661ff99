#!/usr/bin/env bash
# The concurrency tests (test names starting "Threads.") built with ThreadSanitizer and run with
# halt_on_error, so that any data race fails the stage.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages clang libclang-rt-14-dev libgtest-dev libgmock-dev libssl-dev

build="$QUORVEL_ROOT/build/tsan"
cmake_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON \
    -DQUORVEL_BUILD_TOOLS=OFF -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=thread
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$QUORVEL_ROOT/scripts/test/threads.tsan.supp"
ctest --test-dir "$build" --output-on-failure -R '^Threads\.' --no-tests=error
