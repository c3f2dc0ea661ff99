#!/usr/bin/env bash
# Makes the test CA and the server certificates of the TLS test table (tests/tls, tests/tools),
# with test_ca.sh:
#   make-test-ca.sh OUTDIR
#
# OUTDIR is made afresh and then holds, besides the CA's own files:
#   ca.pem, ca.der         the test CA, to trust (SSL_CERT_FILE, or a Windows Root store)
#   good.pem/.key          localhost and 127.0.0.1 (DNS and IP entries)
#   wrong-name.pem/.key    only wrong-name.test
#   expired.pem/.key       localhost and 127.0.0.1, valid in January 2020 alone
#   untrusted.pem/.key     localhost and 127.0.0.1, from a second CA that nobody trusts
#   no-ip.pem/.key         localhost only: no IP entry
#   cn-only.pem/.key       no subjectAltName, localhost only in the subject's CN
# Every server certificate but untrusted.pem comes from the test CA, and holds the server's
# certificate alone (the CA is the trusted root itself).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/test_ca.sh"

[ $# -eq 1 ] || { echo "usage: make-test-ca.sh OUTDIR" >&2; exit 2; }
out="$1"

expired_start=20200101000000Z
expired_end=20200201000000Z
both="DNS:localhost,IP:127.0.0.1"

rm -rf "$out"
mkdir -p "$out"
test_ca_make "$out" "Quorvel test CA"
test_ca_make "$out/other-ca" "Quorvel untrusted test CA"
test_ca_issue "$out" "$out/good" "$both"
test_ca_issue "$out" "$out/wrong-name" "DNS:wrong-name.test"
test_ca_issue "$out" "$out/expired" "$both" "$expired_start" "$expired_end"
test_ca_issue "$out/other-ca" "$out/untrusted" "$both"
test_ca_issue "$out" "$out/no-ip" "DNS:localhost"
test_ca_issue "$out" "$out/cn-only" "CN=localhost"
echo "test CA and server certificates in $out"
