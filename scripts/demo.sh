#!/usr/bin/env bash
# Builds the library and the host program, starts a private nginx on 127.0.0.1 (plain HTTP, and
# HTTPS with a certificate from a CA made for this demo alone) and the local JSON API, and shows
# every export working end to end: GET, POST, the last POST body and MD5 through the host
# program, an HTTPS GET, a JSON POST through HttpRequest from the host program, a C host and
# Python. HTTPS trusts the demo's CA alone, never the machine's store.
#   bash scripts/demo.sh           the tour; the servers stop when it ends, however it ends
#   bash scripts/demo.sh --keep    the same, then the servers stay up until Enter is pressed,
#                                  their addresses in build/demo/servers.env for README's steps
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
source "$QUORVEL_ROOT/scripts/tls/test_ca.sh"

keep=false
case "${1:-}" in
"") ;;
--keep) keep=true ;;
*) die "usage: bash scripts/demo.sh [--keep]" ;;
esac

need_build_tools
need_packages nginx-light openssl python3 python3-venv

build="$QUORVEL_ROOT/build/demo"
say "building the release tree in build/demo"
cmake_build "$build"
quorvel="$build/tools/quorvel"
token="quorvel-example"

work="$(mktemp -d)"
api_pid=""
# shellcheck disable=SC2317 # run by the EXIT trap
stop_servers() {
    nginx_stop
    if [ -n "$api_pid" ]; then
        kill "$api_pid" 2>/dev/null || true
        wait "$api_pid" 2>/dev/null || true
        api_pid=""
    fi
}
trap 'stop_servers; rm -rf "$work" "$build/servers.env"' EXIT
mkdir -p "$work/site"
cat >"$work/site/index.html" <<'HTML'
<!doctype html>
<title>Quorvel demo</title>
<p>Hello from nginx, fetched by Quorvel.</p>
HTML
printf 'first line\r\nsecond line, sent with CR LF\r\n' >"$work/site/hello.txt"

say "making a private CA for this demo in build/demo/ca, and a certificate for 127.0.0.1"
ca="$build/ca"
rm -rf "$ca"
test_ca_make "$ca" "Quorvel demo CA" >/dev/null
test_ca_issue "$ca" "$ca/server" "DNS:localhost,IP:127.0.0.1" >/dev/null
mkdir -p "$ca/no-other-certificates"

nginx_start "$work/run" "$work/site" "" "$ca/server"
base="http://127.0.0.1:$NGINX_PORT"
tls_base="https://127.0.0.1:$NGINX_TLS_PORT"

python3 "$QUORVEL_ROOT/scripts/servers/json_api.py" "$work/api-port" 2>"$work/api.log" &
api_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/api-port" ] && break
    process_alive "$api_pid" || break
    sleep 0.1
done
[ -s "$work/api-port" ] || die "the JSON API did not start: $(cat "$work/api.log")"
api="http://127.0.0.1:$(cat "$work/api-port")"
say "nginx serves $work/site on $base and $tls_base; the JSON API listens on $api"

# Shows a command as it could be typed (the programs by their names in the tree), then runs it.
show() {
    local shown="${1#"$QUORVEL_ROOT"/}"
    [ "$1" = "$quorvel" ] && shown="quorvel"
    printf '\n$ %s' "$shown"
    printf ' %q' "${@:2}"
    printf '\n'
    "$@"
}

say "GET: the result code, the header lines (sorted by name), an empty line, the body"
show "$quorvel" get "$base/index.html"
show "$quorvel" get -b 127.0.0.1 "$NGINX_PORT" /hello.txt
show "$quorvel" get -s "$base/no-such-page"

say "POST: form data to /form, which answers with what it received"
show "$quorvel" post "$base/form" 'name=Quorvel&greeting=hello+world'

say "The last POST body, read back through HttpLastPostGet in the same process"
show "$quorvel" post -s "$base/form" 'step=1' --then last

say "MD5 of a text"
show "$quorvel" md5 'The quick brown fox jumps over the lazy dog'

say "HTTPS without trusting the demo's CA: the certificate is refused, nothing is sent (exit 4)"
set +e
SSL_CERT_FILE="$ca/no-other-certificates/none.pem" SSL_CERT_DIR="$ca/no-other-certificates" \
    show "$quorvel" -sS "$tls_base/index.html"
echo "exit code $?"
set -e

say "HTTPS trusting the demo's CA alone (read at the first HTTPS call of each process):"
echo "\$ export SSL_CERT_FILE=${ca#"$QUORVEL_ROOT"/}/ca.pem SSL_CERT_DIR=${ca#"$QUORVEL_ROOT"/}/no-other-certificates"
export SSL_CERT_FILE="$ca/ca.pem" SSL_CERT_DIR="$ca/no-other-certificates"
show "$quorvel" get "$tls_base/index.html"
show "$quorvel" -i "$tls_base/hello.txt"

say "HttpRequest: a JSON POST with a bearer token, through the host program"
show "$quorvel" -i --json '{"text":"hello from the host program"}' \
    -H "Authorization: Bearer $token" "$api/api/notes"
echo

say "A C host: examples/c/json_api_example.c, built against build/demo (README's command)"
(cd "$QUORVEL_ROOT" && cc -std=c99 -Iinclude -Ibuild/demo/include \
    examples/c/json_api_example.c -Lbuild/demo -lquorvel -Wl,-rpath,"$PWD/build/demo" \
    -o build/demo/json_api_example &&
    cc -std=c99 -Iinclude -Ibuild/demo/include examples/c/quorvel_example.c \
        -Lbuild/demo -lquorvel -Wl,-rpath,"$PWD/build/demo" -o build/demo/quorvel_example)
show "$build/json_api_example" "$api" "$token"
show "$build/quorvel_example" 127.0.0.1 "$NGINX_PORT" /index.html /form

say "Python: the quorvel package, installed into build/demo/venv without a package index"
python_package_venv "$build/venv"
echo "\$ build/demo/venv/bin/pip install ./bindings/python"
export QUORVEL_LIBRARY="$build/libquorvel.so.1" DEMO_API="$api"
# README's snippet, as it stands there, shown and then run.
snippet="$(cat <<'PYTHON'
import os
import quorvel

api = os.environ["DEMO_API"]  # from build/demo/servers.env
r = quorvel.request("POST", api + "/api/notes", json={"text": "hi"},
                    headers={"Authorization": "Bearer quorvel-example"}, timeout=5)
print(r.status, r.headers["location"], r.json())
print(quorvel.md5("abc"))
PYTHON
)"
printf '\n$ build/demo/venv/bin/python\n%s\n' "$snippet"
"$build/venv/bin/python" -c "$snippet"

if "$keep"; then
    cat >"$build/servers.env" <<EOF
# The demo's servers, while scripts/demo.sh --keep runs: source this file.
export DEMO_HTTP_PORT=$NGINX_PORT DEMO_HTTPS_PORT=$NGINX_TLS_PORT DEMO_API=$api
export SSL_CERT_FILE=$ca/ca.pem SSL_CERT_DIR=$ca/no-other-certificates
export QUORVEL_LIBRARY=$build/libquorvel.so.1
EOF
    cat <<EOF

==> the servers stay up: nginx on port $NGINX_PORT (http) and $NGINX_TLS_PORT (https), the JSON
    API on $api. In another terminal, from the repository root:
      source build/demo/servers.env
      build/demo/quorvel_example 127.0.0.1 "\$DEMO_HTTP_PORT" /index.html /form
      build/demo/tools/quorvel -i "https://127.0.0.1:\$DEMO_HTTPS_PORT/"
      build/demo/venv/bin/python examples/python/json_api_example.py "\$DEMO_API" $token
    Press Enter here to stop them.
EOF
    read -r _ || true
fi

say "Failures have exit codes of their own: nginx is stopped now, so its port refuses"
port=$NGINX_PORT
stop_servers
set +e
show "$quorvel" get -s 127.0.0.1 "$port" /
echo "exit code $? (0 an answer, 3 no answer, 4 the request failed)"
set -e

quorvel="${quorvel#"$QUORVEL_ROOT"/}"
cat <<EOF

==> done. Point the host program at any HTTP server:
      $quorvel get http://HOST:PORT/PATH
      $quorvel -i HOST:PORT/PATH
      $quorvel post http://HOST:PORT/PATH 'a=1&b=2' --then last
    "$quorvel --help" lists the commands, options and exit codes;
    "bash scripts/demo.sh --keep" leaves the servers up for README's first steps.
EOF
