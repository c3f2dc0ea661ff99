# Shared helpers for the project's scripts; source it, do not run it.
# shellcheck shell=bash disable=SC2034 # variables set here are for the scripts that source this

QUORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUORVEL_JOBS="${QUORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# How long a package install waits for another one to release the package manager's lock.
QUORVEL_APT_LOCK_SECONDS=600

say() { printf '\n==> %s\n' "$*"; }

# The library honours the proxy variables, as curl does; every test target is on this machine's
# loopback interface, so no proxy of the caller's environment may stand between. (The package
# manager keeps its own proxy settings; stages that test proxies set their own variables.)
export NO_PROXY='*' no_proxy='*'

# die MESSAGE...: says what went wrong on standard error and ends the script with status 1.
die() {
    printf '%s\n' "$*" >&2
    exit 1
}

# project_version: the one version of the project, as the project() call of CMakeLists.txt
# states it.
project_version() {
    local version
    version="$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' "$QUORVEL_ROOT/CMakeLists.txt")"
    [ -n "$version" ] || die "no project version in CMakeLists.txt"
    echo "$version"
}

# export_names: the library's exported functions, one a line, in the order cmake/exports.txt
# lists them (the lines that are names; comments are not).
export_names() {
    grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$QUORVEL_ROOT/cmake/exports.txt"
}

# port_answers PORT: true when something accepts connections on 127.0.0.1:PORT.
port_answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# wait_for_port PORT [PID [TENTHS]]: true once 127.0.0.1:PORT accepts connections; false when the
# process PID (if given) has ended first, or after TENTHS tenths of a second (default 100).
wait_for_port() {
    local port="$1" pid="${2:-}" tenths="${3:-100}" waited
    for ((waited = 0; waited < tenths; waited++)); do
        if [ -n "$pid" ] && ! process_alive "$pid"; then
            return 1
        fi
        port_answers "$port" && return 0
        sleep 0.1
    done
    return 1
}

# process_alive PID: true while the process runs. A process that has ended stays a zombie until
# it is waited for, so its state is read from /proc (a minimal system may have no ps).
process_alive() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    # The state follows the command name, which is in parentheses and may hold spaces.
    stat="${stat##*) }"
    [[ "$stat" != Z* ]]
}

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
    # Another install running (unattended upgrades, a second stage) holds the package manager's
    # lock: wait for it rather than fail.
    local wait_for_lock=(-o "DPkg::Lock::Timeout=$QUORVEL_APT_LOCK_SECONDS")
    if [ -z "${QUORVEL_APT_UPDATED:-}" ]; then
        say "apt-get update"
        $sudo apt-get "${wait_for_lock[@]}" update -qq
        export QUORVEL_APT_UPDATED=1
    fi
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait_for_lock[@]}" install -y \
        --no-install-recommends "${missing[@]}"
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

# preset_dir NAME: the build tree of a preset of CMakePresets.json, which puts each in build/NAME.
preset_dir() {
    echo "$QUORVEL_ROOT/build/$1"
}

# preset_build NAME [configure options...]: configures the preset's tree and builds what its
# build preset names.
preset_build() {
    local name="$1"
    shift
    (cd "$QUORVEL_ROOT" && cmake --preset "$name" "$@" >/dev/null &&
        cmake --build --preset "$name" -j "$QUORVEL_JOBS")
}

# preset_test NAME [ctest options...]: runs the preset's tests, as many at once as there are cores.
preset_test() {
    local name="$1"
    shift
    (cd "$QUORVEL_ROOT" && ctest --preset "$name" -j "$QUORVEL_JOBS" "$@")
}

# installed_tree: the tree that the install, examples and integration stages share, built once
# (preset ci-install: the library and the host program) and installed afresh into
# QUORVEL_PREFIX; QUORVEL_LIBDIR is its library folder.
installed_tree() {
    need_build_tools
    preset_build ci-install
    QUORVEL_PREFIX="$(preset_dir ci-install)/prefix"
    rm -rf "$QUORVEL_PREFIX"
    cmake --install "$(preset_dir ci-install)" --prefix "$QUORVEL_PREFIX" >/dev/null
    QUORVEL_LIBDIR="$(dirname "$(find "$QUORVEL_PREFIX" -name libquorvel.so | head -n1)")"
}

# The Python that Debian's python3-* packages (python3-pytest, python3-venv) belong to, whatever
# python3 comes first on PATH.
QUORVEL_SYSTEM_PYTHON=/usr/bin/python3

# python_package_venv DIR: a virtual environment in DIR, made afresh, that also sees the
# system's packages (pytest), with bindings/python installed into it as a user installs it, from
# the tree and without a package index. The venv's python is DIR/bin/python.
python_package_venv() {
    local dir="$1"
    need_packages python3 python3-venv
    rm -rf "$dir"
    "$QUORVEL_SYSTEM_PYTHON" -m venv --system-site-packages "$dir"
    "$dir/bin/python" -m pip install --quiet --no-index --disable-pip-version-check \
        "$QUORVEL_ROOT/bindings/python"
}
