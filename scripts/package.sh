#!/usr/bin/env bash
# Builds the release binary and the Debian package from it; prints the
# package's path. Needs the packages of `scripts/install-deps.sh --package` (dpkg-dev
# for the dependencies computed from the binary). Check it with:
#   lintian build/release/draxl_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release
cmake --build --preset release
cd build/release
rm -f draxl_*.deb
cpack -G DEB >&2
ls "$PWD"/draxl_*.deb
