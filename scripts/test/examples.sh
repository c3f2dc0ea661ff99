#!/usr/bin/env bash
# Every example in examples/ against a private nginx on 127.0.0.1, its output checked line by line.
#   bash scripts/test/examples.sh
#       the C example built against an installed tree through pkg-config, and the Python one
#   bash scripts/test/examples.sh windows COMPILER DLL_DIR RUNNER
#       the C example cross-built with COMPILER against DLL_DIR/quorvel.dll and run with RUNNER
#       (e.g. wine); the windows stage calls this only for an architecture whose Wine runs here
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
need_packages nginx-light

work="$QUORVEL_ROOT/build/examples"
site="$work/site"
page_text="hello from the examples stage"

start_server() {
    mkdir -p "$site"
    printf '%s\n' "$page_text" >"$site/index.html"
    trap nginx_stop EXIT
    nginx_start "$work/nginx" "$site" 0
}

# check_example NAME LANGUAGE COMMAND...: runs one example and compares what it printed.
check_example() {
    local name="$1" language="$2"
    shift 2
    say "example: $name"
    local output
    output="$("$@" 127.0.0.1 "$NGINX_PORT" /index.html /form | tr -d '\r')" ||
        die "$name failed: $output"
    echo "$output"
    local posted="received: name=Quorvel&lang=$language"
    local expected
    expected="GET /index.html: status 200, $(( ${#page_text} + 1 )) body bytes
POST /form: status 200
POST body: $posted
last POST body: $posted
MD5 of \"Quorvel\": $(printf '%s' Quorvel | md5sum | cut -d' ' -f1)"
    [ "$output" = "$expected" ] || die "$name printed, instead of:
$expected"
}

if [ "${1:-}" = windows ]; then
    [ $# -eq 4 ] || die "usage: $0 windows COMPILER DLL_DIR RUNNER"
    compiler="$2" dll_dir="$3" runner="$4"
    work="$dll_dir/examples"
    site="$work/site"
    mkdir -p "$work"
    # Beside the DLL, so Windows finds it; libgcc linked in, so nothing else is needed.
    program="$dll_dir/quorvel_example_c.exe"
    "$compiler" -std=c99 -Wall -Wextra -pedantic -Werror -static-libgcc \
        -I "$QUORVEL_ROOT/include" -I "$dll_dir/include" \
        -o "$program" "$QUORVEL_ROOT/examples/c/quorvel_example.c" "$dll_dir/quorvel.dll"
    start_server
    check_example "C, $(basename "$compiler")" c timeout 120 "$runner" "$program"
    exit 0
fi

need_build_tools
need_packages python3 pkg-config
rm -rf "$work"
cmake_build "$work/build" -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_WERROR=ON
prefix="$work/prefix"
cmake --install "$work/build" --prefix "$prefix" >/dev/null
libdir="$(dirname "$(find "$prefix" -name 'libquorvel.so' | head -n1)")"

say "building examples/c against the installed tree"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/quorvel_example_c" \
    "$QUORVEL_ROOT/examples/c/quorvel_example.c" $(pkg-config --cflags --libs quorvel) \
    -Wl,-rpath,"$libdir"

start_server
check_example "C" c "$work/quorvel_example_c"
check_example "Python" python env QUORVEL_LIBRARY="$libdir/libquorvel.so.1" \
    python3 "$QUORVEL_ROOT/examples/python/quorvel_example.py"
say "examples: C and Python hosts fetched, posted, read the last POST body and digested"
