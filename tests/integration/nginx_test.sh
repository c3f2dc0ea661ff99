#!/usr/bin/env bash
# The host program's get, post and last against nginx on 127.0.0.1, with nginx's own keep-alive
# settings. Needs QUORVEL (the host program), nginx and curl. Prints TAP: one line per check.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/nginx/nginx.sh"
source "$(dirname "$0")/checks.sh"
program="${QUORVEL:?set QUORVEL to the host program}"
# Every call runs under the hard limit, so that one that hangs fails instead of holding the test.
quorvel() {
    timeout "$CALL_LIMIT_SECONDS" "$program" "$@"
}

work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT

# Files whose bytes the test knows, with their line ends as the library hands them back.
site="$work/site"
make_site "$site"
declare -A expected=(
    [lf.txt]=$'line one\nline two\nx'
    [crlf.txt]=$'line one\nline two\nx'
    [no-final-eol.txt]=$'line one\nline two\nx'
    [utf8.txt]=$'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\n\nafter an empty line\nx'
    [empty.txt]='x'
)

nginx_start "$work/run" "$site" || {
    echo "Bail out! nginx did not start"
    exit 1
}
base="http://127.0.0.1:$NGINX_PORT"

for file in lf.txt crlf.txt no-final-eol.txt utf8.txt empty.txt; do
    got="$(quorvel get -b "$base/$file"; echo x)"
    curl -sS -o "$work/curl.out" "$base/$file"
    from_curl="$(normalise "$work/curl.out"; echo x)"
    check "GET $file equals curl's bytes, normalised" "$from_curl" "$got"
    check "GET $file equals the known bytes" "${expected[$file]}" "$got"
done

full="$(quorvel get 127.0.0.1 "$NGINX_PORT" /index.html)"
check "GET in HOST PORT PATH form: status line" "status: 200" "$(head -n 1 <<<"$full")"
check "GET header text names the server" "1" "$(grep -c '^Server: nginx' <<<"$full")"
check "GET header text carries the type" "1" "$(grep -cx 'Content-Type: text/html' <<<"$full")"
check "GET body follows an empty line" $'\n<p>hello</p>' "$(sed -n '/^$/,$p' <<<"$full")"
check "GET of / serves the index" "<p>hello</p>" "$(quorvel get -b "$base")"

status="$(quorvel get -s "$base/missing.txt")"
code=$?
check "GET of a missing file: status 404, exit 0" "404 0" "$status $code"

posted="$(quorvel post "$base/form" 'name=Quorvel&lang=ja' --then last)"
check "POST: status, no header lines, the body; then last repeats it" \
    $'status: 200\n\nreceived: name=Quorvel&lang=ja\nreceived: name=Quorvel&lang=ja' "$posted"
check "POST of empty data" "received: " "$(quorvel post -b 127.0.0.1 "$NGINX_PORT" /form '')"
check "POST to a static file: nginx refuses the method" "405" \
    "$(quorvel post -s "$base/lf.txt" 'a=1')"

# nginx keeps the HTTP/1.1 connection open after answering (75 s as shipped); the GET ends at the
# end of the answer, not at the close.
timed "$work/out" "$program" get -b "$base/crlf.txt"
check_quick "GET with nginx's keep-alive returns at once"
check "GET with nginx's keep-alive returns the whole body" "${expected[crlf.txt]}" \
    "$(cat "$work/out"; echo x)"

# An https URL that reaches a plain HTTP server: the server answers the TLS hello as a bad request,
# the handshake fails, and so does the call (exit code 4), at once.
timed "$work/out" "$program" get -s "https://127.0.0.1:$NGINX_PORT/index.html"
check "GET of an https URL at the plain port: result -1, exit 4" "-1 4" "$(cat "$work/out") $code"
check_quick "GET of an https URL at the plain port fails at once"

# Nothing listens on the port once nginx is gone: the request fails, exit code 4.
port=$NGINX_PORT
nginx_stop
quorvel get -s 127.0.0.1 "$port" / >"$work/out"
code=$?
check "GET with nothing listening: result -1, exit 4" "-1 4" "$(cat "$work/out") $code"
quorvel get -s no..such.host 80 / >"$work/out"
code=$?
check "GET of a name that cannot resolve: result -1, exit 4" "-1 4" "$(cat "$work/out") $code"

summary nginx
