#!/usr/bin/env bash
# Builds the library and the host program, then shows them working.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_build_tools

build="$QUORVEL_ROOT/build/demo"
cmake_build "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF
quorvel="$build/tools/quorvel"

say "quorvel md5 'The quick brown fox jumps over the lazy dog'"
"$quorvel" md5 'The quick brown fox jumps over the lazy dog'
