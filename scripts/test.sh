#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test suite. CI runs exactly this.
#   bash scripts/test.sh              every stage, in order
#   bash scripts/test.sh native       one or more named stages (see scripts/test/)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

all_stages=(native install sanitizers threads fuzz integration proxy examples python windows package)
stages=("${all_stages[@]}")
[ $# -gt 0 ] && stages=("$@")
for stage in "${stages[@]}"; do
    [[ " ${all_stages[*]} " == *" $stage "* ]] ||
        die "no stage '$stage'; the stages are: ${all_stages[*]}"
done

say "running the stages ${stages[*]} with $QUORVEL_JOBS jobs at a time"
if [ $# -eq 0 ]; then
    echo "Every stage takes about 20 minutes on 8 cores, 25 on 2, once the Debian packages it"
    echo "needs are installed (the first run installs them). The build trees go to build/."
fi

for i in "${!stages[@]}"; do
    stage="${stages[$i]}"
    say "stage: $stage"
    start=$(date +%s)
    if ! bash "$QUORVEL_ROOT/scripts/test/$stage.sh"; then
        say "stage $stage failed after $(($(date +%s) - start)) s; to run it and the stages after" \
            "it again: bash scripts/test.sh ${stages[*]:$i}"
        exit 1
    fi
    say "stage $stage passed in $(($(date +%s) - start)) s"
done
say "all test stages passed: ${stages[*]}"
