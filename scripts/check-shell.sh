#!/usr/bin/env bash
# check-shell.sh: every shell script of the repository passes shellcheck, following what it
# sources (.shellcheckrc: sourced files are looked up beside the script that sources them).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QUORVEL_ROOT"
mapfile -t files < <({ git ls-files '*.sh' .ci/run; git ls-files --others --exclude-standard '*.sh'; } | sort -u)
shellcheck -x "${files[@]}"
echo "shellcheck: ${#files[@]} scripts pass"
