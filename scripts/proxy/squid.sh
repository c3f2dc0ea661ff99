# Starts and stops a private squid on 127.0.0.1, caching nothing; source it, do not run it.
#   squid_start RUN_DIR    sets SQUID_PORT and SQUID_PID
#   squid_stop             stops it and waits for it to go (idempotent)

# shellcheck shell=bash disable=SC2034 # SQUID_* are set for the scripts that source this

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# How long squid may take to come up: tenths of a second.
SQUID_START_TENTHS=300
SQUID_PID=""

squid_start() {
    local run="$1"
    mkdir -p "$run"
    chmod 777 "$run"
    local port
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        port=$((20000 + RANDOM % 40000))
        port_answers "$port" || break
    done
    local user=""
    [ "$(id -u)" -eq 0 ] && user="cache_effective_user proxy"
    cat >"$run/squid.conf" <<CONF
http_port 127.0.0.1:$port
acl loopback src 127.0.0.1/32
http_access allow loopback
http_access deny all
cache deny all
cache_mem 8 MB
access_log none
cache_store_log none
cache_log $run/cache.log
pid_filename $run/squid.pid
coredump_dir $run
shutdown_lifetime 0 seconds
client_persistent_connections on
server_persistent_connections on
$user
CONF
    squid -N -f "$run/squid.conf" >"$run/squid.out" 2>&1 &
    SQUID_PID=$!
    wait_for_port "$port" "$SQUID_PID" "$SQUID_START_TENTHS" ||
        die "squid did not come up on port $port: $(cat "$run/squid.out" "$run/cache.log" 2>/dev/null)"
    SQUID_PORT="$port"
}

squid_stop() {
    [ -n "$SQUID_PID" ] || return 0
    kill "$SQUID_PID" 2>/dev/null || true
    wait "$SQUID_PID" 2>/dev/null || true
    SQUID_PID=""
}
