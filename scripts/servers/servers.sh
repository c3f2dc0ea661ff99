# Starts and stops private web servers on 127.0.0.1 for the integration tests; source it, do not
# run it. Every server serves one directory of files and answers a POST to /form with what was
# posted, with its keep-alive settings as shipped.
#   server_start KIND RUN_DIR SITE_DIR [CERT]
#                                        KIND: nginx apache lighttpd python node;
#                                        sets SERVER_PORT and SERVER_PID; with CERT (a path that
#                                        CERT.pem and CERT.key complete), the server also speaks
#                                        TLS, on SERVER_TLS_PORT
#   server_stop                          stops the running one and waits for it (idempotent)
# Only one server runs at a time. RUN_DIR holds everything the server writes.
# shellcheck shell=bash disable=SC2034 # SERVER_* are set for the scripts that source this

QUORVEL_SERVERS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$QUORVEL_SERVERS_DIR/../nginx/nginx.sh"

SERVER_KINDS=(nginx apache lighttpd python node)
SERVER_PID=""
SERVER_KIND=""
SERVER_CERT=""
# How long a server may take to come up: tenths of a second.
SERVER_START_TENTHS=100
APACHE_MODULES=/usr/lib/apache2/modules

# Servers that start as root hand the work to an unprivileged user (Apache refuses to serve as
# root), who must be able to read the site and the run directory.
server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        if getent passwd www-data >/dev/null; then echo www-data; else echo nobody; fi
    fi
}

server_group() {
    id -gn "$(server_user)"
}

# server_wait_port PORT: true once the server accepts connections on PORT, false when it died
# or did not come up in time.
server_wait_port() {
    wait_for_port "$1" "$SERVER_PID" "$SERVER_START_TENTHS"
}

# server_wait_ports PORT TLS_PORT: server_wait_port for both, or for PORT alone when TLS_PORT is
# empty.
server_wait_ports() {
    server_wait_port "$1" && { [ -z "$2" ] || server_wait_port "$2"; }
}

# server_wait_port_file FILE: for servers that bind port 0 and write the port they got to FILE,
# and the TLS port to FILE-tls when they speak TLS too (written first).
server_wait_port_file() {
    local waited
    for waited in $(seq 1 "$SERVER_START_TENTHS"); do
        process_alive "$SERVER_PID" || return 1
        if [ -s "$1" ]; then
            SERVER_PORT="$(cat "$1")"
            [ -n "$SERVER_CERT" ] && SERVER_TLS_PORT="$(cat "$1-tls")"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# server_fill TEMPLATE OUT RUN SITE PORT USER_LINE [TLS_PORT]: writes a config file from a
# template.
server_fill() {
    sed -e "s|@RUN@|$3|g" -e "s|@SITE@|$4|g" -e "s|@PORT@|$5|g" -e "s|@USER@|$6|" \
        -e "s|@TLS_PORT@|${7:-}|g" -e "s|@CERT@|$SERVER_CERT|g" \
        -e "s|@MODULES@|$APACHE_MODULES|g" "$1" >"$2"
}

# server_tls_conf TEMPLATE RUN SITE PORT: RUN/tls.conf, the TLS listener of a server that reads
# one from a config file (from TEMPLATE, with SERVER_TLS_PORT set to a free port), or an empty
# file when the server speaks plain HTTP alone.
server_tls_conf() {
    SERVER_TLS_PORT=""
    if [ -z "$SERVER_CERT" ]; then
        : >"$2/tls.conf"
        return
    fi
    SERVER_TLS_PORT="$(server_random_port)"
    while [ "$SERVER_TLS_PORT" == "$4" ]; do SERVER_TLS_PORT="$(server_random_port)"; done
    server_fill "$1" "$2/tls.conf" "$2" "$3" "$4" "" "$SERVER_TLS_PORT"
}

# Servers that cannot bind port 0 get a random one, tried again when it is taken.
server_random_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        port_answers "$port" || break
    done
    echo "$port"
}

server_start_apache() {
    local run="$1" site="$2" port user=""
    cp "$QUORVEL_SERVERS_DIR/echo.cgi" "$run/echo.cgi"
    [ -n "$(server_user)" ] && user="User $(server_user)\nGroup $(server_group)"
    port="$(server_random_port)"
    server_fill "$QUORVEL_SERVERS_DIR/apache2.conf.in" "$run/apache2.conf" "$run" "$site" \
        "$port" "$user"
    server_tls_conf "$QUORVEL_SERVERS_DIR/apache2-tls.conf.in" "$run" "$site" "$port"
    apache2 -X -d "$run" -f "$run/apache2.conf" &
    SERVER_PID=$!
    server_wait_ports "$port" "$SERVER_TLS_PORT" && SERVER_PORT=$port
}

server_start_lighttpd() {
    local run="$1" site="$2" port user=""
    cp "$QUORVEL_SERVERS_DIR/echo.cgi" "$run/echo.cgi"
    [ -n "$(server_user)" ] &&
        user="server.username = \"$(server_user)\"\nserver.groupname = \"$(server_group)\""
    port="$(server_random_port)"
    server_fill "$QUORVEL_SERVERS_DIR/lighttpd.conf.in" "$run/lighttpd.conf" "$run" "$site" \
        "$port" "$user"
    server_tls_conf "$QUORVEL_SERVERS_DIR/lighttpd-tls.conf.in" "$run" "$site" "$port"
    lighttpd -D -f "$run/lighttpd.conf" &
    SERVER_PID=$!
    server_wait_ports "$port" "$SERVER_TLS_PORT" && SERVER_PORT=$port
}

server_start_python() {
    local run="$1" site="$2"
    local tls=()
    [ -n "$SERVER_CERT" ] && tls=("$SERVER_CERT")
    python3 "$QUORVEL_SERVERS_DIR/http_server.py" "$site" "$run/port" "${tls[@]}" \
        2>"$run/error.log" &
    SERVER_PID=$!
    server_wait_port_file "$run/port"
}

server_start_node() {
    local run="$1" site="$2"
    local tls=()
    [ -n "$SERVER_CERT" ] && tls=("$SERVER_CERT")
    node "$QUORVEL_SERVERS_DIR/chunked_server.js" "$site" "$run/port" "${tls[@]}" \
        2>"$run/error.log" &
    SERVER_PID=$!
    server_wait_port_file "$run/port"
}

server_start() {
    local kind="$1" run="$2" site="$3"
    SERVER_KIND="$kind"
    SERVER_CERT="${4:-}"
    SERVER_PORT=""
    SERVER_TLS_PORT=""
    mkdir -p "$run"
    if [ "$kind" == nginx ]; then
        nginx_start "$run" "$site" "" "$SERVER_CERT" || return 1
        SERVER_PID="$NGINX_PID"
        SERVER_PORT="$NGINX_PORT"
        SERVER_TLS_PORT="$NGINX_TLS_PORT"
        return 0
    fi
    # The server's user reads the site, writes its logs into the run directory and runs the CGI
    # script from there.
    if [ -n "$(server_user)" ]; then
        chmod a+rx "$site" "$(dirname "$run")"
        chown "$(server_user):$(server_group)" "$run"
        # A test key, made for this run: the server's user reads it, whenever the server loads it.
        if [ -n "$SERVER_CERT" ]; then
            chmod a+rx "$(dirname "$SERVER_CERT")"
            chmod a+r "$SERVER_CERT.pem" "$SERVER_CERT.key"
        fi
    fi
    # A random port may be taken between the look and the bind: a few tries, each bounded.
    for _ in 1 2 3; do
        "server_start_$kind" "$run" "$site" && return 0
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=""
    done
    echo "$kind did not start; its log:" >&2
    cat "$run/error.log" >&2 2>/dev/null || true
    SERVER_KIND=""
    return 1
}

server_stop() {
    if [ "$SERVER_KIND" == nginx ]; then
        nginx_stop
    elif [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    SERVER_PID=""
    SERVER_KIND=""
}
