# What every script that builds, checks or runs Windows code needs to know about Windows, in one
# place; source it after lib.sh, do not run it.
# shellcheck shell=bash disable=SC2034 # everything here is set for the scripts that source this
#
# Architectures are named as the release archives name them: win32 (x86) and win64 (x64).
# `windows_arch ARCH` sets, for the steps that follow:
#   win_arch        win32 or win64
#   win_cpu         x86 or x64: the name Windows and Microsoft's linker (/machine:) use
#   win_clang_cpu   i686 or x86_64: the processor of clang's --target=CPU-pc-windows-msvc
#   win_triple      the mingw-w64 triple: i686-w64-mingw32 or x86_64-w64-mingw32
#   win_objdump     the objdump that reads this architecture's images
#   win_format      the image format that objdump reports: pei-i386 or pei-x86-64
#   win_symbol_prefix  what the C compiler puts before a __cdecl function's name: _ on x86 only
#   win_loader      the Wine loader of this architecture; QUORVEL_WINE32 and QUORVEL_WINE64
#                   override it (/usr/bin/wine would start the 32-bit loader whenever 32-bit Wine
#                   is installed, so the 64-bit one is named explicitly)
#   win_wineserver  the Wine server that goes with the loader
# and `windows_env PREFIX` exports the Wine environment of that architecture for programs started
# under win_loader: a prefix of its own, quiet, without the Mono and Gecko installers.

QUORVEL_WINDOWS_ARCHS=(win64 win32)

# The DLLs a Windows build of the library or of its programs may import: they come with every
# Windows installation. The C++ runtime, libgcc and winpthread are linked in instead. The TLS
# backend (Schannel) needs secur32 and crypt32, and the user's proxy settings winhttp.
QUORVEL_WINDOWS_SYSTEM_DLLS=(kernel32.dll msvcrt.dll ws2_32.dll winmm.dll secur32.dll crypt32.dll
    winhttp.dll)

# The Debian packages of the cross tools for both architectures.
QUORVEL_WINDOWS_CROSS_PACKAGES=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64
    binutils-mingw-w64-x86-64)

windows_arch() {
    win_arch="$1"
    case "$win_arch" in
        win32)
            win_cpu=x86
            win_clang_cpu=i686
            win_triple=i686-w64-mingw32
            win_format=pei-i386
            win_symbol_prefix=_
            win_loader="${QUORVEL_WINE32:-/usr/lib/wine/wine}"
            ;;
        win64)
            win_cpu=x64
            win_clang_cpu=x86_64
            win_triple=x86_64-w64-mingw32
            win_format=pei-x86-64
            win_symbol_prefix=
            win_loader="${QUORVEL_WINE64:-/usr/lib/wine/wine64}"
            ;;
        *)
            echo "unknown Windows architecture: $win_arch (win32 or win64)" >&2
            return 1
            ;;
    esac
    win_objdump="$win_triple-objdump"
    # One server binary serves both loaders; Debian ships it under the name of its own build.
    win_wineserver=/usr/lib/wine/wineserver64
    [ -x "$win_wineserver" ] || win_wineserver=/usr/lib/wine/wineserver32
}

# windows_is_system_dll NAME: true when NAME (any letter case) is one of the system DLLs above.
windows_is_system_dll() {
    local name allowed
    name="$(tr '[:upper:]' '[:lower:]' <<<"$1")"
    for allowed in "${QUORVEL_WINDOWS_SYSTEM_DLLS[@]}"; do
        [ "$name" = "$allowed" ] && return 0
    done
    return 1
}

# windows_imports IMAGE: the DLLs that IMAGE (a DLL or program of the current architecture)
# imports, one a line, in lower case.
windows_imports() {
    "$win_objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}' | sort -u
}

windows_env() {
    export WINEPREFIX="$1" WINEARCH="$win_arch" WINELOADER="$win_loader"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# windows_trust_root DER: makes the certificate in the file DER (a CA's, DER-encoded) a trusted
# root of the current Wine prefix (WINEPREFIX, under win_loader) and of nothing else. The Root
# store lives in the prefix's registry, one key per certificate, named by its SHA-1 in upper-case
# hexadecimal; the value Blob holds the certificate's properties, here the one CryptoAPI needs:
# property 0x20 (the encoded certificate), a reserved 1, its length, each 4 bytes little-endian,
# then the DER itself.
windows_trust_root() {
    local der="$1" length sha1 le
    length="$(stat -c %s "$der")"
    sha1="$(sha1sum <"$der" | cut -c1-40 | tr '[:lower:]' '[:upper:]')"
    le="$(printf '%08x' "$length" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')"
    timeout 120 "$win_loader" reg add \
        "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha1" /v Blob \
        /t REG_BINARY /d "2000000001000000$le$(od -An -v -tx1 "$der" | tr -d ' \n')" /f \
        </dev/null >/dev/null
}
