#!/usr/bin/env bash
# check-layers.sh: the library's folders include only the folders below them, so the layers stay
# a stack with no include running back up and no circle:
#   host        the C ABI: exports, host texts, module start and stop
#   client      one request and its outcome, the target, the request writers, the route
#   proxy       which proxy a request goes through: the environment, the user's settings
#   connection  TCP, then a proxy's tunnel, then TLS over it
#   resolve     host names to addresses within a deadline (one file per platform)
#   file        files by UTF-8 name (one file per platform), and bodies read from and written to them
#   http, tls   the answer reader and its parts; the TLS backends
#   failure     the one vocabulary of failure reasons, and their words
#   socket      the operating system
#   digest, text
#   process     what a process is to the library: locks that survive fork, the fork generation
#               (one file per platform)
# "quorvel" is the public header, whose reason codes the failure vocabulary takes.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$QUORVEL_ROOT/src"

declare -A allowed=(
    [host]="client proxy connection file http tls failure socket digest text process quorvel"
    [client]="proxy connection http tls failure socket text quorvel"
    [proxy]="failure text"
    [connection]="resolve http tls failure socket text process"
    [resolve]="text process"
    [file]="http failure text"
    [http]="failure socket text"
    [tls]="failure socket text process"
    [failure]="socket text quorvel"
    [socket]="text"
    [digest]="text"
    [text]=""
    [process]=""
)

faults=0
for folder in */; do
    folder="${folder%/}"
    [ -n "${allowed[$folder]+set}" ] || die "src/$folder has no place in the layers of $0"
    while IFS=: read -r file included; do
        target="${included%%/*}"
        [ "$target" = "$folder" ] && continue
        if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
            echo "src/$file includes $included: $folder may not include $target" >&2
            faults=$((faults + 1))
        fi
    done < <(grep -o '#include "[^"]*"' -r "$folder" | sed 's/#include "//; s/"$//')
done
[ "$faults" -eq 0 ] || die "$faults includes break the layers"
echo "layers: every include of src/ points down"
