#!/usr/bin/env bash
# Runs every benchmark and prints each figure as a ratio against its comparator, with its target
# and whether it is met:
#   - HTTP GET speed and peak memory beside libcurl (bench/http_bench.cpp), against a private
#     nginx on 127.0.0.1 that serves test files made here in a temporary directory;
#   - MD5 beside OpenSSL, as a host gets it through StrToMD5 (bench/run_md5.sh);
#   - GET speed over TLS beside libcurl, fresh connections (bench/run_tls.sh).
#
#   bash bench/run.sh [ROUNDS]      ROUNDS: rounds per HTTP figure, the median taken (default 5)
#
# Installs what it needs, builds in $QUORVEL_BENCH_BUILD (default build/bench, Release) and
# removes the temporary files and stops nginx on exit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/nginx/nginx.sh"

rounds="${1:-5}"
need_build_tools
need_packages nginx-light libcurl4-openssl-dev libbenchmark-dev libssl-dev

say "building in $BENCH_BUILD"
bench_build http_bench md5_bench

work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT

say "making the test files"
# Real bodies have any size: the 64 MiB shapes are some 63 MiB, no whole number of 2 MiB huge
# pages (nor are the line files, whose sizes are whole lines).
odd_size=66225853
site="$work/site"
mkdir -p "$site" "$site/answers"
line_file "$site/big.txt" 256 # 76-byte lines, LF included
line_file "$site/mid.txt" 4
head -c "$odd_size" /dev/zero | tr '\0' 'x' >"$site/flat.txt" # no line feed at all
lines 1234567 $((odd_size / 8)) >"$site/short.txt"            # 8-byte lines
printf 'ok\n' >"$site/tiny.txt"
line_file "$site/answers/lines.txt" 64 # nginx answers a POST to it with the file

say "starting nginx"
nginx_start "$work/run" "$site" 0
echo "nginx on 127.0.0.1:$NGINX_PORT"

say "HTTP: quorvel beside libcurl, median of $rounds rounds"
"$BENCH_BUILD/bench/http_bench" "$NGINX_PORT" "$rounds"
nginx_stop

md5_out="$(QUORVEL_BENCH_BUILD="$BENCH_BUILD" bash "$QUORVEL_ROOT/bench/run_md5.sh")"
printf '%s\n' "$md5_out"
say "summary of MD5"
printf '%s\n' "$md5_out" | awk '
    $1 == "export" && $2 == 1048576 {
        printf "%-46s %10.1f %10.1f %-6s %6.3fx  (target >= 1.00x) %s\n",
            "6. MD5 of 1 MiB through StrToMD5", $3, $4, "MB/s", $5, ($5 >= 1.0 ? "met" : "NOT MET")
        found = 1
    }
    END { if (!found) { print "6. MD5 of 1 MiB through StrToMD5: no result"; exit 1 } }'

QUORVEL_BENCH_BUILD="$BENCH_BUILD" bash "$QUORVEL_ROOT/bench/run_tls.sh" "$rounds"
QUORVEL_BENCH_BUILD="$BENCH_BUILD" bash "$QUORVEL_ROOT/bench/run_file.sh" "$rounds"
