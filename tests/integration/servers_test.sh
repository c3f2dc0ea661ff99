#!/usr/bin/env bash
# The host program's GET and POST against real servers as they ship: nginx, Apache, lighttpd,
# Python's HTTP/1.1 http.server and Node's http module (every answer chunked), each on 127.0.0.1
# with its own keep-alive settings, over plain HTTP and over TLS (each server's own TLS: nginx's
# ssl module, Apache's mod_ssl, lighttpd's mod_openssl, Python's ssl module, Node's https) with a
# certificate from a private CA made for the run. Every call must return at once, with the status
# and the body curl gets for the same request. The host program trusts that CA alone, through
# SSL_CERT_FILE, never the machine's store. Needs QUORVEL (the host program), the servers, curl
# and openssl.
#   servers_test.sh [KIND...]   only the named servers (nginx apache lighttpd python node)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/servers/servers.sh"
source "$root/scripts/tls/test_ca.sh"
source "$(dirname "$0")/checks.sh"

kinds=("${SERVER_KINDS[@]}")
[ $# -gt 0 ] && kinds=("$@")

work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT

# The CA the servers' certificate comes from, and one that nobody's certificate comes from.
pki="$work/pki"
cert="$pki/server"
mkdir -p "$pki/no-certs"
test_ca_make "$pki/ca" && test_ca_make "$pki/other" "Quorvel unrelated test CA" &&
    test_ca_issue "$pki/ca" "$cert" "DNS:localhost,IP:127.0.0.1" || exit 1
# The host program, trusting the test CA alone; and trusting the unrelated one alone.
program="${QUORVEL:?set QUORVEL to the host program}"
quorvel=(env "SSL_CERT_FILE=$pki/ca/ca.pem" "SSL_CERT_DIR=$pki/no-certs" "$program")
distrustful=(env "SSL_CERT_FILE=$pki/other/ca.pem" "SSL_CERT_DIR=$pki/no-certs" "$program")

site="$work/site"
make_site "$site"
# Larger than any one read, so that the end of the answer is found across many of them.
seq -f 'line %06g of a file that spans many reads' 1 20000 >"$site/big.txt"

get_paths=(/ /lf.txt /crlf.txt /no-final-eol.txt /utf8.txt /empty.txt /big.txt /missing.txt)
# Over TLS, the answers whose ends differ: a small one, an empty one, one of many TLS records and
# an error; line ends are the reader's business and the same over either transport.
tls_paths=(/ /empty.txt /big.txt /missing.txt)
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
    timed "$work/status" "${quorvel[@]}" "$mode" -s "$@"
    slowest_ms=$took_ms
    slowest_problem="$(quick_problem)"
    if [ "$code" -eq "$TIMEOUT_EXIT" ]; then
        : >"$work/body"
        return
    fi
    timed "$work/body" "${quorvel[@]}" "$mode" -b "$@"
    [ "$took_ms" -gt "$slowest_ms" ] && slowest_ms=$took_ms
    [ -z "$slowest_problem" ] && slowest_problem="$(quick_problem)"
}

# exercise NAME BASE [CURL_OPTION...]: a GET of every path in `paths` and the form POST at BASE (a
# URL without a path), the library's answers against curl's.
exercise() {
    local name="$1" base="$2" path
    shift 2
    for path in "${paths[@]}"; do
        library_call get "$base$path"
        curl_status="$(curl -sS --raw -m "$CALL_LIMIT_SECONDS" "$@" -o "$work/curl.body" \
            -w '%{http_code}' "$base$path")"
        compare "$name GET $path"
    done

    library_call post "$base/form" "$post_data"
    curl_status="$(curl -sS -0 --raw -m "$CALL_LIMIT_SECONDS" "$@" --data "$post_data" \
        -o "$work/curl.body" -w '%{http_code}' "$base/form")"
    compare "$name POST /form"
    check "$name POST /form answers with the data" "received: $post_data" "$(cat "$work/body")"
}

# exercise_tls KIND: the same over the server's TLS listener, once curl has verified it; then by
# name (sent as SNI, matched against the certificate's DNS name); then with the CA untrusted.
exercise_tls() {
    local kind="$1" port="$SERVER_TLS_PORT" verified
    # No ALPN: the library offers none, and curl's offer of "http/1.0" for the POST (which goes
    # out as HTTP/1.0, as the library's does) makes Apache and Node refuse the handshake.
    local curl_tls=(--cacert "$pki/ca/ca.pem" --no-alpn)
    verified="$(curl -sS -m "$CALL_LIMIT_SECONDS" "${curl_tls[@]}" -o /dev/null \
        -w '%{http_code} %{ssl_verify_result}' "https://127.0.0.1:$port/" 2>&1)"
    check "$kind TLS listener: curl verifies it against the test CA" "200 0" "$verified"
    [ "$verified" == "200 0" ] || return

    exercise "$kind https" "https://127.0.0.1:$port" "${curl_tls[@]}"

    library_call get "https://localhost:$port/"
    curl_status="$(curl -sS --raw -m "$CALL_LIMIT_SECONDS" "${curl_tls[@]}" \
        -o "$work/curl.body" -w '%{http_code}' "https://localhost:$port/")"
    compare "$kind https GET / by name"

    timeout "$CALL_LIMIT_SECONDS" "${distrustful[@]}" get -s "https://127.0.0.1:$port/lf.txt" \
        >"$work/status" 2>"$work/stderr"
    local code=$?
    check "$kind https with the CA untrusted: refused, exit 4, curl's reason" \
        "4 1" "$code $(grep -c 'SSL certificate problem: unable to get local issuer certificate' \
        "$work/stderr")"

    # Two GETs in one process: the second resumes the TLS session of the first, as nginx logs it
    # ("." for a full handshake, "r" for a resumed one, the third field of its log lines).
    if [ "$kind" == nginx ]; then
        timeout "$CALL_LIMIT_SECONDS" "${quorvel[@]}" get -s "https://127.0.0.1:$port/" \
            --then get -s "https://127.0.0.1:$port/" >/dev/null
        check "nginx https: a second GET in the same process resumes the first's TLS session" ". r" \
            "$(tail -n 2 "$work/run-nginx/access.log" | cut -d ' ' -f 3 | paste -s -d ' ')"
    fi
}

for kind in "${kinds[@]}"; do
    echo "# $kind"
    if ! server_start "$kind" "$work/run-$kind" "$site" "$cert"; then
        not_ok "$kind starts"
        continue
    fi
    extra=()
    [ "$kind" == node ] && extra=("${node_paths[@]}")

    paths=("${get_paths[@]}" "${extra[@]}")
    exercise "$kind" "http://127.0.0.1:$SERVER_PORT"
    paths=("${tls_paths[@]}" "${extra[@]}")
    exercise_tls "$kind"

    server_stop
done

summary servers
