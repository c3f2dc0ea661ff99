#!/usr/bin/env bash
# The host program against real web servers as they ship (nginx, Apache, lighttpd, Python's
# http.server, Node), each on 127.0.0.1, over plain HTTP and over TLS with a certificate from a
# private CA that the tests make, started and stopped by the test scripts in tests/integration/.
# The test scripts print TAP and run under prove. Builds only the library and the host program,
# in a tree of its own, so it needs no test framework.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages nginx-light apache2 lighttpd lighttpd-mod-openssl python3 nodejs curl openssl perl

build="$QUORVEL_ROOT/build/integration"
cmake_build "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=OFF

say "integration: tests/integration/*_test.sh"
QUORVEL="$build/tools/quorvel" prove --verbose --exec bash "$QUORVEL_ROOT"/tests/integration/*_test.sh
