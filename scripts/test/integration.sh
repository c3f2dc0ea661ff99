#!/usr/bin/env bash
# The host program against real web servers as they ship (nginx, Apache, lighttpd, Python's
# http.server, Node), each on 127.0.0.1, over plain HTTP and over TLS with a certificate from a
# private CA that the tests make, started and stopped by the test scripts in tests/integration/,
# which print TAP and run under prove. Runs the installed host program of the tree the install
# stage checks, so it needs no test framework.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_packages nginx-light apache2 lighttpd lighttpd-mod-openssl python3 nodejs curl openssl perl

installed_tree

say "integration: tests/integration/*_test.sh"
QUORVEL="$QUORVEL_PREFIX/bin/quorvel" prove --verbose --exec bash "$QUORVEL_ROOT"/tests/integration/*_test.sh
