#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test suite. CI runs exactly this.
#   bash scripts/test.sh              every stage, in order
#   bash scripts/test.sh native       one or more named stages (see scripts/test/)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Minutes the whole run takes on 2 cores (CONTRIBUTING.md, "How long the run takes", has each
# stage's share and how it was found).
QUORVEL_CI_MINUTES_TWO_CORES=25

all_stages=(native install sanitizers threads fuzz integration proxy examples python windows package)
stages=("${all_stages[@]}")
[ $# -gt 0 ] && stages=("$@")
for stage in "${stages[@]}"; do
    [[ " ${all_stages[*]} " == *" $stage "* ]] ||
        die "no stage '$stage'; the stages are: ${all_stages[*]}"
done

say "running the stages ${stages[*]} with $QUORVEL_JOBS jobs at a time"
if [ $# -eq 0 ]; then
    echo "All the stages together take about $QUORVEL_CI_MINUTES_TWO_CORES minutes on a machine with"
    echo "2 cores (each stage's share is in CONTRIBUTING.md), once the Debian packages they need"
    echo "are installed (the first run installs them). The build trees go to build/."
fi

# A stage that passed with something left out writes one line about it to this file, which is
# shown with its result.
QUORVEL_STAGE_NOTE="$(mktemp)"
export QUORVEL_STAGE_NOTE
trap 'rm -f "$QUORVEL_STAGE_NOTE"' EXIT

run_start=$(date +%s)
summary=()
for i in "${!stages[@]}"; do
    stage="${stages[$i]}"
    say "stage: $stage"
    start=$(date +%s)
    : >"$QUORVEL_STAGE_NOTE"
    if ! bash "$QUORVEL_ROOT/scripts/test/$stage.sh"; then
        say "stage $stage failed after $(($(date +%s) - start)) s; to run it and the stages after" \
            "it again: bash scripts/test.sh ${stages[*]:$i}"
        exit 1
    fi
    result="passed"
    [ ! -s "$QUORVEL_STAGE_NOTE" ] || result="passed ($(head -n1 "$QUORVEL_STAGE_NOTE"))"
    summary+=("$(printf '%-12s %s in %d s' "$stage" "$result" $(($(date +%s) - start)))")
    say "stage $stage $result in $(($(date +%s) - start)) s"
done
say "all test stages passed in $(($(date +%s) - run_start)) s: ${stages[*]}"
printf '  %s\n' "${summary[@]}"
