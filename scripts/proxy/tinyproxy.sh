# Starts and stops private tinyproxy instances on 127.0.0.1; source it, do not run it.
#   tinyproxy_start RUN_DIR NAME [CONFIG LINES...]
#                          one more proxy in the foreground, taking connections from loopback
#                          only and opening tunnels to any port, its files in RUN_DIR/NAME.*;
#                          sets TINYPROXY_PORT to its port
#   tinyproxy_stop_all     stops every proxy started here and waits for each (idempotent)

# shellcheck shell=bash disable=SC2034 # TINYPROXY_PORT is set for the scripts that source this

source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# How long a proxy may take to come up: tenths of a second.
TINYPROXY_START_TENTHS=100
TINYPROXY_PIDS=()

tinyproxy_start() {
    local run="$1" name="$2"
    shift 2
    mkdir -p "$run"
    # A proxy started as root works as nobody, who must reach its log.
    chmod 755 "$run"
    local port
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        port=$((20000 + RANDOM % 40000))
        port_answers "$port" || break
    done
    {
        echo "Port $port"
        echo "Listen 127.0.0.1"
        echo "Allow 127.0.0.1"
        echo "Timeout 30"
        echo "MaxClients 64"
        echo "LogLevel Warning"
        echo "LogFile \"$run/$name.log\""
        if [ "$(id -u)" -eq 0 ]; then
            echo "User nobody"
            echo "Group nogroup"
        fi
        printf '%s\n' "$@"
    } >"$run/$name.conf"
    : >"$run/$name.log"
    chmod 666 "$run/$name.log"
    tinyproxy -d -c "$run/$name.conf" >"$run/$name.out" 2>&1 &
    local pid=$!
    TINYPROXY_PIDS+=("$pid")
    wait_for_port "$port" "$pid" "$TINYPROXY_START_TENTHS" ||
        die "tinyproxy $name did not come up on port $port: $(cat "$run/$name.out" "$run/$name.log")"
    TINYPROXY_PORT="$port"
}

tinyproxy_stop_all() {
    local pid
    for pid in "${TINYPROXY_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    TINYPROXY_PIDS=()
}
