#!/usr/bin/env bash
# Builds the Windows release archives in one go: quorvel-<version>-win32.zip and -win64.zip
# (cross-built with mingw-w64, warnings as errors) and SHA256SUMS beside them.
#   bash scripts/package.sh [OUTDIR]                    default OUTDIR: build/packages
#   bash scripts/package.sh --test-trees [OUTDIR]       from the windows stage's trees
# Trees: the presets ci-package-win32 and ci-package-win64 (build/ci-package-*), configured afresh
# each time; with --test-trees, the windows stage's ci-win32 and ci-win64 (build/ci-win*), in
# which the library, the program and quorvel.lib are built where they are missing or out of date.
# The package stage makes its first archives from those, which that stage has built already, and
# its second from fresh trees: the bytes must not depend on the tree either.
#
# Two runs on one commit give the same bytes: the images carry no time stamp (the linker is told
# so), and each archive lists its files in one sorted order, each with the same time (the commit's,
# or SOURCE_DATE_EPOCH when set), the same permissions and no extra attributes.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/windows-env.sh"
need_build_tools
need_packages "${QUORVEL_WINDOWS_CROSS_PACKAGES[@]}" llvm zip

test_trees=no
if [ "${1:-}" = --test-trees ]; then
    test_trees=yes
    shift
fi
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
    name="quorvel-$version-$arch"
    if [ "$test_trees" = yes ]; then
        preset="ci-$arch"
        build="$(preset_dir "$preset")"
        say "building the $arch release in $build"
        (cd "$QUORVEL_ROOT" && cmake --preset "$preset" >/dev/null &&
            cmake --build --preset "$preset" -j "$QUORVEL_JOBS" --target quorvel quorvel_cli \
                quorvel_msvc_import_library)
        rm -rf "$build/staging"
    else
        preset="ci-package-$arch"
        build="$(preset_dir "$preset")"
        say "building the $arch release"
        rm -rf "$build"
        preset_build "$preset"
    fi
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
