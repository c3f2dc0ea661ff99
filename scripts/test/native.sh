#!/usr/bin/env bash
# Formatting, shellcheck, the layers and the documented interface (check-docs.sh), then a
# release build with g++ (warnings are errors), the whole suite on it and the export list. The
# clang build of every target, the suites included, with warnings as errors is the sanitizers
# stage's, whose suites run too.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages clang-format shellcheck libgtest-dev libgmock-dev binutils libssl-dev python3 \
    openssl

bash "$QUORVEL_ROOT/scripts/check-format.sh"
bash "$QUORVEL_ROOT/scripts/check-shell.sh"
bash "$QUORVEL_ROOT/scripts/check-layers.sh"
bash "$QUORVEL_ROOT/scripts/check-docs.sh"

preset_build ci-native
preset_test ci-native
bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$(preset_dir ci-native)/libquorvel.so"
