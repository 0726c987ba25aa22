#!/usr/bin/env bash
# Builds the launcher as a packaged build (pictures beside the executable; the
# optimisation the tests run with, the debug symbols stripped when packed) and packs
# it, with blimmerton-patch, the desktop entry and the icons, into a .deb.
#
#   bash tools/make-deb.sh [BUILD_DIR] [-DOPTION=VALUE ...]
#
# BUILD_DIR defaults to build-deb; the options go to CMake (the endpoints, for a
# build against a real service). The last line printed is the .deb's path.
# BLIMMERTON_JOBS limits the build's parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-deb
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    build=$1
    shift
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLIMMERTON_PACKAGED=ON \
    -DBLIMMERTON_BUILD_GUI=ON -DBLIMMERTON_BUILD_TESTS=OFF -DBLIMMERTON_BUILD_DEMO=OFF "$@" >/dev/null
ninja -C "$build" -j"${BLIMMERTON_JOBS:-$(nproc)}" blimmerton-launcher blimmerton-patch
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$(pwd)/$build"/*.deb
