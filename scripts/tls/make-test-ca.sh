#!/usr/bin/env bash
# Makes the test CA and the server certificates of the TLS test table (tests/tls, tests/tools),
# with test_ca.sh:
#   make-test-ca.sh OUTDIR
#
# OUTDIR is made afresh and then holds, besides the CA's own files:
#   ca.pem, ca.der         the test CA, to trust (SSL_CERT_FILE, or a Windows Root store)
#   good.pem/.key          localhost and 127.0.0.1 (DNS and IP entries)
#   ipv6.pem/.key          localhost, 127.0.0.1 and ::1
#   wrong-name.pem/.key    only wrong-name.test
#   expired.pem/.key       localhost and 127.0.0.1, valid in January 2020 alone
#   untrusted.pem/.key     localhost and 127.0.0.1, from a second CA that nobody trusts
#   no-ip.pem/.key         localhost only: no IP entry
#   cn-only.pem/.key       no subjectAltName, localhost only in the subject's CN
#   rsa.pem/.key           as good.pem, with an RSA-2048 key (for the DHE_RSA cipher suites)
#   dh1024.pem             a Diffie-Hellman group of 1024 bits, too small for a client to take
#   dh2048.pem             the Diffie-Hellman group ffdhe2048 (RFC 7919), the smallest one taken
# and, as good.pem but too weak for a client to accept:
#   weak-key.pem/.key      with an RSA-1024 key
#   sha1-signed.pem/.key   signed with SHA-1
#   weak-ca-key.pem/.key   from an intermediate CA with an RSA-1024 key (weak-ca-key/)
#   md5-signed-ca.pem/.key from an intermediate CA that the test CA signed with MD5
#                          (md5-signed-ca/)
# Every server certificate but untrusted.pem leads to the test CA, and holds the server's
# certificate, then the intermediate CA's where there is one (the test CA is the trusted root
# itself). Whatever does not depend on another is made at the same time, so the weak cases cost
# the tests' set-up next to nothing.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/test_ca.sh"

[ $# -eq 1 ] || { echo "usage: make-test-ca.sh OUTDIR" >&2; exit 2; }
out="$1"

expired_start=20200101000000Z
expired_end=20200201000000Z
both="DNS:localhost,IP:127.0.0.1"

started=()
# Runs a command in the background; finish waits for every one and fails when any failed.
start() {
    "$@" &
    started+=("$!")
}
finish() {
    local pid status=0
    for pid in "${started[@]}"; do
        wait "$pid" || status=1
    done
    started=()
    return "$status"
}

# NAME: an intermediate CA in OUTDIR/NAME (with TEST_CA_KEY and TEST_CA_DIGEST as the caller set
# them), and OUTDIR/NAME.pem, a server certificate from it.
issue_under_intermediate() {
    test_ca_intermediate "$out" "$out/$1" "Quorvel test intermediate CA ($1)" || return 1
    TEST_CA_KEY="" TEST_CA_DIGEST="" test_ca_issue "$out/$1" "$out/$1" "$both"
}

# The Diffie-Hellman groups. -dsaparam makes one of 1024 bits in a tenth of a second, where a
# safe prime takes seconds; the server sends the prime and the generator alone, and a client
# judges the group by its prime. ffdhe2048 is a published group, written out at once.
make_dh_groups() {
    if ! openssl dhparam -dsaparam -out "$out/dh1024.pem" 1024 2>"$out/dhparam.log" ||
        ! openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 \
            -out "$out/dh2048.pem" 2>>"$out/dhparam.log"; then
        cat "$out/dhparam.log" >&2
        return 1
    fi
    rm -f "$out/dhparam.log"
}

rm -rf "$out"
mkdir -p "$out"
start make_dh_groups
start test_ca_make "$out" "Quorvel test CA"
start test_ca_make "$out/other-ca" "Quorvel untrusted test CA"
finish
start test_ca_issue "$out" "$out/good" "$both"
start test_ca_issue "$out" "$out/ipv6" "$both,IP:::1"
start test_ca_issue "$out" "$out/wrong-name" "DNS:wrong-name.test"
start test_ca_issue "$out" "$out/expired" "$both" "$expired_start" "$expired_end"
start test_ca_issue "$out/other-ca" "$out/untrusted" "$both"
start test_ca_issue "$out" "$out/no-ip" "DNS:localhost"
start test_ca_issue "$out" "$out/cn-only" "CN=localhost"
TEST_CA_KEY=rsa:2048 start test_ca_issue "$out" "$out/rsa" "$both"
TEST_CA_KEY=rsa:1024 start test_ca_issue "$out" "$out/weak-key" "$both"
TEST_CA_DIGEST=sha1 start test_ca_issue "$out" "$out/sha1-signed" "$both"
TEST_CA_KEY=rsa:1024 start issue_under_intermediate weak-ca-key
TEST_CA_DIGEST=md5 start issue_under_intermediate md5-signed-ca
finish
echo "test CA and server certificates in $out"
