#!/usr/bin/env bash
# The Windows DLLs, 32-bit (x86) and 64-bit (x64): both cross-built with mingw-w64 (warnings are
# errors), their export and import tables checked, and the Windows build of every suite run under
# Wine, each architecture in a Wine prefix of its own under its build tree.
#
# The x64 suites always run, under 64-bit Wine. The x86 suites run under 32-bit Wine where this
# kernel can start 32-bit programs; where it cannot (no 32-bit emulation), they are built, one
# line says why they were not run, and the stage goes on.
#
#   bash scripts/test/windows.sh          the whole stage
#   bash scripts/test/windows.sh probe    only says, per architecture, whether its Wine runs here
#
# QUORVEL_WINE32 and QUORVEL_WINE64 name the Wine loaders (defaults /usr/lib/wine/wine and
# /usr/lib/wine/wine64; /usr/bin/wine would pick the 32-bit loader whenever it is installed).
#
# Everything about one architecture comes from `windows_arch ARCH` (ARCH is x86 or x64), which
# sets these variables for the steps below and for anything added to the stage:
#   win_arch      x86 or x64
#   win_triple    the mingw-w64 triple: i686-w64-mingw32 or x86_64-w64-mingw32
#   win_build     the build tree: build/windows or build/windows64
#   win_objdump   the objdump that reads this architecture's images
#   win_format    the image format objdump reports: pei-i386 or pei-x86-64
#   win_loader    the Wine loader for this architecture
#   win_winearch  WINEARCH for its prefix: win32 or win64
#   win_prefix    its Wine prefix, under the build tree
#   win_can_run   yes when this machine runs the loader, else no (win_why_not says why)
# and `windows_env` exports the Wine environment of the current architecture (prefix, loader,
# quiet logging) for programs started under win_loader.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

windows_arch() {
    win_arch="$1"
    case "$win_arch" in
        x86)
            win_triple=i686-w64-mingw32
            win_build="$QUORVEL_ROOT/build/windows"
            win_format=pei-i386
            win_loader="${QUORVEL_WINE32:-/usr/lib/wine/wine}"
            win_winearch=win32
            ;;
        x64)
            win_triple=x86_64-w64-mingw32
            win_build="$QUORVEL_ROOT/build/windows64"
            win_format=pei-x86-64
            win_loader="${QUORVEL_WINE64:-/usr/lib/wine/wine64}"
            win_winearch=win64
            ;;
        *)
            echo "unknown Windows architecture: $win_arch" >&2
            return 1
            ;;
    esac
    win_objdump="$win_triple-objdump"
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
    output="$(timeout 60 bash -c 'exec "$0" --version' "$win_loader" 2>&1 </dev/null)" || status=$?
    if [ "$status" -eq 0 ] && [[ "$output" == wine-* ]]; then
        win_can_run=yes
        win_why_not=""
    else
        win_why_not="$win_loader --version failed with status $status: $(head -n1 <<<"$output")"
    fi
}

windows_env() {
    export WINEPREFIX="$win_prefix" WINEARCH="$win_winearch" WINELOADER="$win_loader"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

if [ "${1:-}" = probe ]; then
    for arch in x64 x86; do
        windows_arch "$arch"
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
need_packages g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 \
    binutils-mingw-w64-x86-64 googletest wine wine64 wine32:i386

windows_build() {
    cmake_build "$win_build" -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/$win_triple.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON \
        -DQUORVEL_WINE="$win_loader" -DQUORVEL_WINE_LAUNCHER="$QUORVEL_ROOT/scripts/test/wine-launch.sh"
}

# The DLL is of the right architecture, carries its version resource, exports exactly the
# project's export list, and it and quorvel.exe import only DLLs that every Windows installation
# has: the C++ runtime, libgcc and winpthread are linked in, so a host needs nothing but the DLL.
windows_check_images() {
    local dll="$win_build/quorvel.dll" image imports name
    say "$win_arch: quorvel.dll"
    "$win_objdump" -f "$dll" | grep -q "file format $win_format" ||
        { echo "$dll is not a $win_format image" >&2; exit 1; }
    "$win_objdump" -h "$dll" | grep -q ' \.rsrc ' || { echo "$dll has no version resource" >&2; exit 1; }
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$dll"
    for image in "$dll" "$win_build/quorvel.exe"; do
        [ -f "$image" ] || continue
        imports="$("$win_objdump" -p "$image" | awk '/DLL Name:/ {print $3}')"
        echo "$(basename "$image") imports: $(tr '\n' ' ' <<<"$imports")"
        while read -r name; do
            case "$(tr '[:upper:]' '[:lower:]' <<<"$name")" in
                kernel32.dll | msvcrt.dll | ws2_32.dll | winmm.dll | user32.dll | advapi32.dll) ;;
                quorvel.dll) [ "$image" != "$dll" ] || { echo "quorvel.dll imports itself" >&2; exit 1; } ;;
                *) echo "$(basename "$image") imports a non-system DLL: $name" >&2; exit 1 ;;
            esac
        done <<<"$imports"
    done
    echo "size of quorvel.dll ($win_arch): $(stat -c %s "$dll") bytes"
}

# A fresh prefix, quiet and without the Mono and Gecko installers. One wineserver serves the
# architecture's whole run and is stopped on the way out. Wine's background services (started
# with the first program) inherit that program's output; they are started here with /dev/null, or
# else they would hold ctest's output pipe open until the server ends.
windows_start_wine() {
    windows_env
    wineserver -k 2>/dev/null || true # a server left from an earlier run of this prefix
    rm -rf "$WINEPREFIX"
    say "$win_arch: creating the Wine prefix ($win_winearch, $win_loader)"
    timeout 300 "$win_loader" wineboot -i </dev/null >/dev/null 2>&1 ||
        { echo "wineboot -i failed" >&2; exit 1; }
    timeout 60 wineserver -w
    wineserver -p
    running_prefix="$WINEPREFIX"
    timeout 120 "$win_loader" cmd /c exit </dev/null >/dev/null 2>&1
}

windows_stop_wine() {
    [ -n "${running_prefix:-}" ] || return 0
    WINEPREFIX="$running_prefix" wineserver -k 2>/dev/null || true
    running_prefix=""
}
trap windows_stop_wine EXIT

windows_run_suites() {
    local digest
    say "$win_arch: quorvel.exe md5 abc"
    digest="$(cd "$win_build" && timeout 60 "$win_loader" ./quorvel.exe md5 abc </dev/null | tr -d '\r')"
    echo "$digest"
    [ "$digest" = "900150983cd24fb0d6963f7d28e17f72" ] ||
        { echo "wrong digest from quorvel.exe ($win_arch)" >&2; exit 1; }
    say "$win_arch: every Windows suite under $win_loader"
    ctest --test-dir "$win_build" --output-on-failure -j "$QUORVEL_JOBS"
}

# examples/c, built with this architecture's compiler and run under Wine against a private nginx;
# only for an architecture whose Wine runs here.
windows_run_examples() {
    bash "$QUORVEL_ROOT/scripts/test/examples.sh" windows "$win_triple-gcc" "$win_build" "$win_loader"
}

for arch in x64 x86; do
    windows_arch "$arch"
    say "$arch: cross-building in $win_build"
    windows_build
    windows_check_images
done

not_run=""
for arch in x64 x86; do
    windows_arch "$arch"
    if [ "$win_can_run" = yes ]; then
        windows_start_wine
        windows_run_suites
        windows_run_examples
        windows_stop_wine
    elif [ "$arch" = x64 ]; then
        echo "the x64 suites must run, but 64-bit Wine cannot: $win_why_not" >&2
        exit 1
    else
        not_run="$arch"
    fi
done
if [ -n "$not_run" ]; then
    windows_arch "$not_run"
    say "$not_run suites built in $win_build but not run, nor examples/c: this machine cannot run 32-bit programs ($win_why_not)"
fi
