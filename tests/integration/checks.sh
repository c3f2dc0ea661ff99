# Shared checks for the integration tests; source it, do not run it. Each test prints TAP (one
# "ok N - NAME" or "not ok N - NAME" line per check, details as comments, the plan last) so that
# `prove` runs it, and ends with `summary NAME`.
# shellcheck shell=bash

checks=0
failed=0
# A call that answers at once takes a few milliseconds; one that waits for a keep-alive timeout
# takes seconds. Anything slower than this fails, and the hard limit ends a call that hangs.
QUICK_MS=2000
CALL_LIMIT_SECONDS="${QUORVEL_CALL_LIMIT:-5}"
TIMEOUT_EXIT=124

pass() {
    checks=$((checks + 1))
    echo "ok $checks - $1"
}

# not_ok NAME DETAIL...: a failed check, each detail on a comment line of its own.
not_ok() {
    checks=$((checks + 1))
    failed=$((failed + 1))
    echo "not ok $checks - $1"
    shift
    printf '#   %s\n' "$@"
}

# check NAME EXPECTED ACTUAL
check() {
    if [ "$2" == "$3" ]; then pass "$1"; else not_ok "$1" "expected: $(printf %q "$2")" \
        "actual:   $(printf %q "$3")"; fi
}

# What the library makes of a body: CR LF becomes LF and the last line gets its LF. (Callers
# append an x inside $(...) so that the final LFs survive the substitution.)
normalise() {
    # shellcheck disable=SC1003 # sed's "append" command, with nothing to append: just the LF
    sed -e 's/\r$//' -e '$a\' "$1"
}

# timed OUT COMMAND...: runs COMMAND under the hard limit with its output in OUT; sets `code` to
# its exit code (TIMEOUT_EXIT when the limit stopped it) and `took_ms` to how long it ran.
timed() {
    local out="$1" start
    shift
    start=$(date +%s%N)
    timeout "$CALL_LIMIT_SECONDS" "$@" >"$out"
    code=$?
    took_ms=$((($(date +%s%N) - start) / 1000000))
}

# quick_problem: why the last timed call was too slow, or nothing when it was quick.
quick_problem() {
    if [ "$code" -eq "$TIMEOUT_EXIT" ]; then
        echo "no return within ${CALL_LIMIT_SECONDS} s: stopped"
    elif [ "$took_ms" -gt "$QUICK_MS" ]; then
        echo "took ${took_ms} ms (at most ${QUICK_MS} ms)"
    fi
}

# check_quick NAME: passes when the last timed call returned within QUICK_MS.
check_quick() {
    local problem
    problem="$(quick_problem)"
    if [ -z "$problem" ]; then pass "$1 (${took_ms} ms)"; else not_ok "$1" "$problem"; fi
}

# summary NAME: the plan, a count, and a failing status when any check failed.
summary() {
    echo "1..$checks"
    echo "# $1: $((checks - failed)) passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# make_site DIR: the files both tests serve, whose bytes and line ends the checks know.
make_site() {
    mkdir -p "$1"
    printf 'line one\nline two\n' >"$1/lf.txt"
    printf 'line one\r\nline two\r\n' >"$1/crlf.txt"
    printf 'line one\nline two' >"$1/no-final-eol.txt"
    printf 'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\r\n\r\nafter an empty line\n' >"$1/utf8.txt"
    : >"$1/empty.txt"
    printf '<p>hello</p>\n' >"$1/index.html"
}
