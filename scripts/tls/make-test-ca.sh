#!/usr/bin/env bash
# Makes a private test CA and the server certificates that the TLS tests and the TLS integration
# servers use, with the `openssl` command alone (no machine trust store is touched):
#   make-test-ca.sh OUTDIR
#
# OUTDIR then holds (every key is P-256, every certificate SHA-256-signed):
#   ca.pem, ca.der         the test CA, to trust (SSL_CERT_FILE, or a Windows Root store)
#   good.pem/.key          localhost and 127.0.0.1 (DNS and IP entries), signed by the CA
#   wrong-name.pem/.key    only wrong-name.test, signed by the CA
#   expired.pem/.key       localhost and 127.0.0.1, valid in January 2020 alone, signed by the CA
#   untrusted.pem/.key     localhost and 127.0.0.1, signed by a second CA that nobody trusts
#   no-ip.pem/.key         localhost only (no IP entry), signed by the CA
#   cn-only.pem/.key       no subjectAltName at all, localhost only in the subject's CN
# A server presents the certificate file as it stands: each holds the server certificate alone,
# since the CA is the trusted root itself.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

[ $# -eq 1 ] || { echo "usage: make-test-ca.sh OUTDIR" >&2; exit 2; }
out="$1"

ca_days=3650
server_days=825
expired_start=20200101000000Z
expired_end=20200201000000Z

mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

new_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# The configuration of `openssl ca` for one CA: its database lives in the scratch folder, and
# every extension comes from the file given with -extfile, none from the request.
ca_config() {
    local name="$1"
    mkdir -p "$work/$name/new"
    : >"$work/$name/index.txt"
    echo 1000 >"$work/$name/serial"
    cat >"$work/$name/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
dir = $work/$name
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
organizationName = optional
[req]
distinguished_name = dn
prompt = no
[dn]
EOF
}

# make_ca NAME SUBJECT: a self-signed root in $work/NAME.{pem,key}.
make_ca() {
    local name="$1" subject="$2"
    ca_config "$name"
    new_key "$work/$name.key"
    cat >"$work/$name.ext" <<EOF
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
    openssl req -new -key "$work/$name.key" -subj "$subject" -config "$work/$name/ca.cnf" \
        -out "$work/$name.csr"
    openssl ca -batch -selfsign -config "$work/$name/ca.cnf" -keyfile "$work/$name.key" \
        -in "$work/$name.csr" -out "$work/$name.pem" -extfile "$work/$name.ext" \
        -days "$ca_days" -notext 2>/dev/null
}

# server_cert NAME CA SUBJECT SAN [START END]: OUTDIR/NAME.{pem,key}, signed by CA (one made by
# make_ca). SAN is the subjectAltName value, or "none" for a certificate without one.
server_cert() {
    local name="$1" ca="$2" subject="$3" san="$4"
    local dates=(-days "$server_days")
    [ $# -ge 6 ] && dates=(-startdate "$5" -enddate "$6")
    new_key "$out/$name.key"
    {
        echo "basicConstraints = critical, CA:FALSE"
        echo "keyUsage = critical, digitalSignature"
        echo "extendedKeyUsage = serverAuth"
        echo "subjectKeyIdentifier = hash"
        echo "authorityKeyIdentifier = keyid"
        [ "$san" = none ] || echo "subjectAltName = $san"
    } >"$work/$name.ext"
    openssl req -new -key "$out/$name.key" -subj "$subject" -config "$work/$ca/ca.cnf" \
        -out "$work/$name.csr"
    openssl ca -batch -config "$work/$ca/ca.cnf" -cert "$work/$ca.pem" -keyfile "$work/$ca.key" \
        -in "$work/$name.csr" -out "$out/$name.pem" -extfile "$work/$name.ext" "${dates[@]}" \
        -notext 2>/dev/null
}

make_ca test-ca "/O=Quorvel tests/CN=Quorvel Test CA"
make_ca other-ca "/O=Quorvel tests/CN=Quorvel Untrusted Test CA"
cp "$work/test-ca.pem" "$out/ca.pem"
openssl x509 -in "$out/ca.pem" -outform DER -out "$out/ca.der"

both="DNS:localhost, IP:127.0.0.1"
server_cert good test-ca "/CN=localhost" "$both"
server_cert wrong-name test-ca "/CN=wrong-name.test" "DNS:wrong-name.test"
server_cert expired test-ca "/CN=localhost" "$both" "$expired_start" "$expired_end"
server_cert untrusted other-ca "/CN=localhost" "$both"
server_cert no-ip test-ca "/CN=localhost" "DNS:localhost"
server_cert cn-only test-ca "/CN=localhost" none
chmod 644 "$out"/*.key # the integration servers may read them as another user

echo "test CA and server certificates in $out"
