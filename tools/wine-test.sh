#!/usr/bin/env bash
# Runs the Windows tests of a cross-build (ctest in BUILD_DIR, each program under Wine
# through tools/wine-run.sh; the list is tests/CMakeLists.txt's) against loopback servers
# on the Linux side: nginx over TLS with a certificate from a test CA, and a second
# nginx whose certificate comes from another CA. Wine shares the host's network.
#   tools/wine-test.sh BUILD_DIR [CTEST ARGUMENTS...]   e.g. -R windows_patcher_test
# The CAs come from blimmerton-test-ca of a Linux build: BLIMMERTON_LINUX_BUILD (default
# build-demo-service, configured and built there when missing).
# One Wine prefix per run (its first start takes a while), removed afterwards.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
. "$(dirname "$0")/wine-prefix.sh"
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d /tmp/blimmerton-wine.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # The servers are not this shell's children (started in a process substitution):
    # wait for them to go before their directories are removed.
    for pid in "${pids[@]}"; do
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    done
    WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT


# Two CAs, one for each nginx (tools/lib.sh: make_cert, RSA); the servers' certificates
# name localhost, which Schannel checks.
mkdir -p "$work/root"
make_cert "$linux_build" "$work/nginx-good" "" "Blimmerton Test CA"
make_cert "$linux_build" "$work/nginx-other" "" "Blimmerton Other Test CA"

start_server() {  # name -> "pid port" on stdout
    local dir=$work/nginx-$1 port
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        # The account host's answer to any login form: the exchange itself is under test.
        nginx_conf "$dir" "$work/root" "" "127.0.0.1:$port" "" 256 \
            "location = /api/login { default_type application/json; return 200 '{\"success\": \"true\", \"playcookie\": \"wine-cookie\"}'; }"
        start_nginx "$dir"
        for _ in $(seq 200); do
            if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
                echo "$nginx_pid $port"
                return 0
            fi
            kill -0 "$nginx_pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    done
    echo "nginx did not start: $(cat "$dir/error.log")" >&2
    return 1
}

# A BSDIFF40 patch made by Debian's bsdiff, for the patch path of the Windows table.
mkdir -p "$work/patch"
python3 - "$work/patch" <<'PY'
import random, sys
r = random.Random(12)
old = bytes(r.getrandbits(8) for _ in range(65536))
new = bytearray(old)
for i in range(0, len(new), 4096):
    new[i:i + 16] = b"patched content!"
new += b"and a tail"
open(sys.argv[1] + "/old.bin", "wb").write(old)
open(sys.argv[1] + "/new.bin", "wb").write(new)
PY
bsdiff "$work/patch/old.bin" "$work/patch/new.bin" "$work/patch/patch.bsdiff"

read -r good_pid good_port < <(start_server good)
pids+=("$good_pid")
read -r other_pid other_port < <(start_server other)
pids+=("$other_pid")

echo "-- creating the Wine prefix"
new_wine_prefix "$work/prefix"

export BMR_WIN_MIRROR=https://localhost:$good_port BMR_WIN_PORT=$good_port
export BMR_WIN_OTHER_CA_URL=https://localhost:$other_port
export BMR_WIN_CA; BMR_WIN_CA=$(winpath "$work/nginx-good/ca.pem")
export BMR_WIN_ROOT; BMR_WIN_ROOT=$(winpath "$work/root")
export BMR_WIN_PATCH_DIR; BMR_WIN_PATCH_DIR=$(winpath "$work/patch")

patch_exe=$(find "$build/app" -name blimmerton-patch.exe -type f | head -n1)
export BMR_WIN_PATCH_EXE; BMR_WIN_PATCH_EXE=$([ -z "$patch_exe" ] || winpath "$patch_exe")

failed=()
# A hang under Wine must end the leg, not stall CI.
(cd "$build" && ctest --output-on-failure --timeout 600 "$@") || failed+=(ctest)
# The headless command itself: its help, and a run whose mirror sources cannot be
# reached (the compiled-in .example hosts) ends with 2.
if [ -z "$patch_exe" ]; then
    echo "-- blimmerton-patch.exe not built" >&2
    failed+=(blimmerton-patch)
else
    echo "-- $patch_exe"
    status=0
    timeout 120 "$wine" "$patch_exe" --help >/dev/null || status=$?
    [ "$status" = 0 ] || { echo "blimmerton-patch.exe --help exited $status" >&2; failed+=(blimmerton-patch-help); }
    status=0
    mkdir -p "$work/patch-base"
    timeout 300 "$wine" "$patch_exe" --base "Z:$work/patch-base" >/dev/null 2>&1 || status=$?
    [ "$status" = 2 ] || { echo "blimmerton-patch.exe without mirrors exited $status, not 2" >&2; failed+=(blimmerton-patch-unreachable); }
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "Windows tests failed under Wine: ${failed[*]}" >&2
    exit 1
fi
