#!/usr/bin/env bash
# Builds the library and the host program, starts a private nginx on 127.0.0.1 with a small site,
# and shows every export working end to end through the host program: GET, POST, the last POST
# body and MD5. The server is stopped when the script ends, however it ends.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"
need_build_tools
need_packages nginx-light

build="$QUORVEL_ROOT/build/demo"
say "building the release tree in build/demo"
cmake_build "$build"
quorvel="$build/tools/quorvel"

work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT
mkdir -p "$work/site"
cat >"$work/site/index.html" <<'HTML'
<!doctype html>
<title>Quorvel demo</title>
<p>Hello from nginx, fetched by Quorvel.</p>
HTML
printf 'first line\r\nsecond line, sent with CR LF\r\n' >"$work/site/hello.txt"

nginx_start "$work/run" "$work/site"
base="http://127.0.0.1:$NGINX_PORT"
say "nginx is serving $work/site on $base, with its own keep-alive settings"

# Shows a command as it could be typed (the program as "quorvel"), then runs it.
show() {
    printf '\n$ quorvel'
    printf ' %q' "${@:2}"
    printf '\n'
    "$@"
}

say "GET: the result code, the header lines (sorted by name), an empty line, the body"
show "$quorvel" get "$base/index.html"
show "$quorvel" get -b 127.0.0.1 "$NGINX_PORT" /hello.txt
show "$quorvel" get -s "$base/no-such-page"

say "POST: form data to /form, which answers with what it received"
show "$quorvel" post "$base/form" 'name=Quorvel&greeting=hello+world'

say "The last POST body, read back through HttpLastPostGet in the same process"
show "$quorvel" post -s "$base/form" 'step=1' --then last

say "MD5 of a text"
show "$quorvel" md5 'The quick brown fox jumps over the lazy dog'

say "Failures have exit codes of their own: nginx is stopped now, so its port refuses"
port=$NGINX_PORT
nginx_stop
set +e
show "$quorvel" get -s 127.0.0.1 "$port" /
echo "exit code $? (0 an answer, 3 no answer, 4 the request failed)"
set -e

quorvel="${quorvel#"$QUORVEL_ROOT"/}"
cat <<EOF

==> done. Point the host program at any HTTP server:
      $quorvel get http://HOST:PORT/PATH
      $quorvel get HOST PORT PATH
      $quorvel post http://HOST:PORT/PATH 'a=1&b=2' --then last
    "$quorvel --help" lists the commands, options and exit codes.
EOF
