#!/usr/bin/env bash
# Small GETs through an HTTP proxy (bench/proxy_bench.cpp): HttpRequest, its proxy named by
# http_proxy / https_proxy, beside libcurl with one easy handle through the same proxy. A private
# squid (caching nothing, keeping its connections both ways; tinyproxy closes each client
# connection after one answer) and a private nginx with keep-alive on 127.0.0.1:
#   1,000 GETs of 3 bytes over plain HTTP (the proxy forwards each request) and over HTTPS (one
#   CONNECT tunnel, TLS end to end); target >= 1.0x libcurl each.
#
#   bash bench/run_proxy.sh [PAIRS]      PAIRS: timings of each side per figure (default 5)
#
# Installs what it needs, builds in $QUORVEL_BENCH_BUILD (default build/bench, Release), and
# removes its temporary files and stops nginx and squid on exit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
source "$QUORVEL_ROOT/scripts/tls/test_ca.sh"
source "$QUORVEL_ROOT/scripts/proxy/squid.sh"

pairs="${1:-5}"

need_build_tools
need_packages nginx-light squid libcurl4-openssl-dev libbenchmark-dev libssl-dev openssl

say "building in $BENCH_BUILD"
bench_build proxy_bench
bench="$BENCH_BUILD/bench/proxy_bench"

work="$(mktemp -d)"
# shellcheck disable=SC2317 # run by the EXIT trap
stop_all() {
    squid_stop
    nginx_stop
    rm -rf "$work"
}
trap stop_all EXIT

tiny_tls_site "$work"

squid_start "$work/proxy"
proxy="http://127.0.0.1:$SQUID_PORT"
unset no_proxy NO_PROXY all_proxy ALL_PROXY HTTPS_PROXY
# keepalive_requests as many as a timing makes, so that nginx never closes a kept connection.
nginx_start "$work/run" "$work/site" "65; keepalive_requests 100000" "$work/server" \
    "ssl_protocols TLSv1.2 TLSv1.3;"

say "plain HTTP through squid, median of $pairs pairs"
http_proxy="$proxy" "$bench" http "$NGINX_PORT" - "$proxy" "$pairs"

say "HTTPS through squid's CONNECT tunnel, median of $pairs pairs"
https_proxy="$proxy" "$bench" https "$NGINX_TLS_PORT" "$ca" "$proxy" "$pairs"
