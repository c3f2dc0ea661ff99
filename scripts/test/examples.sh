#!/usr/bin/env bash
# Every example in examples/ against private servers on 127.0.0.1 (nginx for the four exports, a
# small JSON API for HttpRequest), its output checked line by line; then each again once the
# servers are gone, where every request must fail and be followed by HttpLastError's reason.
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

# The JSON API of the HttpRequest examples; its token and the notes it has made so far.
json_api_token="quorvel-example"
json_api_notes=0
json_api_pid=""

stop_servers() {
    nginx_stop
    if [ -n "$json_api_pid" ]; then
        kill "$json_api_pid" 2>/dev/null || true
        wait "$json_api_pid" 2>/dev/null || true
        json_api_pid=""
    fi
}

# The API binds a free port and writes its number to a file once it accepts connections.
start_json_api() {
    local run="$work/json_api" tries=100
    mkdir -p "$run"
    rm -f "$run/port"
    python3 "$QUORVEL_ROOT/scripts/servers/json_api.py" "$run/port" 2>"$run/error.log" &
    json_api_pid=$!
    # A tenth of a second per try.
    while [ "$tries" -gt 0 ]; do
        tries=$((tries - 1))
        if [ -s "$run/port" ]; then
            JSON_API_URL="http://127.0.0.1:$(cat "$run/port")"
            return 0
        fi
        kill -0 "$json_api_pid" 2>/dev/null || break
        sleep 0.1
    done
    die "the JSON API did not start: $(cat "$run/error.log")"
}

start_server() {
    mkdir -p "$site"
    printf '%s\n' "$page_text" >"$site/index.html"
    trap stop_servers EXIT
    nginx_start "$work/nginx" "$site" 0
    start_json_api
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

# check_json_example NAME WHO COMMAND...: runs one HttpRequest example against the JSON API; it
# creates note number N (one more than the examples before it made) and names itself WHO in it.
check_json_example() {
    local name="$1" who="$2"
    shift 2
    say "example: $name"
    json_api_notes=$((json_api_notes + 1))
    local n="$json_api_notes" output expected
    output="$("$@" "$JSON_API_URL" "$json_api_token" | tr -d '\r')" || die "$name failed: $output"
    echo "$output"
    expected="POST /api/notes: 201 {\"id\":$n,\"text\":\"hello from $who\"}
GET /api/notes/$n: 200 {\"id\":$n,\"text\":\"hello from $who\"}
DELETE /api/notes/$n: 204
GET /api/notes/$n: 404 {\"error\":\"not found\"}
GET /api/notes/$n: 401 {\"error\":\"unauthorized\"}"
    [ "$output" = "$expected" ] || die "$name printed, instead of:
$expected"
}

# Stops the servers and names a port where nothing listens any more: nginx's.
servers_gone() {
    stop_servers
    refused_port="$NGINX_PORT"
    ! port_answers "$refused_port" || die "port $refused_port still answers after nginx stopped"
}

# check_refused NAME KIND COMMAND...: runs one example (KIND: the four exports or json) against
# the port where nothing listens; it must end with status 1, each request followed by its reason.
check_refused() {
    local name="$1" kind="$2"
    shift 2
    say "example, nothing listening: $name"
    local output status=0 expected
    local reason="HttpLastError 7: Failed to connect to 127.0.0.1 port $refused_port:"
    reason+=" Connection refused"
    if [ "$kind" = json ] || [ "$kind" = python-json ]; then
        output="$("$@" "http://127.0.0.1:$refused_port" "$json_api_token" |
            sed 's/[[:space:]]*$//')" || status=$?
        # C shows the result -1; Python, where no answer is an exception, its class.
        if [ "$kind" = json ]; then
            expected="POST /api/notes: -1
$reason
no Location in the answer to POST"
        else
            expected="POST /api/notes: ConnectionError
$reason"
        fi
    else
        output="$("$@" 127.0.0.1 "$refused_port" /index.html /form | sed 's/[[:space:]]*$//')" ||
            status=$?
        expected="GET /index.html: status -1, 0 body bytes
$reason
POST /form: status -1
$reason
POST body:
last POST body:
MD5 of \"Quorvel\": $(printf '%s' Quorvel | md5sum | cut -d' ' -f1)"
    fi
    echo "$output"
    [ "$status" -eq 1 ] || die "$name ended with status $status, not 1"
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
    json_program="$dll_dir/json_api_example_c.exe"
    for example in quorvel_example:"$program" json_api_example:"$json_program"; do
        "$compiler" -std=c99 -Wall -Wextra -pedantic -Werror -static-libgcc \
            -I "$QUORVEL_ROOT/include" -I "$dll_dir/include" -o "${example#*:}" \
            "$QUORVEL_ROOT/examples/c/${example%%:*}.c" "$dll_dir/quorvel.dll"
    done
    need_packages python3
    start_server
    check_example "C, $(basename "$compiler")" c timeout 120 "$runner" "$program"
    check_json_example "C JSON API, $(basename "$compiler")" C timeout 120 "$runner" "$json_program"
    servers_gone
    check_refused "C, $(basename "$compiler")" four timeout 120 "$runner" "$program"
    check_refused "C JSON API, $(basename "$compiler")" json timeout 120 "$runner" "$json_program"
    exit 0
fi

need_packages python3 pkg-config
rm -rf "$work"
mkdir -p "$work"
installed_tree
libdir="$QUORVEL_LIBDIR"
# The Python examples use the quorvel package, installed as a user installs it.
python_package_venv "$work/venv"
python="$work/venv/bin/python"

say "building examples/c against the installed tree"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
for example in quorvel_example json_api_example; do
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/${example}_c" \
        "$QUORVEL_ROOT/examples/c/$example.c" $(pkg-config --cflags --libs quorvel) \
        -Wl,-rpath,"$libdir"
done

start_server
check_example "C" c "$work/quorvel_example_c"
check_example "Python" python env QUORVEL_LIBRARY="$libdir/libquorvel.so.1" \
    "$python" "$QUORVEL_ROOT/examples/python/quorvel_example.py"
check_json_example "C JSON API" C "$work/json_api_example_c"
check_json_example "Python JSON API" Python env QUORVEL_LIBRARY="$libdir/libquorvel.so.1" \
    "$python" "$QUORVEL_ROOT/examples/python/json_api_example.py"
servers_gone
check_refused "C" four "$work/quorvel_example_c"
check_refused "Python" four env QUORVEL_LIBRARY="$libdir/libquorvel.so.1" \
    "$python" "$QUORVEL_ROOT/examples/python/quorvel_example.py"
check_refused "C JSON API" json "$work/json_api_example_c"
check_refused "Python JSON API" python-json env QUORVEL_LIBRARY="$libdir/libquorvel.so.1" \
    "$python" "$QUORVEL_ROOT/examples/python/json_api_example.py"
say "examples: C and Python hosts fetched, posted, read the last POST body and digested," \
    "called a JSON API, and told why each request failed once the servers were gone"
