#!/usr/bin/env bash
# The Windows DLLs, 32-bit (win32) and 64-bit (win64): both cross-built with mingw-w64 (warnings
# are errors), their export and import tables checked, and the Windows build of every suite run
# under Wine, each architecture in a Wine prefix of its own under its build tree.
#
# The win64 suites always run, under 64-bit Wine. The win32 suites run under 32-bit Wine where
# this kernel can start 32-bit programs. Where it cannot (no IA-32 emulation), 32-bit Wine runs
# under qemu-user in a private namespace (scripts/windows-env.sh), and windows-emulated.sh runs
# the suites there: a gating set that must pass and an informational set that is reported but
# never gates (windows-emulated-suites.txt says which and why). Where neither works (a kernel
# older than 6.7 has no binfmt_misc of a namespace's own), they are built, the last line says
# why they were not run, and the stage goes on.
#
#   bash scripts/test/windows.sh          the whole stage
#   bash scripts/test/windows.sh probe    only says, per architecture, whether its Wine runs here
#   bash scripts/test/windows.sh emulated [SET [PROGRAM...]]
#                                         only the win32 suites under qemu-user, on a tree built
#                                         by the stage (SET and PROGRAM as windows-emulated.sh)
#
# The facts of each architecture (triple, loader, image format...) come from
# scripts/windows-env.sh; this stage adds win_preset (the CMake preset, ci-win32 or ci-win64),
# win_build (its tree), win_prefix (its Wine prefix) and win_can_run (yes when this machine runs
# the loader, emulated when it runs the win32 loader under qemu-user only, else no, and
# win_why_not says why).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUORVEL_ROOT/scripts/windows-env.sh"

stage_arch() {
    windows_arch "$1"
    win_preset="ci-$win_arch"
    win_build="$(preset_dir "$win_preset")"
    win_prefix="$win_build/wineprefix"
    windows_probe
}

# Asks the loader for its version: a kernel without 32-bit emulation refuses to start a 32-bit
# loader at all ("Exec format error", status 126), so this tells whether the suites can run.
windows_probe() {
    local output status=0
    win_can_run=no
    if [ ! -x "$win_loader" ]; then
        win_why_not="no Wine loader at $win_loader"
        return 0
    fi
    # Through bash, which reports a binary the kernel refuses as such (timeout alone would hand
    # it to the shell as a script).
    # shellcheck disable=SC2016 # $0 is the inner shell's
    output="$(timeout 60 bash -c 'exec "$0" --version' "$win_loader" 2>&1 </dev/null)" || status=$?
    if [ "$status" -eq 0 ] && [[ "$output" == wine-* ]]; then
        win_can_run=yes
        win_why_not=""
    else
        win_why_not="$win_loader --version failed with status $status: $(head -n1 <<<"$output")"
        if [ "$win_arch" = win32 ] && [ "${QUORVEL_IN_EMULATION:-}" != yes ]; then
            local native_why="$win_why_not"
            if windows_emulation_probe; then
                win_can_run=emulated
            fi
            win_why_not="$native_why; under qemu-user: $win_why_not"
        fi
    fi
}

if [ "${1:-}" = probe ]; then
    for arch in "${QUORVEL_WINDOWS_ARCHS[@]}"; do
        stage_arch "$arch"
        if [ "$win_can_run" = yes ]; then
            echo "$arch: runs under $win_loader ($("$win_loader" --version 2>/dev/null))"
        elif [ "$win_can_run" = emulated ]; then
            echo "$arch: runs under $win_loader through qemu-user in a private namespace only"
        else
            echo "$arch: cannot run here: $win_why_not"
        fi
    done
    exit 0
fi

need_build_tools
# wine32 is an i386 package: the architecture must be known before the package lists are read.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 package architecture (wine32)"
    if [ "$(id -u)" -ne 0 ]; then sudo dpkg --add-architecture i386; else dpkg --add-architecture i386; fi
    unset QUORVEL_APT_UPDATED
fi
# Wine's Schannel is GnuTLS underneath, which Debian's wine packages only recommend.
need_packages "${QUORVEL_WINDOWS_CROSS_PACKAGES[@]}" googletest wine wine64 wine32:i386 \
    libgnutls30 libgnutls30:i386 openssl python3 "${QUORVEL_QEMU_PACKAGES[@]}"

windows_build() {
    preset_build "$win_preset" -DQUORVEL_WINE="$win_loader"
}

# The DLL is of the right architecture, carries its version resource, exports exactly the
# project's export list, and it and quorvel.exe import only DLLs that every Windows installation
# has: the C++ runtime, libgcc and winpthread are linked in, so a host needs nothing but the DLL.
windows_check_images() {
    local dll="$win_build/quorvel.dll" image name
    say "$win_arch: quorvel.dll"
    "$win_objdump" -f "$dll" | grep -q "file format $win_format" || die "$dll is not a $win_format image"
    "$win_objdump" -h "$dll" | grep -q ' \.rsrc ' || die "$dll has no version resource"
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$dll"
    for image in "$dll" "$win_build/quorvel.exe"; do
        [ -f "$image" ] || continue
        echo "$(basename "$image") imports: $(windows_imports "$image" | tr '\n' ' ')"
        while read -r name; do
            if [ "$name" = quorvel.dll ]; then
                [ "$image" != "$dll" ] || die "quorvel.dll imports itself"
            else
                windows_is_system_dll "$name" || die "$(basename "$image") imports a non-system DLL: $name"
            fi
        done < <(windows_imports "$image")
    done
    echo "size of quorvel.dll ($win_arch): $(stat -c %s "$dll") bytes"
}

# A fresh prefix. One wineserver serves the architecture's whole run and is stopped on the way
# out. Wine's background services (started with the first program) inherit that program's output;
# they are started here with /dev/null, or else they would hold ctest's output pipe open until the
# server ends.
windows_start_wine() {
    windows_env "$win_prefix"
    "$win_wineserver" -k 2>/dev/null || true # a server left from an earlier run of this prefix
    rm -rf "$WINEPREFIX"
    say "$win_arch: creating the Wine prefix ($win_loader)"
    # Known to the exit trap from here on, so a step that fails leaves no server behind.
    running_prefix="$WINEPREFIX"
    running_server="$win_wineserver"
    timeout 300 "$win_loader" wineboot -i </dev/null >/dev/null 2>&1 || die "wineboot -i failed"
    timeout 60 "$win_wineserver" -w || [ "${QUORVEL_IN_EMULATION:-}" = yes ]
    "$win_wineserver" -p
    timeout 120 "$win_loader" cmd /c exit </dev/null >/dev/null 2>&1
}

windows_stop_wine() {
    [ -n "${running_prefix:-}" ] || return 0
    WINEPREFIX="$running_prefix" "$running_server" -k 2>/dev/null || true
    running_prefix=""
}
trap windows_stop_wine EXIT

# The TLS suites (labelled tls) trust the test CA that with-peer.sh finds in the build tree: it is
# made here afresh and put into this prefix's own Root store, so Schannel's chain engine trusts
# it there and nowhere else.
windows_trust_test_ca() {
    local certs="$win_build/tls-certs"
    say "$win_arch: the test CA as a trusted root of the Wine prefix"
    bash "$QUORVEL_ROOT/scripts/tls/make-test-ca.sh" "$certs" >/dev/null
    windows_trust_root "$certs/ca.der" || die "the test CA could not be added to the prefix's Root store"
}

windows_run_suites() {
    local digest
    say "$win_arch: quorvel.exe md5 abc"
    digest="$(cd "$win_build" && timeout 60 "$win_loader" ./quorvel.exe md5 abc </dev/null | tr -d '\r')"
    echo "$digest"
    [ "$digest" = "900150983cd24fb0d6963f7d28e17f72" ] || die "wrong digest from quorvel.exe ($win_arch)"
    say "$win_arch: every Windows suite under $win_loader"
    preset_test "$win_preset"
}

# examples/c, built with this architecture's compiler and run under Wine against a private nginx
# and the local JSON API; only for an architecture whose Wine runs here.
windows_run_examples() {
    bash "$QUORVEL_ROOT/scripts/test/examples.sh" windows "$win_triple-gcc" "$win_build" "$win_loader"
}

# The win32 suites under qemu-user: this script again, inside the namespace where qemu-user is
# registered (windows_in_namespace), on the tree the stage built.
windows_run_emulated() {
    export QUORVEL_WIN32_STARTED="${QUORVEL_WIN32_STARTED:-$(date +%s)}"
    windows_register_emulator || die "win32 suites not run: $win_why_not"
    export QUORVEL_IN_EMULATION=yes
    stage_arch win32
    [ "$win_can_run" = yes ] || die "win32 suites not run: $win_why_not"
    # Under emulation the prefix's services (explorer, winedevice) may not end after wineboot on
    # two cores; windows_start_wine then leaves them to the server, which ends them at the end.
    windows_start_wine
    windows_no_crash_debugger
    windows_trust_test_ca
    bash "$QUORVEL_ROOT/scripts/test/windows-emulated.sh" "$win_build" "$@"
    windows_stop_wine
}

if [ "${1:-}" = emulated ]; then
    shift
    if [ "${QUORVEL_IN_EMULATION:-}" = namespace ]; then
        windows_run_emulated "$@"
    else
        QUORVEL_IN_EMULATION=namespace windows_in_namespace bash "$0" emulated "$@"
    fi
    exit 0
fi

for arch in "${QUORVEL_WINDOWS_ARCHS[@]}"; do
    stage_arch "$arch"
    say "$arch: cross-building in $win_build"
    windows_build
    windows_check_images
done

not_run=""
win32_line="win32 suites not run: win32 is not among QUORVEL_WINDOWS_ARCHS"
for arch in "${QUORVEL_WINDOWS_ARCHS[@]}"; do
    stage_arch "$arch"
    if [ "$win_can_run" = yes ]; then
        windows_start_wine
        windows_trust_test_ca
        windows_run_suites
        windows_run_examples
        windows_stop_wine
        [ "$arch" = win64 ] || win32_line="win32: every suite and examples/c passed under 32-bit Wine, natively"
    elif [ "$win_can_run" = emulated ]; then
        QUORVEL_IN_EMULATION=namespace windows_in_namespace bash "$0" emulated
        win32_line="$(cat "$win_build/emulated/summary")"
    elif [ "$arch" = win64 ]; then
        die "the win64 suites must run, but 64-bit Wine cannot: $win_why_not"
    else
        not_run="$arch"
    fi
done
if [ -n "$not_run" ]; then
    stage_arch "$not_run"
    win32_line="$not_run suites not run: $win_why_not (built in $win_build; examples/c not run either)"
fi
echo "$win32_line"
# For the run's summary (scripts/test.sh): what ran of the 32-bit DLL, beside "passed".
[ -z "${QUORVEL_STAGE_NOTE:-}" ] || echo "$win32_line" >"$QUORVEL_STAGE_NOTE"
