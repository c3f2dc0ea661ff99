#!/usr/bin/env bash
# Formatting and shellcheck, then a release build with g++ and clang (warnings are errors), the whole suite and
# the export list.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages clang clang-format shellcheck libgtest-dev libgmock-dev binutils libssl-dev

bash "$QUORVEL_ROOT/scripts/check-format.sh"
bash "$QUORVEL_ROOT/scripts/check-shell.sh"

build="$QUORVEL_ROOT/build/release"
cmake_build "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON
ctest --test-dir "$build" --output-on-failure -j "$QUORVEL_JOBS"
bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$build/libquorvel.so"

say "clang build (warnings are errors)"
cmake_build "$QUORVEL_ROOT/build/clang" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON \
    -DQUORVEL_BUILD_TESTS=ON -DCMAKE_CXX_COMPILER=clang++
