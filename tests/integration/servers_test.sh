#!/usr/bin/env bash
# The host program's GET and POST against real servers as they ship: nginx, Apache, lighttpd,
# Python's HTTP/1.1 http.server and Node's http module (every answer chunked), each on 127.0.0.1
# with its own keep-alive settings. Every call must return at once, with the status and the body
# curl gets for the same request. Needs QUORVEL (the host program), the servers and curl.
#   servers_test.sh [KIND...]   only the named servers (nginx apache lighttpd python node)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/servers/servers.sh"
source "$(dirname "$0")/checks.sh"
quorvel="${QUORVEL:?set QUORVEL to the host program}"

kinds=("${SERVER_KINDS[@]}")
[ $# -gt 0 ] && kinds=("$@")

work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT

site="$work/site"
make_site "$site"
# Larger than any one read, so that the end of the answer is found across many of them.
seq -f 'line %06g of a file that spans many reads' 1 20000 >"$site/big.txt"

get_paths=(/ /lf.txt /crlf.txt /no-final-eol.txt /utf8.txt /empty.txt /big.txt /missing.txt)
# Node answers these two with no body at all; the call must not wait for one.
node_paths=(/no-content /not-modified)
post_data='name=Quorvel&lang=ja'

# compare NAME: the last two library calls (status in $work/status, body in $work/body, slowest
# time in slowest_ms) against curl's (status in curl_status, body in $work/curl.body).
compare() {
    local problems=() ours from_curl
    ours="$(cat "$work/status")"
    [ "$ours" == "$curl_status" ] || problems+=("status $ours, curl's $curl_status")
    from_curl="$(normalise "$work/curl.body"; echo x)"
    [ "$(cat "$work/body"; echo x)" == "$from_curl" ] ||
        problems+=("body differs from curl's: $(cmp "$work/body" <(normalise "$work/curl.body") 2>&1 | head -n 1)")
    [ -n "$slowest_problem" ] && problems+=("$slowest_problem")
    if [ ${#problems[@]} -eq 0 ]; then
        pass "$1: $ours in ${slowest_ms} ms, body equal to curl's"
    else
        not_ok "$1" "${problems[@]}"
    fi
}

# library_call MODE ARGS...: runs `quorvel MODE -s ARGS` and `quorvel MODE -b ARGS`, each timed;
# after a call that had to be stopped, the second is not made.
library_call() {
    local mode="$1"
    shift
    timed "$work/status" "$quorvel" "$mode" -s "$@"
    slowest_ms=$took_ms
    slowest_problem="$(quick_problem)"
    if [ "$code" -eq "$TIMEOUT_EXIT" ]; then
        : >"$work/body"
        return
    fi
    timed "$work/body" "$quorvel" "$mode" -b "$@"
    [ "$took_ms" -gt "$slowest_ms" ] && slowest_ms=$took_ms
    [ -z "$slowest_problem" ] && slowest_problem="$(quick_problem)"
}

for kind in "${kinds[@]}"; do
    echo "# $kind"
    if ! server_start "$kind" "$work/run-$kind" "$site"; then
        not_ok "$kind starts"
        continue
    fi
    base="http://127.0.0.1:$SERVER_PORT"
    paths=("${get_paths[@]}")
    [ "$kind" == node ] && paths+=("${node_paths[@]}")

    for path in "${paths[@]}"; do
        library_call get "$base$path"
        curl_status="$(curl -sS --raw -m "$CALL_LIMIT_SECONDS" -o "$work/curl.body" \
            -w '%{http_code}' "$base$path")"
        compare "$kind GET $path"
    done

    library_call post "$base/form" "$post_data"
    curl_status="$(curl -sS -0 --raw -m "$CALL_LIMIT_SECONDS" --data "$post_data" \
        -o "$work/curl.body" -w '%{http_code}' "$base/form")"
    compare "$kind POST /form"
    check "$kind POST /form answers with the data" "received: $post_data" "$(cat "$work/body")"

    server_stop
done

summary servers
