#!/usr/bin/env bash
# Packs the launcher's packaged programs (pictures beside the executable; the debug
# symbols stripped when packed), with the desktop entry and the icons, into a .deb.
# They are the packaged variant of the build tree (app/packaged/): two files compiled
# again and two programs linked, not a second build of the tree.
#
#   bash tools/make-deb.sh [BUILD_DIR] [-DOPTION=VALUE ...]
#
# BUILD_DIR defaults to build, configured when missing; the options go to CMake (the
# endpoints, for a build against a real service). The last line printed is the .deb's
# path. BLIMMERTON_JOBS limits the build's parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    build=$1
    shift
fi

if [ ! -f "$build/build.ninja" ] || [ $# -gt 0 ]; then
    cmake -S . -B "$build" -G Ninja "$@" >/dev/null
fi
targets=(blimmerton-launcher-packaged blimmerton-patch-packaged)
# A tree configured packaged has no packaged variant: its own programs are.
if grep -qx 'BLIMMERTON_PACKAGED:BOOL=ON' "$build/CMakeCache.txt"; then
    targets=(blimmerton-launcher blimmerton-patch)
fi
ninja -C "$build" -j"${BLIMMERTON_JOBS:-$(nproc)}" "${targets[@]}"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$(pwd)/$build"/*.deb
