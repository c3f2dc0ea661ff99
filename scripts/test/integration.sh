#!/usr/bin/env bash
# The host program against a real web server: nginx on 127.0.0.1, started and stopped here.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages libgtest-dev libgmock-dev nginx-light curl

build="$QUORVEL_ROOT/build/release"
cmake_build "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON

for test in "$QUORVEL_ROOT"/tests/integration/*_test.sh; do
    say "integration: $(basename "$test")"
    QUORVEL="$build/tools/quorvel" bash "$test"
done
