#!/usr/bin/env bash
# Builds the Windows release archives in one go: quorvel-<version>-win32.zip and -win64.zip
# (cross-built with mingw-w64, warnings as errors) and SHA256SUMS beside them.
#   bash scripts/package.sh [OUTDIR]      default OUTDIR: build/packages
# Trees: the presets ci-package-win32 and ci-package-win64 (build/ci-package-*), configured afresh
# each time.
#
# Two runs on one commit give the same bytes: the images carry no time stamp (the linker is told
# so), and each archive lists its files in one sorted order, each with the same time (the commit's,
# or SOURCE_DATE_EPOCH when set), the same permissions and no extra attributes.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/windows-env.sh"
need_build_tools
need_packages "${QUORVEL_WINDOWS_CROSS_PACKAGES[@]}" llvm zip

out="${1:-$QUORVEL_ROOT/build/packages}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out"/quorvel-*-win32.zip "$out"/quorvel-*-win64.zip "$out/SHA256SUMS"

version="$(project_version)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$QUORVEL_ROOT" log -1 --format=%ct 2>/dev/null || echo 0)"
fi

# pack DIR ARCHIVE: zips DIR (its name the archive's one top folder) with fixed times, modes and
# order, and no directory entries.
pack() {
    local dir="$1" archive="$2"
    find "$dir" -type d -exec chmod 755 {} +
    find "$dir" -type f -exec chmod 644 {} +
    find "$dir" -type f \( -name '*.exe' -o -name '*.dll' \) -exec chmod 755 {} +
    find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    (cd "$(dirname "$dir")" && find "$(basename "$dir")" -type f | LC_ALL=C sort |
        TZ=UTC zip -q -X -D "$archive" -@)
}

# add_examples ARCH ROOT: what the install step leaves out of an archive: the second C example
# and, for 64-bit Python (ctypes cannot provide the thiscall methods of 32-bit Windows), the
# quorvel package with the DLL inside it, so that `py -m pip install .\python` makes it
# loadable, and a Python example.
add_examples() {
    local arch="$1" root="$2"
    cp "$QUORVEL_ROOT/examples/c/json_api_example.c" "$root/examples/c/"
    [ "$arch" = win64 ] || return 0
    mkdir -p "$root/examples/python" "$root/python/build_backend" "$root/python/src/quorvel"
    cp "$QUORVEL_ROOT/examples/python/windows_example.py" \
        "$QUORVEL_ROOT/examples/python/json_api_example.py" "$root/examples/python/"
    local package="$QUORVEL_ROOT/bindings/python"
    cp "$package/pyproject.toml" "$package/README.md" "$root/python/"
    cp "$package/build_backend/quorvel_build.py" "$root/python/build_backend/"
    cp "$package/src/quorvel/__init__.py" "$package/src/quorvel/native.py" \
        "$package/src/quorvel/py.typed" "$root/bin/quorvel.dll" "$root/python/src/quorvel/"
}

archives=()
for arch in win32 win64; do
    windows_arch "$arch"
    preset="ci-package-$arch"
    build="$(preset_dir "$preset")"
    name="quorvel-$version-$arch"
    say "building the $arch release"
    rm -rf "$build"
    preset_build "$preset"
    [ -f "$build/quorvel.lib" ] || die "no quorvel.lib in $build (install llvm)"
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$build/quorvel.dll"
    # The DLL and the program are linked without symbols already; strip would stamp them anew.
    cmake --install "$build" --prefix "$build/staging/$name" >/dev/null
    add_examples "$arch" "$build/staging/$name"
    pack "$build/staging/$name" "$out/$name.zip"
    archives+=("$name.zip")
done

(cd "$out" && sha256sum "${archives[@]}" >SHA256SUMS)
say "release archives in $out"
(cd "$out" && ls -l "${archives[@]}" SHA256SUMS && cat SHA256SUMS)
