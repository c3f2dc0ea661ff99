#!/usr/bin/env bash
# Small GETs fanned out to one server (bench/fanout_bench.cpp): THREADS threads each make one GET,
# then wait for all the others, wave after wave; HttpRequest beside libcurl with an easy handle
# per thread, against a private nginx with keep-alive on 127.0.0.1, over plain HTTP and over
# HTTPS with TLS 1.3 and with TLS 1.2 alone, at 8 and at 32 threads. For each it prints:
#   - the ratio, the median of pairs that alternate which side goes first (target >= 1.0x);
#   - for one more run of each side, the connections nginx saw (each a handshake over TLS;
#     target: at most twice the threads), and of them the TLS handshakes that resumed a session;
#   - the sockets to the server's port left in TIME_WAIT after that run (target: at most the
#     threads).
#
#   bash bench/run_fanout.sh [PAIRS [WAVES]]     defaults: 5 pairs of 200 waves
#
# Installs what it needs, builds in $QUORVEL_BENCH_BUILD (default build/bench, Release), and
# removes its temporary files and stops nginx on exit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
source "$QUORVEL_ROOT/scripts/tls/test_ca.sh"

pairs="${1:-5}"
waves="${2:-200}"
thread_counts="8 32"

need_build_tools
need_packages nginx-light libcurl4-openssl-dev libbenchmark-dev libssl-dev openssl iproute2

say "building in $BENCH_BUILD"
bench_build fanout_bench
bench="$BENCH_BUILD/bench/fanout_bench"

work="$(mktemp -d)"
# shellcheck disable=SC2317 # run by the EXIT trap
stop_all() {
    nginx_stop
    rm -rf "$work"
}
trap stop_all EXIT

tiny_tls_site "$work"

# counted SIDE SCHEME PORT CA THREADS: one more timing of SIDE, and what it left behind: the
# connections nginx logged for it (the log's last field numbers them; the third says whether
# a TLS handshake resumed a session), and the sockets in TIME_WAIT to PORT after it.
counted() {
    local side="$1" scheme="$2" port="$3" cert="$4" threads="$5" log="$work/run/access.log"
    local lines_before connections resumed waits verdict
    lines_before=$(wc -l <"$log")
    time_wait_ends "$port" >"$work/waits.before"
    "$bench" --time "$side" /tiny.txt "$waves" "$scheme" "$port" "$cert" "$threads" >"$work/timing"
    waits=$(time_wait_ends "$port" | comm -13 "$work/waits.before" - | wc -l)
    read -r connections resumed < <(tail -n +"$((lines_before + 1))" "$log" | awk '
        !seen[$NF]++ { n++; if ($3 == "r") r++ }
        END { printf "%d %d\n", n, r }')
    verdict=met
    { [ "$connections" -le $((2 * threads)) ] && [ "$waits" -le "$threads" ]; } || verdict="NOT MET"
    printf '    %-8s connections (handshakes) %5d, resumed %5d (target <= %d); TIME_WAIT %4d' \
        "$side" "$connections" "$resumed" $((2 * threads)) "$waits"
    printf ' (target <= %d) %s\n' "$threads" "$verdict"
}

# figure SCHEME PORT CA: every thread count's ratio, connections and TIME_WAIT.
figure() {
    local threads
    for threads in $thread_counts; do
        "$bench" "$1" "$2" "$3" "$threads" "$pairs" "$waves"
        counted quorvel "$1" "$2" "$3" "$threads"
        counted curl "$1" "$2" "$3" "$threads"
    done
}

# keepalive_requests as many as a run makes, so that nginx never closes a kept connection.
keep="65; keepalive_requests 1000000"
for protocols in "TLSv1.2 TLSv1.3" "TLSv1.2"; do
    say "HTTPS ($protocols offered), $pairs pairs of $waves waves"
    nginx_start "$work/run" "$work/site" "$keep" "$work/server" "ssl_protocols $protocols;"
    figure https "$NGINX_TLS_PORT" "$ca"
    nginx_stop
done

say "plain HTTP, $pairs pairs of $waves waves"
nginx_start "$work/run" "$work/site" "$keep"
figure http "$NGINX_PORT" -
