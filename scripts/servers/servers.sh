# Starts and stops private web servers on 127.0.0.1 for the integration tests; source it, do not
# run it. Every server serves one directory of files and answers a POST to /form with what was
# posted, with its keep-alive settings as shipped.
#   server_start KIND RUN_DIR SITE_DIR   KIND: nginx apache lighttpd python node;
#                                        sets SERVER_PORT and SERVER_PID
#   server_stop                          stops the running one and waits for it (idempotent)
# Only one server runs at a time. RUN_DIR holds everything the server writes.

QUORVEL_SERVERS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$QUORVEL_SERVERS_DIR/../nginx/nginx.sh"

SERVER_KINDS=(nginx apache lighttpd python node)
SERVER_PID=""
SERVER_KIND=""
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

# True while the server runs (a server that has exited stays a zombie until it is waited for).
# Read from /proc, since a minimal system may have no ps.
server_alive() {
    local stat
    stat="$(cat "/proc/$SERVER_PID/stat" 2>/dev/null)" || return 1
    # The state follows the command name, which is in parentheses and may hold spaces.
    stat="${stat##*) }"
    [[ "$stat" != Z* ]]
}

# server_wait_port PORT: true once the server accepts connections on PORT, false when it died
# or did not come up in time.
server_wait_port() {
    local waited
    for waited in $(seq 1 "$SERVER_START_TENTHS"); do
        server_alive || return 1
        port_answers "$1" && return 0
        sleep 0.1
    done
    return 1
}

# server_wait_port_file FILE: for servers that bind port 0 and write the port they got to FILE.
server_wait_port_file() {
    local waited
    for waited in $(seq 1 "$SERVER_START_TENTHS"); do
        server_alive || return 1
        if [ -s "$1" ]; then
            SERVER_PORT="$(cat "$1")"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# server_fill TEMPLATE OUT RUN SITE PORT USER_LINE: writes a config file from a template.
server_fill() {
    sed -e "s|@RUN@|$3|g" -e "s|@SITE@|$4|g" -e "s|@PORT@|$5|g" -e "s|@USER@|$6|" \
        -e "s|@MODULES@|$APACHE_MODULES|g" "$1" >"$2"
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
    apache2 -X -d "$run" -f "$run/apache2.conf" &
    SERVER_PID=$!
    server_wait_port "$port" && SERVER_PORT=$port
}

server_start_lighttpd() {
    local run="$1" site="$2" port user=""
    cp "$QUORVEL_SERVERS_DIR/echo.cgi" "$run/echo.cgi"
    [ -n "$(server_user)" ] &&
        user="server.username = \"$(server_user)\"\nserver.groupname = \"$(server_group)\""
    port="$(server_random_port)"
    server_fill "$QUORVEL_SERVERS_DIR/lighttpd.conf.in" "$run/lighttpd.conf" "$run" "$site" \
        "$port" "$user"
    lighttpd -D -f "$run/lighttpd.conf" &
    SERVER_PID=$!
    server_wait_port "$port" && SERVER_PORT=$port
}

server_start_python() {
    local run="$1" site="$2"
    python3 "$QUORVEL_SERVERS_DIR/http_server.py" "$site" "$run/port" 2>"$run/error.log" &
    SERVER_PID=$!
    server_wait_port_file "$run/port"
}

server_start_node() {
    local run="$1" site="$2"
    node "$QUORVEL_SERVERS_DIR/chunked_server.js" "$site" "$run/port" 2>"$run/error.log" &
    SERVER_PID=$!
    server_wait_port_file "$run/port"
}

server_start() {
    local kind="$1" run="$2" site="$3"
    SERVER_KIND="$kind"
    SERVER_PORT=""
    mkdir -p "$run"
    if [ "$kind" == nginx ]; then
        nginx_start "$run" "$site" || return 1
        SERVER_PID="$NGINX_PID"
        SERVER_PORT="$NGINX_PORT"
        return 0
    fi
    # The server's user reads the site, writes its logs into the run directory and runs the CGI
    # script from there.
    if [ -n "$(server_user)" ]; then
        chmod a+rx "$site" "$(dirname "$run")"
        chown "$(server_user):$(server_group)" "$run"
    fi
    # A random port may be taken between the look and the bind: a few tries, each bounded.
    local attempt
    for attempt in 1 2 3; do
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
