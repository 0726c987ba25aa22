#!/usr/bin/env bash
# Builds the libraries the Windows cross-build links against — curl (Schannel,
# no other TLS), liblzma, libbz2 from Debian's own source packages of this
# release, GoogleTest from the sources Debian's googletest package ships, and
# nlohmann-json's headers — into a cache directory outside the repository,
# keyed by their versions. A later run finds the prefix and builds nothing.
# Prints the prefix on its last line.
#   BLIMMERTON_WINDOWS_DEPS_CACHE  cache root (default /var/cache/blimmerton-windows-deps)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${BLIMMERTON_WINDOWS_DEPS_CACHE:-/var/cache/blimmerton-windows-deps}
host=x86_64-w64-mingw32
jobs=$(nproc)

srcver() { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1; }
binver() { dpkg-query -W -f='${Version}' "$1"; }

versions="curl=$(srcver curl) xz-utils=$(srcver xz-utils) bzip2=$(srcver bzip2)"
versions+=" googletest=$(binver googletest) nlohmann-json=$(binver nlohmann-json3-dev)"
versions+=" mingw=$(binver g++-mingw-w64-x86-64-posix)"
# The scripts' content, not where the checkout lies: every clone shares the cache.
versions+=" script=$(cat "$repo/tools/windows-deps.sh" "$repo/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-12)"
case "$versions" in *'curl= '*|*'xz-utils= '*|*'bzip2= '*)
    echo "windows-deps: no deb-src entry; run tools/setup.sh" >&2; exit 1;;
esac
key=$(echo "$versions" | sha256sum | cut -c1-16)
prefix=$cache_root/$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

echo "windows-deps: building $versions into $prefix" >&2
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib"

cd "$work"
apt-get source -qq --download-only curl xz-utils bzip2 >/dev/null
for dsc in *.dsc; do dpkg-source -q -x "$dsc" >/dev/null; done

# bzip2: the library's sources only; its Makefile targets the host.
(
    cd bzip2-*/
    objs=()
    for f in blocksort huffman crctable randtable compress decompress bzlib; do
        $host-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$f.c" -o "$f.o"
        objs+=("$f.o")
    done
    $host-ar rcs "$stage/lib/libbz2.a" "${objs[@]}"
    cp bzlib.h "$stage/include/"
) >&2

(
    cd xz-utils-*/
    ./configure -q --host=$host --prefix="$stage" --disable-shared --enable-static \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
        --disable-scripts --disable-doc --disable-nls
    make -s -C src/liblzma -j"$jobs" install
) >&2

(
    cd curl-*/
    ./configure -q --host=$host --prefix="$stage" --disable-shared --enable-static \
        --with-schannel --without-openssl --without-gnutls --without-mbedtls --without-wolfssl \
        --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
        --without-nghttp2 --without-librtmp --without-libssh2 --without-ngtcp2 --without-nghttp3 \
        --disable-ldap --disable-ldaps --disable-manual --disable-docs --disable-ntlm-wb \
        --enable-ipv6 CC=$host-gcc-posix
    make -s -C lib -j"$jobs" install
    make -s -C include install
) >&2

(
    cmake -S /usr/src/googletest -B gtest-build -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
        -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON >/dev/null
    ninja -C gtest-build -j"$jobs" install >/dev/null
) >&2

# Header-only: the Debian package's headers and CMake package, relocated.
cp -r /usr/include/nlohmann "$stage/include/"
mkdir -p "$stage/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"

echo "$versions" > "$stage/VERSIONS"
rm -rf "$prefix"
mv "$stage" "$prefix"
touch "$prefix/.complete"
echo "$prefix"
