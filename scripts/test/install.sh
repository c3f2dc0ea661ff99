#!/usr/bin/env bash
# Installs the library and the host program into a scratch prefix (the tree the examples and
# integration stages use too), then checks what a user gets: the installed
# program runs as it stands (no LD_LIBRARY_PATH) and its man page renders; the SONAME, headers,
# version macros and licence are in place; host projects in C++ (find_package(Quorvel) and
# pkg-config) and in C99 (pkg-config) build against the tree and run.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_packages pkg-config binutils man-db groff-base

installed_tree
prefix="$QUORVEL_PREFIX"
libdir="$QUORVEL_LIBDIR"
work="$QUORVEL_ROOT/build/install-check"
rm -rf "$work"
mkdir -p "$work"
soname="$(objdump -p "$libdir/libquorvel.so" | awk '/SONAME/ {print $2}')"
[ "$soname" = "libquorvel.so.1" ] || die "unexpected SONAME '$soname'"
for header in quorvel.h version.h; do
    [ -f "$prefix/include/quorvel/$header" ] || die "public header $header not installed"
done
[ ! -e "$prefix/include/quorvel/version.h.in" ] || die "version.h.in installed"
[ -f "$prefix/share/doc/quorvel/LICENSE" ] || die "LICENSE not installed in share/doc/quorvel"

# The one version of the project, as CMakeLists.txt states it.
version="$(project_version)"
grep -q "QUORVEL_VERSION_STRING \"$version\"" "$prefix/include/quorvel/version.h" ||
    die "installed version.h does not say $version"

say "installed program, as a user runs it: no LD_LIBRARY_PATH"
program="$prefix/bin/quorvel"
shown="$(env -u LD_LIBRARY_PATH "$program" --version)"
echo "$shown"
grep -q "$version" <<<"$shown" || die "quorvel --version does not name $version"
help="$(env -u LD_LIBRARY_PATH "$program" --help)"
grep -q "md5" <<<"$help" || die "quorvel --help lists no md5"
page="$(find "$prefix/share/man" -name 'quorvel.1*' 2>/dev/null | head -n1)"
[ -n "$page" ] || die "man page quorvel.1 not installed under share/man"
rendered="$(MANPAGER=cat MANWIDTH=80 man -l "$page" 2>&1)" || die "man -l $page failed: $rendered"
{ grep -q "NAME" <<<"$rendered" && grep -q "quorvel" <<<"$rendered"; } ||
    die "man page renders without NAME: $rendered"
echo "man page $(basename "$page"): $(wc -l <<<"$rendered") lines"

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

say "C99 host through pkg-config, the installed header alone"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/consumer-c" \
    "$QUORVEL_ROOT/tests/include/header_c.c" $(pkg-config --cflags --libs quorvel)
LD_LIBRARY_PATH="$libdir" "$work/consumer-c" >/dev/null
say "installed tree $version: program, man page, SONAME $soname, headers, licence, CMake package and pkg-config file all usable"
