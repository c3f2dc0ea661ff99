#!/usr/bin/env bash
# Installs a plain build into a scratch prefix, then builds a host program against it twice:
# through find_package(Quorvel) and through pkg-config. Checks the SONAME on the way.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_build_tools
need_packages pkg-config binutils

work="$QUORVEL_ROOT/build/install-check"
rm -rf "$work"
prefix="$work/prefix"
cmake_build "$work/build" -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_WERROR=ON
cmake --install "$work/build" --prefix "$prefix" >/dev/null

libdir="$(dirname "$(find "$prefix" -name 'libquorvel.so' | head -n1)")"
soname="$(objdump -p "$libdir/libquorvel.so" | awk '/SONAME/ {print $2}')"
[ "$soname" = "libquorvel.so.1" ] || { echo "unexpected SONAME '$soname'" >&2; exit 1; }
[ -f "$prefix/include/quorvel/quorvel.h" ] || { echo "public header not installed" >&2; exit 1; }

say "host project through find_package(Quorvel)"
cmake -S "$QUORVEL_ROOT/tests/install" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer"

say "host project through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/consumer-pc" "$QUORVEL_ROOT/tests/install/consumer.cpp" \
    $(pkg-config --cflags --libs quorvel)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
say "installed tree: SONAME $soname, header, CMake package and pkg-config file all usable"
