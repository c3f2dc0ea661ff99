#!/usr/bin/env bash
# The whole native suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
# halting on the first report (the options are the ci-asan test preset's).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages libgtest-dev libgmock-dev libssl-dev python3 openssl

preset_build ci-asan
preset_test ci-asan
