#!/usr/bin/env bash
# The Windows DLLs, 32-bit (win32) and 64-bit (win64): both cross-built with mingw-w64 (warnings
# are errors), their export and import tables checked, and the Windows build of every suite run
# under Wine, each architecture in a Wine prefix of its own under its build tree.
#
# The win64 suites always run, under 64-bit Wine. The win32 suites run under 32-bit Wine where
# this kernel can start 32-bit programs; where it cannot (no 32-bit emulation), they are built,
# one line says why they were not run, and the stage goes on.
#
#   bash scripts/test/windows.sh          the whole stage
#   bash scripts/test/windows.sh probe    only says, per architecture, whether its Wine runs here
#
# The facts of each architecture (triple, loader, image format...) come from
# scripts/windows-env.sh; this stage adds win_preset (the CMake preset, ci-win32 or ci-win64),
# win_build (its tree), win_prefix (its Wine prefix) and win_can_run (yes when this machine runs
# the loader, else no, and win_why_not says why).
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
    fi
}

if [ "${1:-}" = probe ]; then
    for arch in "${QUORVEL_WINDOWS_ARCHS[@]}"; do
        stage_arch "$arch"
        if [ "$win_can_run" = yes ]; then
            echo "$arch: runs under $win_loader ($("$win_loader" --version 2>/dev/null))"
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
    libgnutls30 libgnutls30:i386 openssl python3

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
    timeout 300 "$win_loader" wineboot -i </dev/null >/dev/null 2>&1 || die "wineboot -i failed"
    timeout 60 "$win_wineserver" -w
    "$win_wineserver" -p
    running_prefix="$WINEPREFIX"
    running_server="$win_wineserver"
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

for arch in "${QUORVEL_WINDOWS_ARCHS[@]}"; do
    stage_arch "$arch"
    say "$arch: cross-building in $win_build"
    windows_build
    windows_check_images
done

not_run=""
for arch in "${QUORVEL_WINDOWS_ARCHS[@]}"; do
    stage_arch "$arch"
    if [ "$win_can_run" = yes ]; then
        windows_start_wine
        windows_trust_test_ca
        windows_run_suites
        windows_run_examples
        windows_stop_wine
    elif [ "$arch" = win64 ]; then
        die "the win64 suites must run, but 64-bit Wine cannot: $win_why_not"
    else
        not_run="$arch"
    fi
done
if [ -n "$not_run" ]; then
    stage_arch "$not_run"
    say "$not_run suites built in $win_build but not run, nor examples/c: this machine cannot run 32-bit programs ($win_why_not)"
    # For the run's summary (scripts/test.sh): the stage passed, without these.
    [ -z "${QUORVEL_STAGE_NOTE:-}" ] || echo "$not_run suites not run: $win_why_not" >"$QUORVEL_STAGE_NOTE"
fi
