#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-built with mingw-w64 (warnings are errors), its export and import
# tables checked, and the Windows build of every suite run under Wine, in a Wine prefix that
# belongs to this stage alone.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools

# wine32 is an i386 package: the architecture must be known before the package lists are read.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 package architecture (wine32)"
    if [ "$(id -u)" -ne 0 ]; then sudo dpkg --add-architecture i386; else dpkg --add-architecture i386; fi
    unset QUORVEL_APT_UPDATED
fi
need_packages g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest wine wine32:i386

build="$QUORVEL_ROOT/build/windows"
cmake_build "$build" -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON

dll="$build/quorvel.dll"
objdump=i686-w64-mingw32-objdump
table="$("$objdump" -p "$dll")"

say "exports of quorvel.dll"
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && NF == 0 {on = 0}
               on {print $NF}' <<<"$table" | sort)"
expected=$'HttpGetRequest\nHttpLastPostGet\nHttpPostRequest\nStrToMD5'
echo "$exports"
if [ "$exports" != "$expected" ]; then
    echo "quorvel.dll must export exactly: $(tr '\n' ' ' <<<"$expected")" >&2
    exit 1
fi

# Only DLLs that every Windows installation has: the C++ runtime, libgcc and winpthread are linked
# in, so a host needs nothing but quorvel.dll.
say "DLLs that quorvel.dll and quorvel.exe import"
for image in "$dll" "$build/quorvel.exe"; do
    [ -f "$image" ] || continue
    imports="$("$objdump" -p "$image" | awk '/DLL Name:/ {print $3}')"
    echo "$(basename "$image"): $(tr '\n' ' ' <<<"$imports")"
    while read -r name; do
        case "$(tr '[:upper:]' '[:lower:]' <<<"$name")" in
            kernel32.dll | msvcrt.dll | ws2_32.dll | winmm.dll | user32.dll | advapi32.dll) ;;
            quorvel.dll) [ "$image" != "$dll" ] || { echo "quorvel.dll imports itself" >&2; exit 1; } ;;
            *) echo "$(basename "$image") imports a non-system DLL: $name" >&2; exit 1 ;;
        esac
    done <<<"$imports"
done
say "size of quorvel.dll: $(stat -c %s "$dll") bytes"

# A fresh 32-bit prefix, quiet and without the Mono and Gecko installers. One wineserver serves
# the whole run and is stopped on the way out. Wine's background services (started with the
# first program) inherit that program's output; they are started here with /dev/null, or else
# they would hold ctest's output pipe open until the server ends.
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true # a server left from an earlier run of this prefix
rm -rf "$WINEPREFIX"
say "creating the Wine prefix"
timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || { echo "wineboot -i failed" >&2; exit 1; }
timeout 60 wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1

say "quorvel.exe md5 abc"
digest="$(cd "$build" && timeout 60 wine ./quorvel.exe md5 abc | tr -d '\r')"
echo "$digest"
[ "$digest" = "900150983cd24fb0d6963f7d28e17f72" ] || { echo "wrong digest from quorvel.exe" >&2; exit 1; }

ctest --test-dir "$build" --output-on-failure -j "$QUORVEL_JOBS"

# examples/c, built with this architecture's compiler and run under Wine against a private nginx.
bash "$QUORVEL_ROOT/scripts/test/examples.sh" windows i686-w64-mingw32-gcc "$build" wine
