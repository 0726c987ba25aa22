#!/usr/bin/env bash
# Sets up the machine, builds everything with warnings as errors and runs the
# whole test suite; then the launcher cross-built for Windows, its zip and its
# installer, and their tests under Wine; then the core again under AddressSanitizer +
# UBSan and the threaded tests under ThreadSanitizer; then every fuzz target for a
# fixed seed and number of runs. BLIMMERTON_SKIP_WINDOWS=1, BLIMMERTON_SKIP_SANITIZERS=1 and
# BLIMMERTON_SKIP_FUZZ=1 skip passes.
# Right after the Linux pass the .deb is built, installed, tried and removed again
# (BLIMMERTON_SKIP_DEB=1 skips that).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

windows=0
[ "${BLIMMERTON_SKIP_WINDOWS:-0}" = 1 ] || windows=1
if [ "$windows" = 1 ]; then
    # Windows libraries from Debian's sources, and Qt for Windows (unpacked from the
    # shared archive when it lies beside the clone, else built): cached after the
    # first run, slow on a fresh machine, so they build while the Linux pass does.
    deps_log=$(mktemp) deps_out=$(mktemp) qt_out=$(mktemp)
    (bash tools/windows-deps.sh >"$deps_out" && bash tools/windows-qt.sh >"$qt_out") 2>"$deps_log" &
    deps_pid=$!
    # A failing Linux pass must not leave the library build running behind it.
    trap 'kill "$deps_pid" 2>/dev/null || true; rm -f "$deps_log" "$deps_out" "$qt_out"' EXIT
fi

jobs=$(nproc)
configure() {  # build-dir, extra cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DBLIMMERTON_WERROR=ON "$@" >/dev/null
}

echo "== build and test (RelWithDebInfo)"
configure build
ninja -C build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure --timeout 600)

if [ "${BLIMMERTON_SKIP_DEB:-0}" != 1 ]; then
    echo "== the .deb: packaged build, installed with apt-get, its blimmerton-patch run, removed"
    SUDO=
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    deb=$(BLIMMERTON_JOBS=$jobs bash tools/make-deb.sh build | tail -n1)
    # Debian's own checks of a package: any error fails the leg, warnings are shown.
    lintian --fail-on error --tag-display-limit 0 "$deb"
    # Installing the same version again would keep an earlier run's files.
    remove_deb() { $SUDO apt-get purge -y -qq blimmerton-launcher >/dev/null; }
    ! dpkg-query -W blimmerton-launcher >/dev/null 2>&1 || remove_deb
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
    deb_home=$(mktemp -d)
    status=0
    bash tools/check-installed-deb.sh "$deb_home" || status=$?
    rm -rf "$deb_home"
    remove_deb
    [ "$status" -eq 0 ]
    ! dpkg-query -W -f='${Status}' blimmerton-launcher 2>/dev/null | grep -q installed
    [ ! -e /usr/lib/games/blimmerton-launcher ] && [ ! -e /usr/games/blimmerton-patch ]
fi

if [ "$windows" = 1 ]; then
    echo "== Windows: launcher and tests cross-built with mingw-w64, packaged, run under Wine"
    if ! wait "$deps_pid"; then
        cat "$deps_log" >&2
        exit 1
    fi
    deps=$(tail -n1 "$deps_out")
    qt=$(tail -n1 "$qt_out")
    # The cache keeps the library paths it found; new libraries need them found again.
    if ! grep -qx "BLIMMERTON_WINDOWS_DEPS:PATH=$deps" build-windows/CMakeCache.txt 2>/dev/null ||
        ! grep -qx "BLIMMERTON_WINDOWS_QT:PATH=$qt" build-windows/CMakeCache.txt 2>/dev/null; then
        rm -f build-windows/CMakeCache.txt
    fi
    configure build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBLIMMERTON_WINDOWS_DEPS="$deps" \
        -DBLIMMERTON_WINDOWS_QT="$qt" -DBLIMMERTON_PACKAGED=ON
    ninja -C build-windows -j"$jobs" all windows-zip windows-installer
    BLIMMERTON_LINUX_BUILD=build bash tools/wine-test.sh build-windows
    bash tools/wine-installer-test.sh build-windows
    BLIMMERTON_LINUX_BUILD=build BLIMMERTON_JOBS=$jobs bash tools/run-demo-windows.sh --test
fi

if [ "${BLIMMERTON_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== core under AddressSanitizer + UndefinedBehaviorSanitizer"
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DBLIMMERTON_BUILD_GUI=OFF -DBLIMMERTON_SANITIZE=address,undefined
    ninja -C build-asan -j"$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest -j"$jobs" --output-on-failure --timeout 600 -LE no_sanitizer)

    echo "== threaded tests under ThreadSanitizer"
    configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DBLIMMERTON_BUILD_GUI=OFF -DBLIMMERTON_SANITIZE=thread
    # The threaded tests are those labelled `threads` (tests/CMakeLists.txt: threaded_test).
    ninja -C build-tsan -j"$jobs" threaded_tests
    # Newer kernels randomise more address bits than this ThreadSanitizer expects.
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R \
        ctest -j"$jobs" --output-on-failure --timeout 600 -L threads)
fi

if [ "${BLIMMERTON_SKIP_FUZZ:-0}" != 1 ]; then
    echo "== fuzz targets on their committed corpus (libFuzzer, AddressSanitizer + UBSan)"
    bash fuzz/run.sh
fi
