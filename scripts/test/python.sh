#!/usr/bin/env bash
# The Python package (bindings/python): installed into a fresh virtual environment without a
# package index, as a user installs it, then its pytest suite (tests/python) against the shipped
# library of the installed tree, the local JSON API, scripted peers and the TLS test peer (a
# private CA made here; the library trusts it through SSL_CERT_FILE alone).
#   bash scripts/test/python.sh
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
need_packages python3 python3-pytest python3-venv openssl

work="$QUORVEL_ROOT/build/python"
mkdir -p "$work"
installed_tree

say "installing bindings/python into a virtual environment in build/python/venv"
python_package_venv "$work/venv"

say "pytest tests/python against $QUORVEL_LIBDIR/libquorvel.so.1"
# Run from the work folder, so that `import quorvel` finds the installed package, not the tree's;
# no byte code or cache is written into the tree.
cd "$work"
QUORVEL_LIBRARY="$QUORVEL_LIBDIR/libquorvel.so.1" PYTHONDONTWRITEBYTECODE=1 \
    bash "$QUORVEL_ROOT/scripts/tls/with-peer.sh" "$work/certs" \
    "$work/venv/bin/python" -m pytest -p no:cacheprovider -q "$QUORVEL_ROOT/tests/python"
say "python: the package installed offline, and its tests passed"
