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

# ---- 32-bit programs on a kernel that cannot start them ------------------------------------------
# A kernel built without IA-32 emulation refuses every 32-bit program ("Exec format error"), the
# 32-bit Wine loader included. qemu-user then runs them: registered as the interpreter of i386 ELF
# programs in a binfmt_misc of a private user namespace (Linux 6.7 and later give each user
# namespace a binfmt_misc of its own), nothing outside that namespace sees the registration and
# nothing needs undoing. An older kernel refuses the mount: the suites are not run then.

# The Debian package and the statically linked emulator it installs (static, so that the F flag
# below can open it once and keep it: the namespace needs no libraries of the emulator's).
QUORVEL_QEMU_PACKAGES=(qemu-user-static)
QUORVEL_QEMU_I386=/usr/bin/qemu-i386-static

# Where binfmt_misc is mounted, in the namespace as on the host.
QUORVEL_BINFMT_DIR=/proc/sys/fs/binfmt_misc

# The guest address space qemu 7.2 reserves for a 32-bit program. Wine reserves the low 2 GiB and
# more at its start; without a reservation qemu does not honour those calls and every Wine process
# spends over a minute retrying them, and with 0x80000000 Wine ends at once with status 1.
QUORVEL_QEMU_RESERVED_VA=0x7fff0000

# windows_i386_binfmt: the binfmt_misc registration of qemu-user for 32-bit x86 ELF programs. It
# matches the ELF identification of a 32-bit (class 1), little-endian (data 1), version-1 file of
# any OS ABI, with zero padding, a type of 2 (executable) or 3 (shared object: a position-
# independent program), for machine 3 (EM_386); the kernel reads the \x escapes. Flag F opens the
# emulator now, so it is found whatever the namespace's view of the file system becomes.
windows_i386_binfmt() {
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xff\xff\x00\x00\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf ':quorvel-i386:M::%s:%s:%s:F' "$magic" "$mask" "$QUORVEL_QEMU_I386"
}

# windows_in_namespace COMMAND [ARGS...]: runs COMMAND as root of a new user namespace with a
# mount namespace of its own, where windows_register_emulator may then mount and register.
windows_in_namespace() {
    unshare --user --map-root-user --mount -- "$@"
}

# windows_register_emulator: inside windows_in_namespace, mounts the namespace's own binfmt_misc,
# registers qemu-user for i386 programs there and exports the emulator's settings for the
# programs started after. False, with the reason in win_why_not, when any step fails.
windows_register_emulator() {
    local error
    # The first user namespace maps every user id to itself; there a mount and a registration
    # would be the whole machine's. Only a namespace of our own may have them.
    if [ "$(awk '{print $1, $2, $3}' /proc/self/uid_map)" = "0 0 4294967295" ]; then
        win_why_not="qemu-user is registered only inside a private user namespace (windows_in_namespace)"
        return 1
    fi
    if [ ! -x "$QUORVEL_QEMU_I386" ]; then
        win_why_not="no qemu-user at $QUORVEL_QEMU_I386"
        return 1
    fi
    if ! error="$(mount -t binfmt_misc binfmt_misc "$QUORVEL_BINFMT_DIR" 2>&1)"; then
        win_why_not="no binfmt_misc of a user namespace's own on Linux $(uname -r) (6.7 or later has one): $error"
        return 1
    fi
    if ! error="$( (windows_i386_binfmt >"$QUORVEL_BINFMT_DIR/register") 2>&1)"; then
        win_why_not="qemu-user could not be registered in the namespace's binfmt_misc: $error"
        return 1
    fi
    export QEMU_RESERVED_VA="$QUORVEL_QEMU_RESERVED_VA"
}

# windows_no_crash_debugger: a program that crashes under Wine ends there, instead of starting
# winedbg, which under emulation takes minutes to write a backtrace nobody reads: the prefix names
# no debugger (AeDebug), and the built-in winedbg is disabled besides.
windows_no_crash_debugger() {
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe="
    timeout 120 "$win_loader" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /f </dev/null >/dev/null 2>&1 || true
}

# windows_emulation_probe: true when qemu-user, registered in a private namespace, starts the
# win32 Wine loader here; else false with the reason in win_why_not.
windows_emulation_probe() {
    local output status=0
    # shellcheck disable=SC2016 # expanded by the inner shell
    output="$(windows_in_namespace timeout 120 bash -c '
        source "$1/scripts/lib.sh"
        source "$1/scripts/windows-env.sh"
        windows_register_emulator || { echo "$win_why_not"; exit 3; }
        exec "$2" --version' _ "$QUORVEL_ROOT" "$win_loader" 2>&1 </dev/null)" || status=$?
    if [ "$status" -eq 0 ] && [[ "$output" == wine-* ]]; then
        return 0
    fi
    win_why_not="${output:-a user namespace could not be made (status $status)}"
    return 1
}
