#!/usr/bin/env bash
# Builds the MD5 benchmark in Release, runs ours and OpenSSL's side by side, and prints the
# throughput ratio ours / OpenSSL at each message size, for the digest alone (md5) and as a host
# gets it through the export (export): the median of interleaved repetitions of each side.
#   bash bench/run_md5.sh [benchmark flags...]      e.g. --benchmark_repetitions=10
# The build tree is $QUORVEL_BENCH_BUILD, by default build/bench.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_build_tools
need_packages libbenchmark-dev libssl-dev

bench_build md5_bench

csv="$BENCH_BUILD/bench/md5_bench.csv"
"$BENCH_BUILD/bench/md5_bench" --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_out="$csv" --benchmark_out_format=csv "$@"

say "md5 throughput, ours / OpenSSL (median of the repetitions)"
# One row per repetition, "md5/quorvel/1024",...,bytes_per_second,...; the header comes first and
# the aggregate rows (_mean, _median, ...) are passed over.
awk -F, '
    function median(key,    n, i, j, t, v) {
        n = count[key]
        for (i = 1; i <= n; i++) v[i] = rates[key, i]
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
            if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    /^name,/ { for (i = 1; i <= NF; i++) if ($i == "bytes_per_second") col = i; next }
    /^"?(md5|export)\// {
        name = $1; gsub(/"/, "", name)
        if (name ~ /_[a-z]+$/) next
        n = split(name, part, "/")
        if (n != 3) next
        key = part[1] SUBSEP part[2] SUBSEP part[3]
        rates[key, ++count[key]] = $col
        sizes[part[3]] = 1
    }
    END {
        if (!col) { print "no results"; exit 1 }
        printf "%-7s %10s %14s %14s %7s\n", "pair", "bytes", "quorvel MB/s", "openssl MB/s", "ratio"
        m = 0
        for (s in sizes) order[++m] = s + 0
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++)
            if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
        split("md5 export", pairs, " ")
        for (p = 1; p <= 2; p++) for (i = 1; i <= m; i++) {
            s = order[i]
            q = pairs[p] SUBSEP "quorvel" SUBSEP s; o = pairs[p] SUBSEP "openssl" SUBSEP s
            if (!count[q] || !count[o]) continue
            printf "%-7s %10d %14.1f %14.1f %7.3f\n", pairs[p], s, median(q) / 1e6,
                median(o) / 1e6, median(q) / median(o)
        }
    }' "$csv"
