# A private certificate authority for tests, made with the openssl command; source it, or run it:
#   test_ca_make DIR [NAME]                  a new CA in DIR: DIR/ca.pem (certificate, PEM),
#                                            DIR/ca.der (the same, DER) and DIR/ca.key
#   test_ca_issue DIR OUT SAN [START END]    a server certificate from the CA in DIR: OUT.pem (the
#                                            certificate) and OUT.key; SAN is the subjectAltName
#                                            list ("DNS:localhost,IP:127.0.0.1"), the first entry
#                                            also the subject's CN, or CN=NAME for a certificate
#                                            with NAME in the CN and no subjectAltName at all (one
#                                            that a client must not accept for NAME); START and
#                                            END are its validity (YYYYMMDDHHMMSSZ, UTC), from an
#                                            hour ago for a day when left out
#   bash scripts/tls/test_ca.sh make DIR [NAME]
#   bash scripts/tls/test_ca.sh issue DIR OUT SAN [START END]
# Nothing here touches the machine's trust store: a program trusts the CA only when told to, e.g.
# through SSL_CERT_FILE=DIR/ca.pem (OpenSSL) or curl --cacert DIR/ca.pem.
# shellcheck shell=bash

# Server keys are P-256: every handshake signs with the server's key, and ECDSA keeps that cheap
# for the tests and the benchmark alike; every TLS stack in use (OpenSSL, Schannel, GnuTLS)
# accepts it.
TEST_CA_SERVER_KEY_OPTIONS=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1)
# CA keys are RSA, so that every certificate carries an RSA signature: of fixed length and the
# same for the same content. Wine's certificate chain engine rejects an ECDSA signature whose r or
# s is shorter than the curve's 32 bytes as "not signature valid", which one certificate in about
# 128 signed with a P-256 key has; a certificate with an RSA signature never meets that.
TEST_CA_ROOT_KEY_OPTIONS=(-newkey rsa:2048)
# How long a CA lives: long enough for any run, short enough that a leaked one soon means nothing.
TEST_CA_DAYS=2
TEST_CA_DEFAULT_NAME="Quorvel test CA"

# The openssl `ca` command's settings for DIR: its own database and serial numbers, and no
# dependence on the system's openssl.cnf.
test_ca_config() {
    cat <<EOF
[ ca ]
default_ca = test_ca

[ test_ca ]
dir = $1
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir/issued
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none

[ any_name ]
commonName = supplied
EOF
}

# The extensions of a server certificate that names SAN (none when SAN is empty).
test_ca_server_extensions() {
    cat <<EOF
[ server ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
    [ -z "$1" ] || echo "subjectAltName = $1"
}

test_ca_make() {
    local dir="$1" name="${2:-$TEST_CA_DEFAULT_NAME}"
    mkdir -p "$dir/issued"
    : >"$dir/index.txt"
    echo 1000 >"$dir/serial"
    test_ca_config "$dir" >"$dir/ca.cnf"
    openssl req -x509 -new -nodes "${TEST_CA_ROOT_KEY_OPTIONS[@]}" -subj "/CN=$name" \
        -days "$TEST_CA_DAYS" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>"$dir/openssl.log" || {
        cat "$dir/openssl.log" >&2
        return 1
    }
    openssl x509 -in "$dir/ca.pem" -outform DER -out "$dir/ca.der"
}

# The openssl `ca` command wants dates as YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ.
test_ca_date() {
    date -u -d "$1" +%Y%m%d%H%M%SZ
}

test_ca_issue() {
    local dir="$1" out="$2" san="$3"
    local start="${4:-$(test_ca_date '1 hour ago')}" end="${5:-$(test_ca_date '1 day')}"
    local first="${san%%,*}"
    if [[ "$san" == CN=* ]]; then
        first="$san"
        san=""
    fi
    if ! openssl req -new -nodes "${TEST_CA_SERVER_KEY_OPTIONS[@]}" -subj "/CN=${first#*[:=]}" \
        -keyout "$out.key" -out "$out.csr" 2>"$dir/openssl.log" ||
        ! openssl ca -batch -notext -config "$dir/ca.cnf" -extensions server \
            -extfile <(test_ca_server_extensions "$san") \
            -cert "$dir/ca.pem" -keyfile "$dir/ca.key" -startdate "$start" -enddate "$end" \
            -in "$out.csr" -out "$out.pem" 2>>"$dir/openssl.log"; then
        cat "$dir/openssl.log" >&2
        return 1
    fi
    rm -f "$out.csr"
}

if [ "${BASH_SOURCE[0]}" == "$0" ]; then
    set -euo pipefail
    command="${1:-}"
    shift || true
    case "$command" in
        make) test_ca_make "$@" ;;
        issue) test_ca_issue "$@" ;;
        *)
            echo "usage: test_ca.sh make DIR [NAME] | issue DIR OUT SAN [START END]" >&2
            exit 2
            ;;
    esac
fi
