#!/usr/bin/env bash
# check-docs.sh: the public header and README name what the code has, no more and no less:
#   - the exported functions (cmake/exports.txt): the header's declarations and README's table
#     of exports;
#   - the reason codes (the header's QUORVEL_OK / QUORVEL_E_* macros, which the failure
#     vocabulary is made of): the header's list under HttpLastError and README's table;
#   - the calls whose reason HttpLastError reports (every export but HttpLastPostGet and
#     HttpLastError itself): the header's and README's sentence that lists them;
#   - the fields a caller may not send because the library frames the request itself
#     (framing_fields in src/client/request_fields.cpp): the header's and README's refusals.
# Each mismatch is printed; the check fails when there is one.
# shellcheck disable=SC2016 # the backquotes below are Markdown's, never the shell's
set -euo pipefail
source "$(dirname "$0")/lib.sh"

header="$QUORVEL_ROOT/include/quorvel/quorvel.h"
readme="$QUORVEL_ROOT/README.md"
fields_source="$QUORVEL_ROOT/src/client/request_fields.cpp"
problems=0

# same WHAT EXPECTED ACTUAL: two newline-separated lists compared as sets.
same() {
    local what="$1" expected actual
    expected="$(LC_ALL=C sort -u <<<"$2")"
    actual="$(LC_ALL=C sort -u <<<"$3")"
    if [ "$expected" != "$actual" ]; then
        echo "$what differ from the code (< the code only, > the text only):" >&2
        diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2 || true
        problems=$((problems + 1))
    fi
}

# flat FILE: the file's lines joined, comment stars and runs of blanks made one space, so a
# sentence may wrap anywhere.
flat() {
    sed -e 's/^[[:space:]]*\*[[:space:]]\{0,1\}//' "$1" | tr '\n' ' ' | tr -s ' '
}

# contains FILE WHAT TEXT: the file holds TEXT.
contains() {
    if [[ "$(flat "$1")" != *"$3"* ]]; then
        echo "$(basename "$1") does not say $2: expected \"$3\"" >&2
        problems=$((problems + 1))
    fi
}

# names_between FILE START END: the exported functions named in the file's first stretch of text
# from START to END, one a line.
names_between() {
    local text
    text="$(flat "$1")"
    text="${text#*"$2"}"
    text="${text%%"$3"*}"
    grep -oxF -f <(export_names) <<<"$(tr -c 'A-Za-z0-9_' '\n' <<<"$text")" || true
}

# join_words SEPARATOR LAST_SEPARATOR WORD...: "a, b and c".
join_words() {
    local separator="$1" last="$2" out="" i
    shift 2
    for ((i = 1; i <= $#; i++)); do
        if [ "$i" -eq 1 ]; then
            out="${!i}"
        elif [ "$i" -eq $# ]; then
            out+="$last${!i}"
        else
            out+="$separator${!i}"
        fi
    done
    echo "$out"
}

exports="$(export_names)"
same "the header's exported functions" "$exports" \
    "$(sed -n 's/^QUORVEL_API .*QUORVEL_CALL \([A-Za-z0-9_]*\)(.*/\1/p' "$header")"
same "README's table of exports" "$exports" \
    "$(sed -n 's/^| `[^`]* \**\([A-Za-z0-9_]*\)(.*/\1/p' "$readme")"

codes="$(sed -n 's/^#define \(QUORVEL_\(OK\|E_[A-Z0-9_]*\)\) \([0-9]*\)$/\3 \1/p' "$header")"
same "the header's list of reason codes" "$codes" \
    "$(sed -n 's/^ \*  *\([0-9][0-9]*\)  *\(QUORVEL_[A-Z0-9_]*\) .*/\1 \2/p' "$header")"
same "README's table of reason codes" "$codes" \
    "$(sed -n 's/^| \([0-9][0-9]*\) | `\(QUORVEL_[A-Z0-9_]*\)` |.*/\1 \2/p' "$readme")"

reporting="$(grep -vx -e HttpLastPostGet -e HttpLastError <<<"$exports")"
same "the calls the header says HttpLastError reports" "$reporting" \
    "$(names_between "$header" "Why the last " " made on the calling thread")"
same "the calls README says HttpLastError reports" "$reporting" \
    "$(names_between "$readme" "Returns the reason code of the last " " made on the calling thread")"

mapfile -t fields < <(sed -n '/framing_fields\[\]/,/;/p' "$fields_source" | grep -o '"[^"]*"' | tr -d '"')
[ "${#fields[@]}" -gt 0 ] || die "no framing_fields list in $fields_source"
contains "$header" "which fields are refused" "Refused: $(join_words ', ' ' and ' "${fields[@]}") in any case"
mapfile -t quoted < <(printf '`%s`\n' "${fields[@]}")
contains "$readme" "which fields are refused" "$(join_words ', ' ' and ' "${quoted[@]}"), in any case"

[ "$problems" -eq 0 ] || die "the header or README disagree with the code in $problems place(s)"
echo "header and README name the code's $(wc -l <<<"$exports") exports, $(wc -l <<<"$codes") reason codes and ${#fields[@]} refused fields"
