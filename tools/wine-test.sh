#!/usr/bin/env bash
# Runs the Windows tests of a cross-build (ctest in BUILD_DIR, each program under Wine
# through tools/wine-run.sh; the list is tests/CMakeLists.txt's) against loopback servers
# on the Linux side: nginx over TLS with a certificate from a test CA, and a second
# nginx whose certificate comes from another CA. Wine shares the host's network.
#   tools/wine-test.sh BUILD_DIR [CTEST ARGUMENTS...]   e.g. -R windows_patcher_test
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


# Two CAs; the servers' certificates name localhost, which Schannel checks.
# RSA keys, not ECDSA: Wine's crypt32 joins an ECDSA signature's r and s without padding
# them to the curve's size, so the one signature in 128 with a shorter r or s fails the
# chain ("CertGetCertificateChain error mask 0x8"), and one run in 64 failed every TLS test.
# An RSA signature is always as long as the key.
mkdir -p "$work/tls" "$work/root"
(
    cd "$work/tls"
    for ca in ca other; do
        openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem \
            -days 2 -subj "/CN=Blimmerton Test $ca" 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -keyout $ca-server.key \
            -out $ca-server.csr -subj "/CN=localhost" 2>/dev/null
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
        openssl x509 -req -in $ca-server.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial \
            -out $ca-server.pem -days 2 -extfile ext.cnf 2>/dev/null
    done
)

start_nginx() {  # name ca -> port on stdout
    local name=$1 ca=$2 dir=$work/nginx-$1 port
    mkdir -p "$dir"
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
user root;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/tls/$ca-server.pem;
    ssl_certificate_key $work/tls/$ca-server.key;
    root $work/root;
    # The account host's answer to any login form: the exchange itself is under test.
    location = /api/login {
      default_type application/json;
      return 200 '{"success": "true", "playcookie": "wine-cookie"}';
    }
  }
}
CONF
        nginx -p "$dir/" -e "$dir/error.log" -c "$dir/nginx.conf" &
        local pid=$!
        for _ in $(seq 200); do
            if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
                echo "$pid $port"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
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

read -r good_pid good_port < <(start_nginx good ca)
pids+=("$good_pid")
read -r other_pid other_port < <(start_nginx other other)
pids+=("$other_pid")

echo "-- creating the Wine prefix"
new_wine_prefix "$work/prefix"

export BMR_WIN_MIRROR=https://localhost:$good_port BMR_WIN_PORT=$good_port
export BMR_WIN_OTHER_CA_URL=https://localhost:$other_port
export BMR_WIN_CA; BMR_WIN_CA=$(winpath "$work/tls/ca.pem")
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
