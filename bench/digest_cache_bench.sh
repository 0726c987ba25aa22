#!/usr/bin/env bash
# A start with nothing to update: the whole patch run with the digest cache warm, against
# the same run ignoring the cache (BLIMMERTON_VERIFY=1, every file hashed, as before the
# cache existed), and the first run that builds the cache. Every file is current; the page
# cache is dropped before each run, as after a reboot. Needs root (drop_caches), nginx,
# a build with bench/ (patch_run; the certificate tool is built there too).
# Usage: bench/digest_cache_bench.sh <build-dir>
# Sizes (2,000 files of 4-64 KiB + 2 x 1 GiB) can be changed with MANY=..., BIG_MB=...
set -euo pipefail
. "$(dirname "$0")/../tools/lib.sh"
BUILD=$(realpath "$1"); RUN=$BUILD/bench/patch_run
MANY=${MANY:-2000}; BIG_MB=${BIG_MB:-1024}; RUNS=${RUNS:-5}
W=$(mktemp -d /var/tmp/bmr-digest-bench-XXXXXX); trap 'kill $NGINX_PID 2>/dev/null || true; rm -rf "$W"' EXIT

P1=$(free_port); P2=$(free_port)
mkdir -p "$W/www/m" "$W/www/api" "$W/www/content" "$W/ngx" "$W/inst"
make_cert "$BUILD" "$W/ngx" IP:127.0.0.1
nginx_conf "$W/ngx" "$W/www" "" "127.0.0.1:$P1 127.0.0.1:$P2"
start_nginx "$W/ngx"; NGINX_PID=$nginx_pid
URL=https://127.0.0.1:$P1; CA=$W/ngx/ca.pem
until curl -s --cacert "$CA" -o /dev/null "$URL/"; do kill -0 "$NGINX_PID" || exit 1; sleep 0.05; done
# Two mirrors on two ports, so each has connections of its own.
echo "[\"$URL/m/\", \"https://127.0.0.1:$P2/m/\"]" > "$W/www/api/mirrors"

# The installation, and on the mirrors a file of the right size for each (only asked for its size).
python3 - "$W" "$MANY" "$BIG_MB" <<'PY'
import hashlib, json, os, random, sys
w, many, big_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]); random.seed(1); m = {}
def put(name, data_iter):
    path = os.path.join(w, 'inst', name); os.makedirs(os.path.dirname(path), exist_ok=True)
    h = hashlib.sha1(); size = 0
    with open(path, 'wb') as f:
        for chunk in data_iter:
            f.write(chunk); h.update(chunk); size += len(chunk)
    mirror = os.path.join(w, 'www/m', name + '.bz2'); os.makedirs(os.path.dirname(mirror), exist_ok=True)
    with open(mirror, 'wb') as f:
        f.truncate(size)
    m[name] = {"only": ["linux"], "hash": h.hexdigest(), "dl": name + ".bz2", "compHash": "x", "patches": {}}
for i in range(many):
    put(f"d{i % 20}/f{i}", [os.urandom(random.randint(4096, 65536))])
for i in (1, 2):
    put(f"big{i}", (os.urandom(1 << 20) for _ in range(big_mb)))
json.dump(m, open(os.path.join(w, 'www/content/patchmanifest.txt'), 'w'))
PY
sync
# measure <label> [env...]: one run after dropping the page cache; appends
# "<label> <whole wall seconds> <construction seconds> <run seconds>" to $W/times.
measure() {
  local label=$1; shift
  sync; echo 3 > /proc/sys/vm/drop_caches
  local t0 t1; t0=$(date +%s.%N)
  env "$@" "$RUN" "$URL" "$W/inst" "$CA" 2> "$W/err" || { cat "$W/err"; exit 1; }
  t1=$(date +%s.%N)
  echo "$label $(python3 -c "print($t1 - $t0)") $(sed -n 's/^construction (HEADs) \([0-9.]*\) s, run \([0-9.]*\) s.*/\1 \2/p' "$W/err")" >> "$W/times"
}
# Alternating rounds, so that load drifting during the benchmark weighs on all alike.
for i in $(seq "$RUNS"); do
  rm -f "$W/inst/.digests"; measure first
  measure warm
  measure verify BLIMMERTON_VERIFY=1
done
python3 - "$W/times" "$RUNS" "$MANY" "$BIG_MB" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
runs = int(sys.argv[2])
print(f"{sys.argv[3]} files + 2 x {sys.argv[4]} MiB, 2 HTTPS mirrors, page cache dropped before each run, {runs} runs each")
print("  (whole = process wall time; heads = construction with its HEAD requests; run = Patcher::run)")
med = {}
for key, label in (("warm", "warm cache"), ("verify", "cache ignored (BLIMMERTON_VERIFY=1)"), ("first", "first run (cache built)")):
    cols = list(zip(*[[float(x) for x in r[1:]] for r in rows if r[0] == key]))
    med[key] = [statistics.median(c) for c in cols]
    print(f"  {label}: whole {med[key][0]:.3f}s [{min(cols[0]):.3f}-{max(cols[0]):.3f}], "
          f"heads {med[key][1]:.3f}s, run {med[key][2]:.3f}s [{min(cols[2]):.3f}-{max(cols[2]):.3f}]")
print(f"  ratio warm / ignored, whole: {med['warm'][0] / med['verify'][0]:.3f}; "
      f"run phase: {med['warm'][2] / med['verify'][2]:.4f} (goals: <= 0.2, warm whole <= 1 s)")
PY
