#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test suite. CI runs exactly this.
#   bash scripts/test.sh              every stage, in order
#   bash scripts/test.sh native       one or more named stages (see scripts/test/)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

stages=(native install sanitizers threads fuzz integration examples windows package)
[ $# -gt 0 ] && stages=("$@")

for stage in "${stages[@]}"; do
    say "stage: $stage"
    start=$(date +%s)
    bash "$QUORVEL_ROOT/scripts/test/$stage.sh"
    say "stage $stage passed in $(( $(date +%s) - start )) s"
done
say "all test stages passed: ${stages[*]}"
