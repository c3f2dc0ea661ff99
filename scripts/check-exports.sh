#!/usr/bin/env bash
# check-exports.sh LIBRARY: the library must export exactly the functions named in
# cmake/exports.txt, under those plain names, and nothing else (no C++ symbol, no helper).
# LIBRARY is an ELF shared object (read with nm -D) or a Windows DLL, 32- or 64-bit (read from
# its export table with the matching mingw-w64 objdump, or a multi-target objdump).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/windows-env.sh"
lib="$1"

expected="$(export_names | LC_ALL=C sort)"

# The first bytes tell the two formats apart: 0x7f "ELF", or the "MZ" of a PE image.
magic="$(head -c 4 "$lib" | od -An -tx1 | tr -d ' \n')"
case "$magic" in
    7f454c46)
        # Version nodes, if a version script ever names one, are not functions.
        actual="$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}')"
        ;;
    4d5a*)
        objdump=objdump
        for arch in "${QUORVEL_WINDOWS_ARCHS[@]}"; do
            windows_arch "$arch"
            if command -v "$win_objdump" >/dev/null && "$win_objdump" -f "$lib" >/dev/null 2>&1; then
                objdump="$win_objdump"
                break
            fi
        done
        # The export table lists one "[ordinal] name" line per exported name.
        actual="$("$objdump" -p "$lib" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                                               on && NF == 0 {on = 0}
                                               on {print $NF}')"
        ;;
    *)
        die "$lib is neither an ELF shared object nor a Windows DLL"
        ;;
esac
actual="$(LC_ALL=C sort <<<"$actual")"

if [ "$actual" != "$expected" ]; then
    echo "unexpected export list of $lib:" >&2
    diff <(echo "$expected") <(echo "$actual") | sed -n 's/^[<>]/&/p' >&2 || true
    die "(< missing, > not in cmake/exports.txt)"
fi
echo "exports of $(basename "$lib"): $(tr '\n' ' ' <<<"$actual")"
