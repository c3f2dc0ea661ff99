#!/usr/bin/env bash
# The host program's get, post and last against nginx on 127.0.0.1. Needs QUORVEL (the host
# program), nginx and curl. Prints one line per check and "nginx: N passed, N failed" at the end.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/nginx/nginx.sh"
quorvel="${QUORVEL:?set QUORVEL to the host program}"

work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() {
    failed=$((failed + 1))
    echo "FAIL $1"
    shift
    printf '     %s\n' "$@"
}
# check NAME EXPECTED ACTUAL
check() {
    if [ "$2" == "$3" ]; then pass "$1"; else fail "$1" "expected: $(printf %q "$2")" \
        "actual:   $(printf %q "$3")"; fi
}

# What the library makes of a body: CR LF becomes LF and the last line gets its LF. (Callers
# append an x inside $(...) so that the final LFs survive the substitution.)
normalise() {
    sed -e 's/\r$//' -e '$a\' "$1"
}

# Files whose bytes the test knows, with their line ends as the library hands them back.
site="$work/site"
mkdir -p "$site"
printf 'line one\nline two\n' >"$site/lf.txt"
printf 'line one\r\nline two\r\n' >"$site/crlf.txt"
printf 'line one\nline two' >"$site/no-final-eol.txt"
printf 'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\r\n\r\nafter an empty line\n' >"$site/utf8.txt"
: >"$site/empty.txt"
printf '<p>hello</p>\n' >"$site/index.html"
declare -A expected=(
    [lf.txt]=$'line one\nline two\nx'
    [crlf.txt]=$'line one\nline two\nx'
    [no-final-eol.txt]=$'line one\nline two\nx'
    [utf8.txt]=$'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\n\nafter an empty line\nx'
    [empty.txt]='x'
)

nginx_start "$work/run" "$site" 0 || exit 1
base="http://127.0.0.1:$NGINX_PORT"

for file in lf.txt crlf.txt no-final-eol.txt utf8.txt empty.txt; do
    got="$("$quorvel" get -b "$base/$file"; echo x)"
    curl -sS -o "$work/curl.out" "$base/$file"
    from_curl="$(normalise "$work/curl.out"; echo x)"
    check "GET $file equals curl's bytes, normalised" "$from_curl" "$got"
    check "GET $file equals the known bytes" "${expected[$file]}" "$got"
done

full="$("$quorvel" get 127.0.0.1 "$NGINX_PORT" /index.html)"
check "GET in HOST PORT PATH form: status line" "status: 200" "$(head -n 1 <<<"$full")"
check "GET header text names the server" "1" "$(grep -c '^Server: nginx' <<<"$full")"
check "GET header text carries the type" "1" "$(grep -cx 'Content-Type: text/html' <<<"$full")"
check "GET body follows an empty line" $'\n<p>hello</p>' "$(sed -n '/^$/,$p' <<<"$full")"
check "GET of / serves the index" "<p>hello</p>" "$("$quorvel" get -b "$base")"

status="$("$quorvel" get -s "$base/missing.txt")"
code=$?
check "GET of a missing file: status 404, exit 0" "404 0" "$status $code"

posted="$("$quorvel" post "$base/form" 'name=Quorvel&lang=ja' --then last)"
check "POST: status, no header lines, the body; then last repeats it" \
    $'status: 200\n\nreceived: name=Quorvel&lang=ja\nreceived: name=Quorvel&lang=ja' "$posted"
check "POST of empty data" "received: " "$("$quorvel" post -b 127.0.0.1 "$NGINX_PORT" /form '')"
check "POST to a static file: nginx refuses the method" "405" \
    "$("$quorvel" post -s "$base/lf.txt" 'a=1')"

# With keep-alive on, nginx leaves the HTTP/1.1 connection open after answering; the GET returns
# complete once nginx closes the idle connection, about keepalive_timeout later.
nginx_stop
nginx_start "$work/run-keepalive" "$site" 2s || exit 1
start=$(date +%s%N)
got="$("$quorvel" get -b "http://127.0.0.1:$NGINX_PORT/crlf.txt"; echo x)"
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "GET with keep-alive returns the whole body" "${expected[crlf.txt]}" "$got"
if [ "$took_ms" -ge 1500 ] && [ "$took_ms" -lt 15000 ]; then
    pass "GET with keep-alive returned when nginx closed the connection (${took_ms} ms)"
else
    fail "GET with keep-alive should take about 2 s" "took ${took_ms} ms"
fi

# Nothing listens on the port once nginx is gone: the request fails, exit code 4.
port=$NGINX_PORT
nginx_stop
"$quorvel" get -s 127.0.0.1 "$port" / >"$work/out"
code=$?
check "GET with nothing listening: result -1, exit 4" "-1 4" "$(cat "$work/out") $code"
"$quorvel" get -s no..such.host 80 / >"$work/out"
code=$?
check "GET of a name that cannot resolve: result -1, exit 4" "-1 4" "$(cat "$work/out") $code"
"$quorvel" get https://127.0.0.1/ 2>/dev/null
check "an https URL is a usage error, exit 2" "2" "$?"

echo "nginx: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
