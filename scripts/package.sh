#!/usr/bin/env bash
# Builds the Windows release archives in one go: quorvel-<version>-win32.zip and -win64.zip
# (cross-built with mingw-w64, warnings as errors, packed by CPack) and SHA256SUMS beside them.
#   bash scripts/package.sh [OUTDIR]      default OUTDIR: build/packages
# Trees: build/package-win32 and build/package-win64, configured afresh each time.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$QUORVEL_ROOT/scripts/windows-env.sh"

out="${1:-$QUORVEL_ROOT/build/packages}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out"/quorvel-*-win32.zip "$out"/quorvel-*-win64.zip "$out/SHA256SUMS"

archives=()
for arch in win32 win64; do
    windows_arch "$arch"
    build="$QUORVEL_ROOT/build/package-$arch"
    say "building the $arch release"
    rm -rf "$build"
    cmake_build "$build" -DCMAKE_TOOLCHAIN_FILE="$win_toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_TOOLS=ON
    [ -f "$build/quorvel.lib" ] || die "no quorvel.lib in $build (install llvm)"
    bash "$QUORVEL_ROOT/scripts/check-exports.sh" "$build/quorvel.dll"
    (cd "$build" && cpack -G ZIP -B "$build/cpack" >/dev/null)
    archive="$(find "$build/cpack" -maxdepth 1 -name "quorvel-*-$arch.zip")"
    [ -n "$archive" ] || die "cpack made no $arch archive"
    cp "$archive" "$out/"
    archives+=("$(basename "$archive")")
done

(cd "$out" && sha256sum "${archives[@]}" >SHA256SUMS)
say "release archives in $out"
(cd "$out" && ls -l "${archives[@]}" SHA256SUMS && cat SHA256SUMS)
