#!/usr/bin/env bash
# Provides Qt 5 (qtbase: Core, Gui, Widgets, the Windows platform and style plugins)
# for the Windows cross-build: x86_64 mingw-w64 with posix threads, shared, release,
# with moc, rcc, uic and qmake built for Linux. It goes into the same cache as
# tools/windows-deps.sh, keyed by the versions it is made from; a later run finds it
# and does nothing. Prints the prefix (the tree's qt5-mingw64 directory) on its last line.
#
# Made from Debian's own source package of this release, with Debian's patches, which
# takes about 40 minutes on two cores. A cache of exactly that build may lie beside the
# repository (../shared/toolchains, as on CI machines): when its SHA-256 matches the
# one pinned here it is unpacked instead. Nothing else is taken from there.
#   BLIMMERTON_WINDOWS_DEPS_CACHE  cache root (default /var/cache/blimmerton-windows-deps)
#   BLIMMERTON_QT_ARCHIVE_DIR      where to look for the archive (default ../shared/toolchains)
#   BLIMMERTON_QT_FROM_SOURCE=1    build from source even when the archive is there
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${BLIMMERTON_WINDOWS_DEPS_CACHE:-/var/cache/blimmerton-windows-deps}
archive_dir=${BLIMMERTON_QT_ARCHIVE_DIR:-$repo/../shared/toolchains}
jobs=$(nproc)

# The build the archive holds; both must match before it is used.
archive_version=5.15.8+dfsg-11+deb12u3
archive_sha256=90ec818d7a22b10e6172329b7aeb6c95cb01f206422337c2b7e8d830215ba97a
archive=$archive_dir/qtbase-$archive_version-x86_64-w64-mingw32-posix.tar.xz

srcver() { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1; }
binver() { dpkg-query -W -f='${Version}' "$1"; }

qt_version=$(srcver qtbase-opensource-src)
[ -n "$qt_version" ] || { echo "windows-qt: no deb-src entry for qtbase-opensource-src; run tools/setup.sh" >&2; exit 1; }
versions="qtbase=$qt_version mingw=$(binver g++-mingw-w64-x86-64-posix)"
versions+=" script=$(sha256sum "$repo/tools/windows-qt.sh" | cut -c1-12)"
key=$(echo "$versions" | sha256sum | cut -c1-16)
prefix=$cache_root/qt-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix/qt5-mingw64"
    exit 0
fi

mkdir -p "$cache_root"
# A second caller for the same key waits for the first instead of building it again.
exec 8>"$cache_root/qt-$key.lock"
if ! flock -n 8; then
    echo "windows-qt: another run is providing $prefix; waiting for it" >&2
    flock 8
fi
if [ -f "$prefix/.complete" ]; then
    echo "$prefix/qt5-mingw64"
    exit 0
fi

work=$(mktemp -d "$cache_root/qt-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage"

use_archive=0
if [ "${BLIMMERTON_QT_FROM_SOURCE:-0}" != 1 ] && [ -f "$archive" ]; then
    if [ "$qt_version" != "$archive_version" ]; then
        echo "windows-qt: the archive holds qtbase $archive_version, Debian now has $qt_version: building" >&2
    elif ! echo "$archive_sha256  $archive" | sha256sum -c --status; then
        echo "windows-qt: $archive does not match its pinned SHA-256: building instead" >&2
    else
        use_archive=1
    fi
fi

if [ "$use_archive" = 1 ]; then
    echo "windows-qt: unpacking $archive into $prefix" >&2
    tar -xJf "$archive" -C "$stage"
    [ -f "$stage/qt5-mingw64/lib/cmake/Qt5/Qt5Config.cmake" ] ||
        { echo "windows-qt: the archive does not hold qt5-mingw64/" >&2; exit 1; }
else
    echo "windows-qt: building $versions into $prefix (about 40 minutes on two cores)" >&2
    started=$(date +%s)
    # The posix-threads flavour of the compilers under the names configure derives
    # from CROSS_COMPILE, whatever the system's alternatives point at.
    mkdir -p "$work/bin"
    for tool in gcc g++; do
        ln -s "$(command -v x86_64-w64-mingw32-$tool-posix)" "$work/bin/x86_64-w64-mingw32-$tool"
    done
    export PATH=$work/bin:$PATH
    (
        cd "$work"
        apt-get source -qq --download-only "qtbase-opensource-src=$qt_version" >/dev/null
        dpkg-source -q -x qtbase-opensource-src_*.dsc src >/dev/null
        mkdir build
        cd build
        # The dfsg source lacks wintab.h, hence no tablet events.
        ../src/configure -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
            -prefix "$stage/qt5-mingw64" -opensource -confirm-license -release -shared \
            -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-openssl \
            -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
            -no-sql-sqlite -no-feature-sql -no-feature-tabletevent -platform linux-g++
        configured=$(date +%s)
        echo "windows-qt: configure took $(( (configured - started) / 60 )) min" >&2
        make -s -j"$jobs" sub-src
        make -s install
        echo "windows-qt: make took $(( ($(date +%s) - configured) / 60 )) min" >&2
    ) >&2
    rm -rf "$stage/qt5-mingw64/doc"
    # qmake carries the build's prefix; this lets it run from wherever the tree lies.
    printf '[Paths]\nPrefix=..\n' >"$stage/qt5-mingw64/bin/qt.conf"
fi

echo "$versions" >"$stage/VERSIONS"
rm -rf "$prefix"
mv "$stage" "$prefix"
touch "$prefix/.complete"
echo "$prefix/qt5-mingw64"
