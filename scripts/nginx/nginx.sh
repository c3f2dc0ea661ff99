# Starts and stops a private nginx on 127.0.0.1 from nginx.conf.in; source it, do not run it.
#   nginx_start RUN_DIR SITE_DIR [KEEPALIVE [CERT [TLS_SETTINGS]]]
#                                            sets NGINX_PORT and NGINX_PID; KEEPALIVE is a
#                                            keepalive_timeout value, nginx's own when left out
#                                            or empty; with CERT (a path that CERT.pem and
#                                            CERT.key complete), a TLS listener too, on
#                                            NGINX_TLS_PORT, with nginx's own TLS settings
#                                            but for TLS_SETTINGS (nginx directives, e.g.
#                                            "ssl_protocols TLSv1.3;")
#   nginx_stop                               stops it and waits for it to go (idempotent)

# shellcheck shell=bash disable=SC2034 # NGINX_* are set for the scripts that source this

QUORVEL_NGINX_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$QUORVEL_NGINX_DIR/../lib.sh"

nginx_start() {
    local run="$1" site="$2" keepalive="" cert="${4:-}" tls_settings="${5:-}"
    [ -n "${3:-}" ] && keepalive="keepalive_timeout $3;"
    local nginx
    nginx="$(command -v nginx || echo /usr/sbin/nginx)"
    local user=""
    # A master started as root hands the work to an unprivileged user, who could not read the
    # private run directory; keep the workers as the user who started it.
    [ "$(id -u)" -eq 0 ] && user="user $(id -un) $(id -gn);"
    mkdir -p "$run"
    local port tls_port=""
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        port=$(( 20000 + RANDOM % 40000 ))
        port_answers "$port" && continue
        : >"$run/tls.conf"
        if [ -n "$cert" ]; then
            tls_port=$((port + 1))
            port_answers "$tls_port" && continue
            echo "listen 127.0.0.1:$tls_port ssl; ssl_certificate $cert.pem;" \
                "ssl_certificate_key $cert.key; $tls_settings" >"$run/tls.conf"
        fi
        sed -e "s|@USER@|$user|" -e "s|@RUN@|$run|g" -e "s|@SITE@|$site|g" \
            -e "s|@PORT@|$port|g" -e "s|@KEEPALIVE@|$keepalive|g" \
            "$QUORVEL_NGINX_DIR/nginx.conf.in" >"$run/nginx.conf"
        "$nginx" -p "$run" -c "$run/nginx.conf" -e "$run/error.log" &
        NGINX_PID=$!
        if wait_for_port "$port" "$NGINX_PID" 50 &&
            { [ -z "$tls_port" ] || wait_for_port "$tls_port" "$NGINX_PID" 50; }; then
            NGINX_PORT=$port
            NGINX_TLS_PORT=$tls_port
            return 0
        fi
        # Lost the port to someone else, or did not come up: stop it and try another port.
        nginx_stop
    done
    echo "nginx did not start; its log:" >&2
    cat "$run/error.log" >&2 || true
    return 1
}

nginx_stop() {
    if [ -n "${NGINX_PID:-}" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=""
    fi
}
