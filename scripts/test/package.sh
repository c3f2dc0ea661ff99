#!/usr/bin/env bash
# The Windows release archives: builds both with scripts/package.sh, verifies the checksums, the
# exact file list of each archive, the packaged DLL's exports, imports and version resource, and
# that quorvel.lib serves Microsoft's linker: a host compiled for the MSVC object model and linked
# by lld-link against it, run under 64-bit Wine against a loopback server, and for 32-bit linked
# and its import table read (this kernel cannot run 32-bit programs). Also checks that
# scripts/check-exports.sh refuses a library with one export too many, ELF and PE alike.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 \
    binutils-mingw-w64-x86-64 clang lld llvm wine64 python3 binutils

work="$QUORVEL_ROOT/build/pkg-stage"
rm -rf "$work"
mkdir -p "$work"
out="$work/packages"
bash "$QUORVEL_ROOT/scripts/package.sh" "$out"

fail() {
    echo "$*" >&2
    exit 1
}

say "checksums"
(cd "$out" && sha256sum -c SHA256SUMS)
[ "$(wc -l <"$out/SHA256SUMS")" -eq 2 ] || fail "SHA256SUMS must list exactly the two archives"

version="$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' "$QUORVEL_ROOT/CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
exports="$(grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$QUORVEL_ROOT/cmake/exports.txt" | LC_ALL=C sort)"
version_resource_values=(
    "CompanyName=The Quorvel authors"
    "LegalCopyright=Copyright (c) 2026 The Quorvel authors. MIT License."
    "OriginalFilename=quorvel.dll"
    "InternalName=quorvel"
    "ProductName=Quorvel"
    "ProductVersion=$version"
    "FileVersion=$version"
)

for arch in win32 win64; do
    case "$arch" in
        win32) triple=i686-w64-mingw32 symbol_prefix=_ ;;
        win64) triple=x86_64-w64-mingw32 symbol_prefix= ;;
    esac
    name="quorvel-$version-$arch"
    archive="$out/$name.zip"
    [ -f "$archive" ] || fail "missing $archive"

    say "$name.zip: file list"
    listing="$(cmake -E tar tf "$archive" | grep -v '/$' | LC_ALL=C sort)"
    expected="$(printf "$name/%s\n" LICENSE README.md bin/quorvel.dll bin/quorvel.exe \
        include/quorvel/quorvel.h include/quorvel/version.h lib/libquorvel.dll.a \
        lib/quorvel.def lib/quorvel.lib | LC_ALL=C sort)"
    echo "$listing"
    [ "$listing" = "$expected" ] || fail "$name.zip must hold exactly:"$'\n'"$expected"

    tree="$work/unpacked-$arch"
    mkdir -p "$tree"
    (cd "$tree" && cmake -E tar xf "$archive")
    root="$tree/$name"
    dll="$root/bin/quorvel.dll"

    say "$name: the packaged DLL"
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$dll"
    imports="$("$triple-objdump" -p "$dll" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)"
    echo "imports: $(tr '\n' ' ' <<<"$imports")"
    while read -r dll_name; do
        case "$dll_name" in
            kernel32.dll | msvcrt.dll | ws2_32.dll | winmm.dll) ;;
            *) fail "quorvel.dll ($arch) needs a DLL that Windows does not bring: $dll_name" ;;
        esac
    done <<<"$imports"
    # The string table stores each value right after its key, both as UTF-16 text.
    resource="$(strings -el "$dll")"
    for pair in "${version_resource_values[@]}"; do
        key="${pair%%=*}" value="${pair#*=}"
        found="$(awk -v key="$key" 'seen {print; exit} $0 == key {seen = 1}' <<<"$resource")"
        [ "$found" = "$value" ] || fail "version resource ($arch): $key is '$found', not '$value'"
    done
    echo "version resource: ${version_resource_values[*]}"
    def_names="$(awk 'on && NF {print $1} /^EXPORTS/ {on = 1}' "$root/lib/quorvel.def" |
        LC_ALL=C sort)"
    [ "$def_names" = "$exports" ] || fail "lib/quorvel.def ($arch) does not list cmake/exports.txt"

    say "$name: quorvel.lib against the .def"
    llvm-nm "$root/lib/quorvel.lib" | awk 'NF == 3 && $2 == "T" {print $3}' | LC_ALL=C sort \
        >"$work/lib-symbols-$arch"
    cat "$work/lib-symbols-$arch"
    expected_symbols="$(for n in $def_names; do
        echo "$symbol_prefix$n"
        echo "__imp_$symbol_prefix$n"
    done | LC_ALL=C sort)"
    [ "$(cat "$work/lib-symbols-$arch")" = "$expected_symbols" ] ||
        fail "quorvel.lib ($arch) must define exactly the thunk and __imp_ symbol of each .def name"
done

say "check-exports.sh refuses a library with an export too many"
exports_probe="$work/exports-probe"
mkdir -p "$exports_probe"
for n in $exports; do echo "void $n(void) {}"; done >"$exports_probe/exact.c"
{
    cat "$exports_probe/exact.c"
    echo "void ExtraHelper(void) {}"
} >"$exports_probe/extra.c"
for variant in exact extra; do
    gcc -shared -fPIC -o "$exports_probe/$variant.so" "$exports_probe/$variant.c"
    x86_64-w64-mingw32-gcc -shared -o "$exports_probe/$variant.dll" "$exports_probe/$variant.c"
done
for library in exact.so exact.dll; do
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$exports_probe/$library"
done
for library in extra.so extra.dll; do
    if bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$exports_probe/$library" 2>/dev/null; then
        fail "check-exports.sh accepted $library, which also exports ExtraHelper"
    fi
    echo "refused $library"
done

# A host that a Microsoft toolchain would build: the MSVC object model, no C runtime, its own
# entry point, linked by lld-link with the archive's header and quorvel.lib.
msvc="$work/msvc-host"
mkdir -p "$msvc"
msvc_host() { # msvc_host ARCH CLANG_ARCH MACHINE [LINK OPTIONS...]
    local arch="$1" clang_arch="$2" machine="$3"
    shift 3
    local root="$work/unpacked-$arch/quorvel-$version-$arch"
    clang++ --target="$clang_arch-pc-windows-msvc" -std=c++17 -O2 -Wall -Wextra -Werror \
        -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-stack-protector \
        -I "$root/include" -c "$QUORVEL_ROOT/tests/windows/msvc_host.cpp" -o "$msvc/host-$arch.obj"
    lld-link /nologo /entry:host_main /subsystem:console /nodefaultlib "/machine:$machine" \
        "/out:$msvc/host-$arch.exe" "$msvc/host-$arch.obj" "$root/lib/quorvel.lib" "$@"
}

say "32-bit MSVC-style host: link and import table"
# mingw's own kernel32 import library carries no safe-exception marks, hence /safeseh:no here;
# quorvel.lib alone is linked with /SAFESEH below.
msvc_host win32 i686 x86 /safeseh:no /usr/i686-w64-mingw32/lib/libkernel32.a
host_imports="$(i686-w64-mingw32-objdump -p "$msvc/host-win32.exe" |
    awk '/DLL Name:/ {on = ($3 == "quorvel.dll"); next} on && NF == 0 {on = 0}
         on && $1 ~ /^[0-9a-f]+$/ {print $NF}' | LC_ALL=C sort)"
echo "host-win32.exe imports from quorvel.dll: $(tr '\n' ' ' <<<"$host_imports")"
[ "$host_imports" = $'HttpGetRequest\nHttpLastPostGet\nStrToMD5' ] ||
    fail "the 32-bit host must import the undecorated names it calls"
lld-link /nologo /entry:host_main /subsystem:console /nodefaultlib /machine:x86 /safeseh \
    /force:unresolved "/out:$msvc/safeseh-probe.exe" "$msvc/host-win32.obj" \
    "$work/unpacked-win32/quorvel-$version-win32/lib/quorvel.lib" 2>"$msvc/safeseh.log" ||
    {
        cat "$msvc/safeseh.log" >&2
        fail "quorvel.lib (win32) is refused in a /SAFESEH image"
    }
! grep -i safeseh "$msvc/safeseh.log" || fail "lld-link reported quorvel.lib under /SAFESEH"
echo "quorvel.lib (win32) links into a /SAFESEH image"

say "64-bit MSVC-style host: link and run under Wine"
msvc_host win64 x86_64 x64 /usr/x86_64-w64-mingw32/lib/libkernel32.a
cp "$work/unpacked-win64/quorvel-$version-win64/bin/quorvel.dll" "$msvc/"

served="$work/served"
mkdir -p "$served"
body="served to the MSVC-style host"
printf '%s\n' "$body" >"$served/package.txt"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$served" >"$work/server.log" 2>&1 &
server_pid=$!
export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
cleanup() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    /usr/lib/wine/wineserver64 -k 2>/dev/null || true
}
trap cleanup EXIT
port=""
for _ in $(seq 50); do
    port="$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n1)"
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "the loopback server did not start: $(cat "$work/server.log")"

say "creating a 64-bit Wine prefix"
timeout 300 "$wine" wineboot --init </dev/null >/dev/null 2>&1 || fail "wineboot --init failed"
timeout 60 /usr/lib/wine/wineserver64 -w
# The served file ends in a line feed, and so does the body the host is told to expect.
host_output="$(cd "$msvc" && QUORVEL_PACKAGE_PORT="$port" QUORVEL_PACKAGE_BODY="$body"$'\n' \
    timeout 120 "$wine" ./host-win64.exe </dev/null)" || {
    echo "$host_output" >&2
    fail "the 64-bit MSVC-style host failed"
}
echo "$host_output"
grep -qx "every check held" <<<"$host_output" || fail "the 64-bit host did not finish its checks"
say "release archives verified: $(cd "$out" && ls quorvel-*.zip | tr '\n' ' ')"
