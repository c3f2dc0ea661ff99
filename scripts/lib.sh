# Shared helpers for the project's scripts; source it, do not run it.

QUORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUORVEL_JOBS="${QUORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

say() { printf '\n==> %s\n' "$*"; }

# need_packages PKG...: installs the Debian packages that are missing; runs `apt-get update` at
# most once per process tree.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    if [ -z "${QUORVEL_APT_UPDATED:-}" ]; then
        say "apt-get update"
        $sudo apt-get update -qq
        export QUORVEL_APT_UPDATED=1
    fi
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# The packages every native build needs.
need_build_tools() {
    need_packages build-essential cmake g++ ca-certificates
}

# cmake_build DIR [configure options...]: configures (once) and builds a tree.
cmake_build() {
    local dir="$1"
    shift
    cmake -S "$QUORVEL_ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$QUORVEL_JOBS"
}
