#!/usr/bin/env bash
# The concurrency tests (test names starting "Threads.": tests/host and the TLS table) built with
# ThreadSanitizer and run with halt_on_error, so that any data race fails the stage. The ci-tsan
# presets build only those programs and pick those tests.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages clang libclang-rt-14-dev libgtest-dev libgmock-dev libssl-dev python3 openssl

preset_build ci-tsan
preset_test ci-tsan
