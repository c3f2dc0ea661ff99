#!/usr/bin/env bash
# The whole native suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
# halting on the first report (the options are the ci-asan test preset's). The build is clang's,
# with warnings as errors: it is the clang warning check of every target, the suites included.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages clang libclang-rt-14-dev libgtest-dev libgmock-dev libssl-dev python3 openssl

preset_build ci-asan
preset_test ci-asan
