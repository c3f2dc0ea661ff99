#!/usr/bin/env bash
# Small GETs on kept connections (bench/reuse_bench.cpp): HttpRequest beside libcurl with one easy
# handle and with a handle per GET, and beside a connection per call, against a private nginx
# with keep-alive on 127.0.0.1:
#   1. 1,000 GETs over HTTPS, TLS 1.2 and TLS 1.3 (targets: >= 1.0x libcurl with one handle,
#      >= 3x libcurl with a handle per GET, its handles sharing a TLS session cache), and over
#      plain HTTP (>= 1.0x libcurl, one handle); for each TLS setting, how many of 20 handshakes
#      of the handle-per-GET side and of the connection-per-call side resumed a session;
#   2. 100 GETs over HTTPS through a relay that holds each segment 5 ms each way (about a 10 ms
#      round trip, which the TCP handshake pays as well: bench/latency_relay.py): the ratios
#      only. (A network namespace with netem would delay the packets themselves, but netem is a
#      kernel module that not every machine has.);
#   3. the sockets left in TIME_WAIT by 1,000 HttpRequest calls, one at a time, counted with ss:
#      no more than the one connection the library keeps for them.
#
#   bash bench/run_reuse.sh [PAIRS]      PAIRS: timings of each side per figure (default 5)
#
# Installs what it needs, builds in $QUORVEL_BENCH_BUILD (default build/bench, Release), and
# removes its temporary files and stops nginx and the relay on exit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
source "$QUORVEL_ROOT/scripts/tls/test_ca.sh"

pairs="${1:-5}"
# What the library keeps idle for calls made one at a time: as many as were in use at once.
kept_per_server=1
relay_delay_ms=5
relay_gets=100

need_build_tools
need_packages nginx-light libcurl4-openssl-dev libbenchmark-dev libssl-dev openssl python3 iproute2

say "building in $BENCH_BUILD"
bench_build reuse_bench
bench="$BENCH_BUILD/bench/reuse_bench"

work="$(mktemp -d)"
relay=""
# shellcheck disable=SC2317 # run by the EXIT trap
stop_all() {
    if [ -n "$relay" ]; then
        kill "$relay" 2>/dev/null || true
        wait "$relay" 2>/dev/null || true
    fi
    nginx_stop
    rm -rf "$work"
}
trap stop_all EXIT

tiny_tls_site "$work"

# keepalive_requests as many as a timing makes, so that nginx never closes a kept connection.
keep="65; keepalive_requests 100000"
for protocols in "TLSv1.2" "TLSv1.2 TLSv1.3"; do
    say "1. HTTPS ($protocols offered), median of $pairs pairs"
    nginx_start "$work/run" "$work/site" "$keep" "$work/server" "ssl_protocols $protocols;"
    "$bench" https "$NGINX_TLS_PORT" "$ca" "$pairs"
    # Whether the sides that shake hands for every GET resumed a session, as nginx logged it.
    for side in curl-new fresh; do
        lines_before=$(wc -l <"$work/run/access.log")
        "$bench" --time "$side" /tiny.txt 20 https "$NGINX_TLS_PORT" "$ca" >"$work/timing"
        resumed=$(tail -n +"$((lines_before + 1))" "$work/run/access.log" | awk '$3 == "r"' | wc -l)
        echo "    $side: $resumed of 20 handshakes resumed a session"
    done
    nginx_stop
done

say "1. plain HTTP, median of $pairs pairs"
nginx_start "$work/run" "$work/site" "$keep"
"$bench" http "$NGINX_PORT" - "$pairs"

say "3. TIME_WAIT after 1,000 calls"
# time_waits_of SIDE: the sockets to nginx that 1,000 GETs of SIDE left in TIME_WAIT.
time_waits_of() {
    time_wait_ends "$NGINX_PORT" >"$work/waits.before"
    "$bench" --time "$1" /tiny.txt 1000 http "$NGINX_PORT" - >"$work/timing"
    time_wait_ends "$NGINX_PORT" | comm -13 "$work/waits.before" - | wc -l
}
kept_waits=$(time_waits_of quorvel)
fresh_waits=$(time_waits_of fresh)
verdict=met
[ "$kept_waits" -le "$kept_per_server" ] || verdict="NOT MET"
echo "TIME_WAIT sockets of 1,000 HttpRequest calls: $kept_waits (target <= $kept_per_server) $verdict;" \
    "1,000 HttpGetRequest calls: $fresh_waits"
nginx_stop

say "2. HTTPS through a relay holding each segment (and the TCP handshake) ${relay_delay_ms} ms each way, median of $pairs pairs"
nginx_start "$work/run" "$work/site" "$keep" "$work/server" "ssl_protocols TLSv1.2 TLSv1.3;"
python3 "$QUORVEL_ROOT/bench/latency_relay.py" "$NGINX_TLS_PORT" "$relay_delay_ms" "$work/relay.port" &
relay=$!
for _ in $(seq 1 50); do [ -f "$work/relay.port" ] && break; sleep 0.1; done
[ -f "$work/relay.port" ] || die "the relay did not come up"
"$bench" https "$(cat "$work/relay.port")" "$ca" "$pairs" "$relay_gets"
