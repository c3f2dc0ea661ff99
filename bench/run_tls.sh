#!/usr/bin/env bash
# GET speed over TLS, the library beside libcurl built on OpenSSL (bench/tls_bench.cpp), against
# a private nginx on 127.0.0.1 with a certificate from a CA made for the run, every GET on a
# connection of its own. Runs twice: with nginx's TLS settings as shipped (nginx 1.22 offers TLS
# 1.2 at most), and with TLS 1.3 offered too. Prints each figure with its target, met or not,
# then the protocol and cipher suite nginx negotiated with each client and how many of their
# handshakes were resumptions of an earlier one, as nginx logged them.
#
#   bash bench/run_tls.sh [PAIRS]      PAIRS: timings of each side per figure (default 5)
#
# Installs what it needs, builds in $QUORVEL_BENCH_BUILD (default build/bench, Release), and
# removes its temporary files and stops nginx on exit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
source "$QUORVEL_ROOT/scripts/tls/test_ca.sh"

pairs="${1:-5}"
# The TLS settings of each run: nginx's own, then TLS 1.3 offered beside TLS 1.2.
runs=("as shipped" "TLS 1.3 offered")
run_settings=("" "ssl_protocols TLSv1.2 TLSv1.3;")

need_build_tools
need_packages nginx-light libcurl4-openssl-dev libbenchmark-dev libssl-dev openssl

say "building in $BENCH_BUILD"
bench_build tls_bench

work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT

say "making the CA, the server's certificate and the test files"
test_ca_make "$work/ca"
test_ca_issue "$work/ca" "$work/server" "IP:127.0.0.1"
site="$work/site"
mkdir -p "$site"
line_file "$site/32m.txt" 32 # 76-byte lines, LF included
line_file "$site/256m.txt" 256
printf 'ok\n' >"$site/tiny.txt"

# The library trusts the run's CA alone, never the machine's store; tls_bench hands the same file
# to libcurl.
mkdir -p "$work/no-certs"
export SSL_CERT_FILE="$work/ca/ca.pem" SSL_CERT_DIR="$work/no-certs"

for i in "${!runs[@]}"; do
    say "TLS, nginx's settings ${runs[$i]}: quorvel beside libcurl, median of $pairs pairs"
    run="$work/run-$i"
    # keepalive_timeout 0: nginx closes every connection after its answer, so that each GET of
    # both clients pays for a handshake.
    nginx_start "$run" "$site" 0 "$work/server" "${run_settings[$i]}"
    echo "nginx on 127.0.0.1:$NGINX_TLS_PORT (TLS)"
    "$BENCH_BUILD/bench/tls_bench" "$NGINX_TLS_PORT" "$SSL_CERT_FILE" "$pairs"
    nginx_stop
    echo "negotiated, as nginx logged it (client: protocol cipher suite, resumed/handshakes):"
    awk '{
        client = "libcurl"
        if ($0 ~ /"QuorvelModule\//) client = "quorvel"
        else if ($0 ~ /"libcurl-new-handle" [0-9]+$/) client = "libcurl, a new handle per GET"
        key = client ": " $1 " " $2
        count[key]++
        if ($3 == "r") resumed[key]++
    }
    END { for (key in count) printf "    %s, %d/%d\n", key, resumed[key], count[key] }' \
        "$run/access.log" | sort
done
