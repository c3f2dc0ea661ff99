#!/usr/bin/env bash
# The Windows release archives: builds both with scripts/package.sh twice and requires the same
# bytes both times (reproducible DLLs, programs and archives), verifies the checksums, the exact
# file list of each archive, that examples/c builds from the archive as its README says, the packaged DLL's exports, imports and version resource, and
# that quorvel.lib serves Microsoft's linker: a host compiled for the MSVC object model and linked
# by lld-link against it, run under 64-bit Wine against a loopback server, and for 32-bit linked
# and its import table read (this kernel cannot run 32-bit programs). Also checks that
# scripts/check-exports.sh refuses a library with one export too many, ELF and PE alike.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$QUORVEL_ROOT/scripts/windows-env.sh"
need_build_tools
need_packages "${QUORVEL_WINDOWS_CROSS_PACKAGES[@]}" clang lld llvm wine64 python3 binutils unzip

work="$QUORVEL_ROOT/build/pkg-stage"
rm -rf "$work"
mkdir -p "$work"
out="$work/packages"
# The windows stage has built both releases in its trees already (or, run alone, this builds
# them there); the second archives come from fresh trees of their own.
bash "$QUORVEL_ROOT/scripts/package.sh" --test-trees "$out"

say "reproducible: the archives once more, from fresh trees"
again="$work/packages-again"
bash "$QUORVEL_ROOT/scripts/package.sh" "$again" >"$work/package-again.log" 2>&1 ||
    die "the second scripts/package.sh failed: $(tail -n 20 "$work/package-again.log")"
for zip in "$out"/quorvel-*.zip; do
    if ! cmp -s "$zip" "$again/$(basename "$zip")"; then
        # Name the members that differ, to show what still varies from build to build.
        mkdir -p "$work/differ/first" "$work/differ/second"
        (cd "$work/differ/first" && unzip -q -o "$zip")
        (cd "$work/differ/second" && unzip -q -o "$again/$(basename "$zip")")
        diff -r "$work/differ/first" "$work/differ/second" >&2 || true
        die "$(basename "$zip") differs between two builds of one commit"
    fi
done
cmp "$out/SHA256SUMS" "$again/SHA256SUMS"
echo "both builds gave the same bytes: $(cd "$out" && echo quorvel-*.zip)"

say "checksums"
(cd "$out" && sha256sum -c SHA256SUMS)
[ "$(wc -l <"$out/SHA256SUMS")" -eq 2 ] || die "SHA256SUMS must list exactly the two archives"

version="$(project_version)"
exports="$(export_names | LC_ALL=C sort)"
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
    windows_arch "$arch"
    name="quorvel-$version-$arch"
    archive="$out/$name.zip"
    [ -f "$archive" ] || die "missing $archive"

    say "$name.zip: file list"
    listing="$(cmake -E tar tf "$archive" | grep -v '/$' | LC_ALL=C sort)"
    python_files=()
    if [ "$arch" = win64 ]; then
        python_files=(examples/python/json_api_example.py examples/python/windows_example.py
            python/README.md python/pyproject.toml python/build_backend/quorvel_build.py
            python/src/quorvel/__init__.py python/src/quorvel/native.py
            python/src/quorvel/py.typed python/src/quorvel/quorvel.dll)
    fi
    expected="$(printf "$name/%s\n" CHANGELOG.md LICENSE README.md bin/quorvel.dll \
        bin/quorvel.exe examples/c/quorvel_example.c examples/c/json_api_example.c \
        include/quorvel/quorvel.h include/quorvel/version.h lib/libquorvel.dll.a \
        lib/quorvel.def lib/quorvel.lib "${python_files[@]}" | LC_ALL=C sort)"
    echo "$listing"
    [ "$listing" = "$expected" ] || die "$name.zip must hold exactly:"$'\n'"$expected"

    tree="$work/unpacked-$arch"
    mkdir -p "$tree"
    (cd "$tree" && cmake -E tar xf "$archive")
    root="$tree/$name"
    dll="$root/bin/quorvel.dll"

    say "$name: the packaged DLL"
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$dll"
    echo "imports: $(windows_imports "$dll" | tr '\n' ' ')"
    while read -r dll_name; do
        windows_is_system_dll "$dll_name" ||
            die "quorvel.dll ($arch) needs a DLL that Windows does not bring: $dll_name"
    done < <(windows_imports "$dll")
    # The string table stores each value right after its key, both as UTF-16 text.
    resource="$(strings -el "$dll")"
    for pair in "${version_resource_values[@]}"; do
        key="${pair%%=*}" value="${pair#*=}"
        found="$(awk -v key="$key" 'seen {print; exit} $0 == key {seen = 1}' <<<"$resource")"
        [ "$found" = "$value" ] || die "version resource ($arch): $key is '$found', not '$value'"
    done
    echo "version resource: ${version_resource_values[*]}"
    def_names="$(awk 'on && NF {print $1} /^EXPORTS/ {on = 1}' "$root/lib/quorvel.def" |
        LC_ALL=C sort)"
    [ "$def_names" = "$exports" ] || die "lib/quorvel.def ($arch) does not list cmake/exports.txt"

    say "$name: quorvel.lib against the .def"
    llvm-nm "$root/lib/quorvel.lib" | awk 'NF == 3 && $2 == "T" {print $3}' | LC_ALL=C sort \
        >"$work/lib-symbols-$arch"
    cat "$work/lib-symbols-$arch"
    expected_symbols="$(for n in $def_names; do
        echo "$win_symbol_prefix$n"
        echo "__imp_$win_symbol_prefix$n"
    done | LC_ALL=C sort)"
    [ "$(cat "$work/lib-symbols-$arch")" = "$expected_symbols" ] ||
        die "quorvel.lib ($arch) must define exactly the thunk and __imp_ symbol of each .def name"

    say "$name: examples/c built from the archive as its README says"
    example="$work/example-$arch.exe"
    (cd "$root" && "$win_triple-gcc" -std=c99 -Wall -Wextra -Werror -I include \
        examples/c/quorvel_example.c -L lib -lquorvel -static-libgcc -o "$example")
    echo "$(basename "$example") imports: $(windows_imports "$example" | tr '\n' ' ')"
    while read -r dll_name; do
        [ "$dll_name" = quorvel.dll ] || windows_is_system_dll "$dll_name" ||
            die "examples/c ($arch) needs a DLL that Windows does not bring: $dll_name"
    done < <(windows_imports "$example")
done

say "check-exports.sh refuses a library with an export too many"
exports_probe="$work/exports-probe"
mkdir -p "$exports_probe"
for n in $exports; do echo "void $n(void) {}"; done >"$exports_probe/exact.c"
{
    cat "$exports_probe/exact.c"
    echo "void ExtraHelper(void) {}"
} >"$exports_probe/extra.c"
windows_arch win64
for variant in exact extra; do
    gcc -shared -fPIC -o "$exports_probe/$variant.so" "$exports_probe/$variant.c"
    "$win_triple-gcc" -shared -o "$exports_probe/$variant.dll" "$exports_probe/$variant.c"
done
for library in exact.so exact.dll; do
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$exports_probe/$library"
done
for library in extra.so extra.dll; do
    if bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$exports_probe/$library" 2>/dev/null; then
        die "check-exports.sh accepted $library, which also exports ExtraHelper"
    fi
    echo "refused $library"
done

# A host that a Microsoft toolchain would build: the MSVC object model, no C runtime, its own
# entry point, linked by lld-link with the archive's header and quorvel.lib.
msvc="$work/msvc-host"
mkdir -p "$msvc"
msvc_host() { # msvc_host ARCH [LINK OPTIONS...]
    windows_arch "$1"
    shift
    local root="$work/unpacked-$win_arch/quorvel-$version-$win_arch"
    clang++ --target="$win_clang_cpu-pc-windows-msvc" -std=c++17 -O2 -Wall -Wextra -Werror \
        -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-stack-protector \
        -I "$root/include" -c "$QUORVEL_ROOT/tests/windows/msvc_host.cpp" -o "$msvc/host-$win_arch.obj"
    lld-link /nologo /entry:host_main /subsystem:console /nodefaultlib "/machine:$win_cpu" \
        "/out:$msvc/host-$win_arch.exe" "$msvc/host-$win_arch.obj" "$root/lib/quorvel.lib" \
        "/usr/$win_triple/lib/libkernel32.a" "$@"
}

say "32-bit MSVC-style host: link and import table"
# mingw's own kernel32 import library carries no safe-exception marks, hence /safeseh:no here;
# quorvel.lib alone is linked with /SAFESEH below.
msvc_host win32 /safeseh:no
host_imports="$("$win_objdump" -p "$msvc/host-win32.exe" |
    awk '/DLL Name:/ {on = ($3 == "quorvel.dll"); next} on && NF == 0 {on = 0}
         on && $1 ~ /^[0-9a-f]+$/ {print $NF}' | LC_ALL=C sort)"
echo "host-win32.exe imports from quorvel.dll: $(tr '\n' ' ' <<<"$host_imports")"
[ "$host_imports" = $'HttpGetRequest\nHttpLastPostGet\nStrToMD5' ] ||
    die "the 32-bit host must import the undecorated names it calls"
lld-link /nologo /entry:host_main /subsystem:console /nodefaultlib /machine:x86 /safeseh \
    /force:unresolved "/out:$msvc/safeseh-probe.exe" "$msvc/host-win32.obj" \
    "$work/unpacked-win32/quorvel-$version-win32/lib/quorvel.lib" 2>"$msvc/safeseh.log" ||
    {
        cat "$msvc/safeseh.log" >&2
        die "quorvel.lib (win32) is refused in a /SAFESEH image"
    }
! grep -i safeseh "$msvc/safeseh.log" || die "lld-link reported quorvel.lib under /SAFESEH"
echo "quorvel.lib (win32) links into a /SAFESEH image"

say "64-bit MSVC-style host: link and run under Wine"
msvc_host win64
cp "$work/unpacked-win64/quorvel-$version-win64/bin/quorvel.dll" "$msvc/"

served="$work/served"
mkdir -p "$served"
body="served to the MSVC-style host"
printf '%s\n' "$body" >"$served/package.txt"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$served" >"$work/server.log" 2>&1 &
server_pid=$!
windows_env "$work/wineprefix"
cleanup() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    "$win_wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
port=""
for _ in $(seq 50); do
    port="$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n1)"
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || die "the loopback server did not start: $(cat "$work/server.log")"

say "creating a 64-bit Wine prefix"
timeout 300 "$win_loader" wineboot --init </dev/null >/dev/null 2>&1 || die "wineboot --init failed"
timeout 60 "$win_wineserver" -w
# The served file ends in a line feed, and so does the body the host is told to expect.
host_output="$(cd "$msvc" && QUORVEL_PACKAGE_PORT="$port" QUORVEL_PACKAGE_BODY="$body"$'\n' \
    timeout 120 "$win_loader" ./host-win64.exe </dev/null)" || {
    echo "$host_output" >&2
    die "the 64-bit MSVC-style host failed"
}
echo "$host_output"
grep -qx "every check held" <<<"$host_output" || die "the 64-bit host did not finish its checks"

say "64-bit examples/c, beside the packaged DLL, under Wine"
cp "$work/example-win64.exe" "$msvc/"
example_output="$(cd "$msvc" && timeout 120 "$win_loader" ./example-win64.exe 127.0.0.1 "$port" \
    /package.txt /package.txt </dev/null | tr -d '\r')" || true
echo "$example_output"
grep -qx "GET /package.txt: status 200, $(( ${#body} + 1 )) body bytes" <<<"$example_output" ||
    die "examples/c from the win64 archive did not fetch the page"
say "release archives verified: $(cd "$out" && echo quorvel-*.zip)"
