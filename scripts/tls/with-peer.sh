#!/usr/bin/env bash
# Runs a command with the TLS test peer (tls_peer.py) up on 127.0.0.1, and stops the peer after:
#   with-peer.sh CERTDIR COMMAND [ARGS...]
#
# CERTDIR holds the test CA and the server certificates; they are made there (make-test-ca.sh)
# when missing or when the good certificate expires within the hour (test_ca.sh issues them for a
# day), so a stage may make them first and trust the CA where its programs look (a Wine prefix's
# Root store, say). The command runs with QUORVEL_TLS_PORT_<LISTENER> for each of the peer's
# listeners, QUORVEL_TLS_CERTS=CERTDIR, and OpenSSL's trust limited to the test CA: SSL_CERT_FILE
# names it and SSL_CERT_DIR an empty folder, so the machine's own trust store never counts. Its
# OpenSSL configuration is lenient-openssl.cnf, which loosens every default a system could, so
# the library's own settings are what the tests see; QUORVEL_OPENSSL_CONF names another one (a
# stricter system's). The command's exit status is the script's.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

[ $# -ge 2 ] || { echo "usage: with-peer.sh CERTDIR COMMAND [ARGS...]" >&2; exit 2; }
certs="$1"
shift

# How long the peer may take to come up: tenths of a second.
start_tenths=150
# The peer ends by itself after this many seconds even if nobody stops it.
peer_lifetime=3600
# Certificates that expire sooner than this are made afresh.
fresh_seconds=3600

here="$(cd "$(dirname "$0")" && pwd)"
# Tests that run side by side share CERTDIR: one makes the certificates, the others wait for it.
mkdir -p "$(dirname "$certs")"
exec {lock}>"$certs.lock"
flock "$lock"
# A folder made before its newest file (ipv6.pem) was added is made again too.
if [ ! -f "$certs/ca.pem" ] || [ ! -f "$certs/ipv6.pem" ] ||
    ! openssl x509 -checkend "$fresh_seconds" -noout -in "$certs/good.pem" >/dev/null 2>&1; then
    bash "$here/make-test-ca.sh" "$certs" >/dev/null
fi
flock -u "$lock"
exec {lock}>&-
certs="$(cd "$certs" && pwd)"

run="$(mktemp -d)"
peer=""
# shellcheck disable=SC2317 # run by the EXIT trap
stop_peer() {
    if [ -n "$peer" ]; then
        kill "$peer" 2>/dev/null || true
        wait "$peer" 2>/dev/null || true
    fi
    rm -rf "$run"
}
trap stop_peer EXIT

python3 "$here/tls_peer.py" --certs "$certs" --ports "$run/ports" --lifetime "$peer_lifetime" &
peer=$!
for _ in $(seq 1 "$start_tenths"); do
    [ -f "$run/ports" ] && break
    kill -0 "$peer" 2>/dev/null || { echo "the TLS test peer did not start" >&2; exit 1; }
    sleep 0.1
done
[ -f "$run/ports" ] || { echo "the TLS test peer did not come up in time" >&2; exit 1; }

set -a
# shellcheck source=/dev/null
source "$run/ports"
set +a
mkdir -p "$run/no-certificates"
export QUORVEL_TLS_CERTS="$certs" SSL_CERT_FILE="$certs/ca.pem" SSL_CERT_DIR="$run/no-certificates"
export OPENSSL_CONF="${QUORVEL_OPENSSL_CONF:-$here/lenient-openssl.cnf}"

status=0
"$@" || status=$?
exit "$status"
