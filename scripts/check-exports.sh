#!/usr/bin/env bash
# check-exports.sh LIBRARY: the shared library must export the four host functions and nothing
# else (no C++ symbol, no helper).
set -euo pipefail
lib="$1"
expected=$'HttpGetRequest\nHttpLastPostGet\nHttpPostRequest\nStrToMD5'
actual="$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^QUORVEL_' | sort)"
if [ "$actual" != "$expected" ]; then
    echo "unexpected export list of $lib:" >&2
    echo "$actual" >&2
    exit 1
fi
echo "exports of $(basename "$lib"): $(echo "$actual" | tr '\n' ' ')"
