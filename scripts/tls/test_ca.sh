# A private certificate authority for tests, made with the openssl command; source it, or run it:
#   test_ca_make DIR [NAME]                  a new CA in DIR: DIR/ca.pem (certificate, PEM),
#                                            DIR/ca.der (the same, DER) and DIR/ca.key
#   test_ca_intermediate DIR OUT NAME        an intermediate CA from the CA in DIR, in OUT as
#                                            test_ca_make lays out a CA (without the DER copy),
#                                            and OUT/chain.pem: the CA certificates that a server
#                                            sends after its own, this one first
#   test_ca_issue DIR OUT SAN [START END]    a server certificate from the CA in DIR: OUT.pem (the
#                                            certificate, then DIR/chain.pem when DIR is an
#                                            intermediate) and OUT.key; SAN is the subjectAltName
#                                            list ("DNS:localhost,IP:127.0.0.1"), the first entry
#                                            also the subject's CN, or CN=NAME for a certificate
#                                            with NAME in the CN and no subjectAltName at all (one
#                                            that a client must not accept for NAME); START and
#                                            END are its validity (YYYYMMDDHHMMSSZ, UTC), from now
#                                            for a day when left out
#   bash scripts/tls/test_ca.sh make DIR [NAME]
#   bash scripts/tls/test_ca.sh intermediate DIR OUT NAME
#   bash scripts/tls/test_ca.sh issue DIR OUT SAN [START END]
# Two variables, set for one call, make certificates that a client must refuse as too weak:
# TEST_CA_KEY, the new certificate's key as openssl's -newkey names it (rsa:1024), and
# TEST_CA_DIGEST, the digest its issuer signs it with (sha1, md5; sha256 when unset).
# Certificates of one CA may be issued at the same time: nothing but the CA's key and certificate
# is shared, and serial numbers are random.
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
# How long a server certificate lives.
TEST_CA_SERVER_DAYS=1
TEST_CA_DEFAULT_NAME="Quorvel test CA"

# The extensions of a server certificate that names SAN (none when SAN is empty), one a line.
test_ca_server_extensions() {
    echo "basicConstraints = critical, CA:FALSE"
    echo "keyUsage = critical, digitalSignature"
    echo "extendedKeyUsage = serverAuth"
    echo "subjectKeyIdentifier = hash"
    echo "authorityKeyIdentifier = keyid"
    [ -z "$1" ] || echo "subjectAltName = $1"
}

test_ca_intermediate_extensions() {
    echo "basicConstraints = critical, CA:TRUE"
    echo "keyUsage = critical, keyCertSign, cRLSign"
    echo "subjectKeyIdentifier = hash"
    echo "authorityKeyIdentifier = keyid"
}

# The openssl `ca` command's settings for a certificate OUT from the CA in DIR, in files of its
# own (OUT.index, OUT.serial) so that issuances never share them. The system's openssl.cnf plays
# no part.
test_ca_config() {
    cat <<EOT
[ ca ]
default_ca = test_ca

[ test_ca ]
dir = $1
database = $2.index
serial = $2.serial
new_certs_dir = \$dir/issued
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none

[ any_name ]
commonName = supplied
EOT
}

test_ca_make() {
    local dir="$1" name="${2:-$TEST_CA_DEFAULT_NAME}"
    mkdir -p "$dir/issued"
    openssl req -x509 -new -nodes "${TEST_CA_ROOT_KEY_OPTIONS[@]}" -subj "/CN=$name" \
        -days "$TEST_CA_DAYS" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>"$dir/openssl.log" || {
        cat "$dir/openssl.log" >&2
        return 1
    }
    rm -f "$dir/openssl.log"
    openssl x509 -in "$dir/ca.pem" -outform DER -out "$dir/ca.der"
}

# test_ca_sign DIR OUT CN EXTENSIONS DAYS START END KEY_OPTIONS...: a new key (OUT.key) and a
# certificate for it (OUT.pem) from the CA in DIR, for the subject CN=CN, with EXTENSIONS (one
# a line, as an openssl configuration gives them). It is valid from now for DAYS days, in one
# openssl command; or from START to END when they are given, which only the `ca` command can
# set. The key is TEST_CA_KEY's when set, else KEY_OPTIONS', and the signature's digest
# TEST_CA_DIGEST's. The system's OpenSSL configuration is left out, as a policy there may forbid
# signing with a weak digest.
test_ca_sign() {
    local dir="$1" out="$2" cn="$3" extensions="$4" days="$5" start="$6" end="$7"
    local key=("${@:8}") digest="-${TEST_CA_DIGEST:-sha256}" added=() line
    [ -z "${TEST_CA_KEY:-}" ] || key=(-newkey "$TEST_CA_KEY")
    if [ -z "$start" ]; then
        while IFS= read -r line; do
            added+=(-addext "$line")
        done <<<"$extensions"
        OPENSSL_CONF=/dev/null openssl req -x509 -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -nodes \
            "${key[@]}" "$digest" -subj "/CN=$cn" -days "$days" "${added[@]}" \
            -keyout "$out.key" -out "$out.pem" 2>"$out.log" || {
            cat "$out.log" >&2
            return 1
        }
        rm -f "$out.log"
        return 0
    fi
    test_ca_config "$dir" "$out" >"$out.cnf"
    : >"$out.index"
    if ! OPENSSL_CONF=/dev/null openssl req -new -nodes "${key[@]}" -subj "/CN=$cn" \
        -keyout "$out.key" -out "$out.csr" 2>"$out.log" ||
        ! OPENSSL_CONF=/dev/null openssl ca -batch -notext -rand_serial -config "$out.cnf" \
            -extensions extensions -extfile <(echo "[ extensions ]" && echo "$extensions") \
            -md "${digest#-}" -cert "$dir/ca.pem" -keyfile "$dir/ca.key" \
            -startdate "$start" -enddate "$end" -in "$out.csr" -out "$out.pem" 2>>"$out.log"; then
        cat "$out.log" >&2
        return 1
    fi
    rm -f "$out.csr" "$out.cnf" "$out.log" "$out.index"* "$out.serial"*
}

test_ca_intermediate() {
    local dir="$1" out="$2" name="$3"
    mkdir -p "$out/issued"
    test_ca_sign "$dir" "$out/ca" "$name" "$(test_ca_intermediate_extensions)" "$TEST_CA_DAYS" \
        "" "" "${TEST_CA_ROOT_KEY_OPTIONS[@]}" || return 1
    cat "$out/ca.pem" >"$out/chain.pem"
    [ ! -f "$dir/chain.pem" ] || cat "$dir/chain.pem" >>"$out/chain.pem"
}

test_ca_issue() {
    local dir="$1" out="$2" san="$3" start="${4:-}" end="${5:-}"
    local first="${san%%,*}"
    if [[ "$san" == CN=* ]]; then
        first="$san"
        san=""
    fi
    test_ca_sign "$dir" "$out" "${first#*[:=]}" "$(test_ca_server_extensions "$san")" \
        "$TEST_CA_SERVER_DAYS" "$start" "$end" "${TEST_CA_SERVER_KEY_OPTIONS[@]}" || return 1
    [ ! -f "$dir/chain.pem" ] || cat "$dir/chain.pem" >>"$out.pem"
}

if [ "${BASH_SOURCE[0]}" == "$0" ]; then
    set -euo pipefail
    command="${1:-}"
    shift || true
    case "$command" in
        make) test_ca_make "$@" ;;
        intermediate) test_ca_intermediate "$@" ;;
        issue) test_ca_issue "$@" ;;
        *)
            echo "usage: test_ca.sh make DIR [NAME] | intermediate DIR OUT NAME" \
                "| issue DIR OUT SAN [START END]" >&2
            exit 2
            ;;
    esac
fi
