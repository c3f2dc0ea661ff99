#!/usr/bin/env bash
# Bodies through files (bench/file_bench.cpp): a 1 GiB answer written to a file by
# HttpRequestFile beside libcurl writing from its write callback and beside `curl -o`, from a
# private nginx on 127.0.0.1, plain and over TLS (a certificate from a CA made for the run); and a
# 1 GiB request body read from a file, PUT to a local peer that hashes it (answering
# `Expect: 100-continue` as nginx does), beside libcurl's read callback. Every body is checked by
# its SHA-256; the files live in a temporary directory on disk (mktemp -d), and each download is
# removed and the disk synced between timings. Prints each figure with its ratio and target,
# and the library's peak resident memory beyond what the process held before the call.
#
#   bash bench/run_file.sh [ROUNDS [MIB]]   ROUNDS: timings of each side per figure (default 5);
#                                           MIB: the bodies' size (default 1024)
#
# Installs what it needs, builds in $QUORVEL_BENCH_BUILD (default build/bench, Release), and
# removes its temporary files and stops nginx on exit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
source "$QUORVEL_ROOT/scripts/tls/test_ca.sh"

rounds="${1:-5}"
size_mib="${2:-1024}"
need_build_tools
need_packages nginx-light libcurl4-openssl-dev libbenchmark-dev libssl-dev openssl curl

say "building in $BENCH_BUILD"
bench_build file_bench

work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT

say "making the CA, the server's certificate and the $size_mib MiB files"
test_ca_make "$work/ca"
test_ca_issue "$work/ca" "$work/server" "IP:127.0.0.1"
mkdir -p "$work/site"
head -c $((size_mib * MIB)) /dev/urandom >"$work/site/big.bin"
cp "$work/site/big.bin" "$work/up.bin"

mkdir -p "$work/no-certs"
export SSL_CERT_FILE="$work/ca/ca.pem" SSL_CERT_DIR="$work/no-certs"

nginx_start "$work/run" "$work/site" "" "$work/server"
echo "nginx on 127.0.0.1:$NGINX_PORT, TLS on $NGINX_TLS_PORT"
say "files: quorvel beside libcurl and curl, median of $rounds rounds"
"$BENCH_BUILD/bench/file_bench" "$NGINX_PORT" "$NGINX_TLS_PORT" "$SSL_CERT_FILE" "$work" "$rounds"
