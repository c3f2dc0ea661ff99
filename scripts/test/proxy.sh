#!/usr/bin/env bash
# HttpRequest through a real HTTP proxy: two private tinyproxy instances on 127.0.0.1, one that
# takes anyone from loopback and one that wants Basic credentials, with the scripted TLS peer
# (scripts/tls/with-peer.sh) as the servers behind them, around the test program
# quorvel_test_proxy_live (tests/proxy/proxy_live_test.cpp). Both proxies are stopped and their
# files removed on exit. The build tree is the native stage's (QUORVEL_PROXY_BUILD overrides it).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUORVEL_ROOT/scripts/proxy/tinyproxy.sh"
need_build_tools
need_packages tinyproxy libgtest-dev libgmock-dev libssl-dev python3 openssl

build="${QUORVEL_PROXY_BUILD:-$(preset_dir ci-native)}"
# The credentials of the second proxy (tinyproxy takes letters, digits, '.' and '-'); the test
# program sends them percent-encoded all the same.
proxy_user=quorvel
proxy_password='pa.ss-1'

say "proxy: building quorvel_test_proxy_live in $build"
(cd "$QUORVEL_ROOT" && cmake --preset ci-native -B "$build" >/dev/null &&
    cmake --build "$build" -j "$QUORVEL_JOBS" --target quorvel_test_proxy_live)

run="$(mktemp -d)"
# shellcheck disable=SC2317 # run by the EXIT trap
stop_all() {
    tinyproxy_stop_all
    rm -rf "$run"
}
trap stop_all EXIT

tinyproxy_start "$run" open
open_port="$TINYPROXY_PORT"
tinyproxy_start "$run" auth "BasicAuth $proxy_user $proxy_password"
auth_port="$TINYPROXY_PORT"

say "proxy: tinyproxy on ports $open_port (open) and $auth_port (Basic credentials)"
QUORVEL_PROXY_PORT="$open_port" QUORVEL_PROXY_AUTH_PORT="$auth_port" \
    bash "$QUORVEL_ROOT/scripts/tls/with-peer.sh" "$build/tls-certs" \
    "$build/tests/quorvel_test_proxy_live"
