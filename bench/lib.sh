# Shared by the benchmark scripts; source it, do not run it. Sources scripts/lib.sh.
# shellcheck shell=bash disable=SC2034 # variables set here are for the scripts that source this

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

# The benchmarks' build tree: $QUORVEL_BENCH_BUILD, by default the bench preset's, build/bench.
BENCH_BUILD="${QUORVEL_BENCH_BUILD:-$(preset_dir bench)}"

MIB=$((1024 * 1024))

# The text of the test files' 76-byte lines: 75 characters and the line feed.
BENCH_LINE="The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs"
BENCH_LINE="${BENCH_LINE:0:75}"

# bench_build TARGET...: configures the build tree (preset bench, Release) and builds the targets.
bench_build() {
    (cd "$QUORVEL_ROOT" && cmake --preset bench -B "$BENCH_BUILD" >/dev/null)
    cmake --build "$BENCH_BUILD" --target "$@" -j "$QUORVEL_JOBS"
}

# lines TEXT COUNT: COUNT lines of TEXT. yes dies of the closed pipe, which is no failure here.
lines() { { yes "$1" || true; } | head -n "$2"; }

# line_file FILE SIZE: as many lines of BENCH_LINE (LF included) as SIZE MiB hold whole, into FILE.
line_file() {
    lines "$BENCH_LINE" $(($2 * MIB / (${#BENCH_LINE} + 1))) >"$1"
}

# time_wait_ends PORT: the client ends of the connections to PORT in TIME_WAIT, one a line,
# sorted. A socket stays there 60 s, so what a run left is what was absent before it:
#   time_wait_ends "$port" >before; RUN; time_wait_ends "$port" | comm -13 before - | wc -l
time_wait_ends() { ss -Htan state time-wait "( dport = :$1 )" | awk '{ print $3 }' | sort; }

# tiny_tls_site WORK: a private CA in WORK/ca, a certificate for 127.0.0.1 from it in
# WORK/server, and WORK/site holding tiny.txt ("ok"); OpenSSL trusts that CA alone
# (SSL_CERT_FILE, and an empty SSL_CERT_DIR), which `ca` names for the benchmark programs.
tiny_tls_site() {
    test_ca_make "$1/ca"
    test_ca_issue "$1/ca" "$1/server" "IP:127.0.0.1"
    mkdir -p "$1/site" "$1/no-certs"
    printf 'ok\n' >"$1/site/tiny.txt"
    export SSL_CERT_FILE="$1/ca/ca.pem" SSL_CERT_DIR="$1/no-certs"
    ca="$SSL_CERT_FILE"
}
