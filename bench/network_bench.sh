#!/usr/bin/env bash
# A player's start over a real network: two HTTPS mirrors (nginx) behind a link with a
# chosen round trip and rate, timed by turns against curl references in the same run.
# The link: three network namespaces made here (client, server, and the link's own, in
# which vde_switch and wirefilter delay both directions and cap the rate); every address
# lives only inside them, and everything is removed at the end. Needs root, nginx,
# vde_switch and wirefilter (tools/setup.sh), curl, bzip2 and lbzip2.
# Usage: bench/network_bench.sh <build-dir> [rtt-ms ...]      (default: 10 30 80)
#   CASES="M1 M2 M3" (default all), RUNS=3, M1_FILES=2000, M2_FILES=300, M3_MB=256,
#   M3_RTTS="30" (the round trips M3 runs at; default all given), RATE=12500000 bytes/s,
#   REFERENCE_RUN=<an earlier patch_run> adds that build's M1/M2 times beside ours.
#   HOLD=<seconds> pauses after the rig check (the rig stays up for a look by hand).
# M1: every file current, second run (digest cache warm): ours against
#     curl --parallel --parallel-max 16 doing the same HEADs.
# M2: a fresh install of small files: ours against curl --parallel-max 16 + bzip2 -dc each.
# M3: one large full copy: ours against curl of the same bytes (the link's rate).
# Ours runs pinned to two cores (taskset -c 0,1) and unpinned; the references unpinned.
set -euo pipefail
. "$(dirname "$0")/../tools/lib.sh"
BUILD=$(realpath "$1"); shift
RTTS=${*:-10 30 80}
RUN=$BUILD/bench/patch_run
CASES=" ${CASES:-M1 M2 M3} "; RUNS=${RUNS:-3}; RATE=${RATE:-12500000}
M1_FILES=${M1_FILES:-2000}; M2_FILES=${M2_FILES:-300}; M3_MB=${M3_MB:-256}; M3_RTTS=" ${M3_RTTS:-$RTTS} "
REFERENCE_RUN=${REFERENCE_RUN:-}
want() { [[ "$CASES" == *" $1 "* ]]; }

W=$(mktemp -d /tmp/bmr-netbench-XXXXXX)
ID=$$; C=bmrc$ID; S=bmrs$ID; L=bmrl$ID
SRV=10.77.0.2; CLI=10.77.0.1
cleanup() {
  set +e
  remove_delayed_link $L $S $C
  [ -z "${KEEP_LOG:-}" ] || cp "$W/runs.log" "$KEEP_LOG" 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
inC() { ip netns exec $C "$@"; }
inS() { ip netns exec $S "$@"; }

make_delayed_link $C $S $L
# Two hosts on one link: static neighbours, so that no ARP waits inside a timing.
MAC_C=$(inC cat /sys/class/net/c0/address); MAC_S=$(inS cat /sys/class/net/s0/address)
inC ip neigh replace $SRV lladdr "$MAC_S" dev c0 nud permanent
inS ip neigh replace $CLI lladdr "$MAC_C" dev s0 nud permanent

# link <rtt-ms>: a new switch and filter; each direction waits half the round trip.
link() {
  delay_link $L "$W" "$1" "$RATE"
  until inC curl -s -m 1 -o /dev/null "http://$SRV:8080/"; do sleep 0.1; done
}

mkdir -p "$W/www/m" "$W/www/api" "$W/www/content" "$W/ngx"
make_cert "$BUILD" "$W/ngx" "IP:$SRV"
CA=$W/ngx/ca.pem
nginx_conf "$W/ngx" "$W/www" "$SRV:8080" "$SRV:8443 $SRV:8444"
inS setsid -f nginx -p "$W/ngx/" -e "$W/ngx/error.log" -c "$W/ngx/nginx.conf" </dev/null >/dev/null 2>&1
BASE=https://$SRV:8443
echo "[\"$BASE/m/\", \"https://$SRV:8444/m/\"]" > "$W/www/api/mirrors"
head -c $((32 << 20)) /dev/urandom > "$W/www/rate.bin"

# The rig's own figures: the round trip (a TCP connect) and the rate (32 MiB by curl).
verify() {
  local rtt rate
  rtt=$(for i in 1 2 3 4 5; do inC curl -s -o /dev/null -w '%{time_connect}\n' "http://$SRV:8080/"; done | sort -n | head -n1)
  rate=$(inC curl -s -o /dev/null -w '%{speed_download}' "http://$SRV:8080/rate.bin")
  python3 -c "print(f'rig: round trip {float($rtt)*1000:.1f} ms (TCP connect, best of 5), rate {float($rate)*8/1e6:.1f} Mbit/s (32 MiB)')"
}

# small <dir> <count>: files of 4-64 KiB in 20 directories, their bzip2 copies and a manifest.
small() {
  python3 - "$W" "$1" "$2" <<'PY'
import bz2, hashlib, json, os, random, sys
w, d, n = sys.argv[1], sys.argv[2], int(sys.argv[3]); random.seed(1); m = {}
for i in range(n):
    name = f"d{i % 20}/f{i}"
    data = os.urandom(random.randint(4096, 65536) // 2) * 2
    os.makedirs(os.path.join(w, d, f"d{i % 20}"), exist_ok=True)
    os.makedirs(os.path.join(w, "www/m", f"d{i % 20}"), exist_ok=True)
    open(os.path.join(w, d, name), "wb").write(data)
    open(os.path.join(w, "www/m", name + ".bz2"), "wb").write(bz2.compress(data, 9))
    m[name] = {"only": ["linux"], "hash": hashlib.sha1(data).hexdigest(), "dl": name + ".bz2", "compHash": "x", "patches": {}}
json.dump(m, open(os.path.join(w, "www/content/patchmanifest.txt"), "w"))
open(os.path.join(w, d + ".list"), "w").write("".join(k + "\n" for k in m))
PY
}

# t <cmd...>: wall seconds of one run (its output to a log); a failure stops the benchmark.
t() {
  local s e
  s=$(date +%s.%N)
  if ! "$@" >>"$W/runs.log" 2>&1; then echo "failed: $*" >&2; tail -n 5 "$W/runs.log" >&2; exit 1; fi
  e=$(date +%s.%N)
  python3 -c "print($e - $s)"
}
report() {  # report <label> <file of "kind seconds" lines>
  python3 - "$@" <<'PY'
import collections, statistics, sys
label, path = sys.argv[1], sys.argv[2]; t = collections.defaultdict(list)
for line in open(path):
    k, v = line.split(); t[k].append(float(v))
ref = statistics.median(t["reference"])
out = [f"{label}: reference median {ref:.2f}s [{min(t['reference']):.2f}-{max(t['reference']):.2f}]"]
for k in ("pinned", "unpinned", "earlier-pinned", "earlier-unpinned"):
    if t[k]:
        m = statistics.median(t[k])
        out.append(f"{k} {m:.2f}s [{min(t[k]):.2f}-{max(t[k]):.2f}] = {m / ref:.2f}x")
print("; ".join(out) + f" ({len(t['reference'])} runs each)")
PY
}
ours() {  # ours <patch_run> <install>: pinned and unpinned
  echo "pinned $(t inC taskset -c 0,1 "$1" "$BASE" "$2" "$CA")"
  echo "unpinned $(t inC "$1" "$BASE" "$2" "$CA")"
}

for rtt in $RTTS; do
  link "$rtt"
  echo "== round trip $rtt ms =="
  verify
  [ -z "${HOLD:-}" ] || { echo "holding: client namespace $C, W=$W"; sleep "$HOLD"; }

  if want M1; then
    rm -rf "$W/www/m"/* "$W/m1" "$W/www/m1"; small m1 "$M1_FILES"
    # The same HEADs as ours: every file from both mirrors.
    while read -r f; do
      for port in 8443 8444; do printf 'url = "https://%s:%s/m/%s.bz2"\noutput = "/dev/null"\n' $SRV $port "$f"; done
    done < "$W/m1.list" > "$W/m1.curl"
    inC "$RUN" "$BASE" "$W/m1" "$CA" >>"$W/runs.log" 2>&1  # first run: the digest cache
    [ -z "$REFERENCE_RUN" ] || inC "$REFERENCE_RUN" "$BASE" "$W/m1" "$CA" >>"$W/runs.log" 2>&1
    : > "$W/m1.times"
    for i in $(seq "$RUNS"); do
      ours "$RUN" "$W/m1" >> "$W/m1.times"
      if [ -n "$REFERENCE_RUN" ]; then ours "$REFERENCE_RUN" "$W/m1" | sed 's/^/earlier-/' >> "$W/m1.times"; fi
      echo "reference $(t inC curl -s -I --parallel --parallel-max 16 --cacert "$CA" -K "$W/m1.curl")" >> "$W/m1.times"
    done
    report "M1 $M1_FILES files current, 2 mirrors, ${rtt} ms" "$W/m1.times"
  fi

  if want M2; then
    rm -rf "$W/www/m"/* "$W/m2"; small m2 "$M2_FILES"
    while read -r f; do printf 'url = "https://%s:8443/m/%s.bz2"\noutput = "%s/ref/%s.bz2"\n' $SRV "$f" "$W" "$f"; done \
      < "$W/m2.list" > "$W/m2.curl"
    cat > "$W/m2.ref.sh" <<REF
set -e
rm -rf "$W/ref"; mkdir -p "$W/ref"; (cd "$W/ref" && for i in \$(seq 0 19); do mkdir -p d\$i; done)
curl -s --parallel --parallel-max 16 --cacert "$CA" -K "$W/m2.curl"
while read -r f; do bzip2 -dc "$W/ref/\$f.bz2" > "$W/ref/\$f"; done < "$W/m2.list"
REF
    : > "$W/m2.times"
    for i in $(seq "$RUNS"); do
      for mode in pinned unpinned; do
        rm -rf "$W/inst"; mkdir -p "$W/inst"; sync
        if [ $mode = pinned ]; then echo "pinned $(t inC taskset -c 0,1 "$RUN" "$BASE" "$W/inst" "$CA")"
        else echo "unpinned $(t inC "$RUN" "$BASE" "$W/inst" "$CA")"; fi >> "$W/m2.times"
        if [ -n "$REFERENCE_RUN" ]; then
          rm -rf "$W/inst"; mkdir -p "$W/inst"; sync
          if [ $mode = pinned ]; then echo "earlier-pinned $(t inC taskset -c 0,1 "$REFERENCE_RUN" "$BASE" "$W/inst" "$CA")"
          else echo "earlier-unpinned $(t inC "$REFERENCE_RUN" "$BASE" "$W/inst" "$CA")"; fi >> "$W/m2.times"
        fi
      done
      sync
      echo "reference $(t inC sh "$W/m2.ref.sh")" >> "$W/m2.times"
    done
    report "M2 $M2_FILES small files fresh, ${rtt} ms" "$W/m2.times"
  fi

  if want M3 && [[ "$M3_RTTS" == *" $rtt "* ]]; then
    rm -rf "$W/www/m"/*
    if [ ! -f "$W/one.bin" ]; then head -c $((M3_MB << 20)) /dev/urandom > "$W/one.bin"; lbzip2 -c "$W/one.bin" > "$W/one.bin.bz2"; fi
    cp "$W/one.bin.bz2" "$W/www/m/one.bin.bz2"
    python3 - "$W" <<'PY'
import hashlib, json, sys
w = sys.argv[1]; h = hashlib.sha1()
with open(f"{w}/one.bin", "rb") as f:
    while b := f.read(1 << 20): h.update(b)
json.dump({"one.bin": {"only": ["linux"], "hash": h.hexdigest(), "dl": "one.bin.bz2", "compHash": "x", "patches": {}}},
          open(f"{w}/www/content/patchmanifest.txt", "w"))
PY
    : > "$W/m3.times"
    for i in $(seq "${M3_RUNS:-2}"); do
      for mode in pinned unpinned; do
        rm -rf "$W/inst"; mkdir -p "$W/inst"; sync
        if [ $mode = pinned ]; then echo "pinned $(t inC taskset -c 0,1 "$RUN" "$BASE" "$W/inst" "$CA")"
        else echo "unpinned $(t inC "$RUN" "$BASE" "$W/inst" "$CA")"; fi >> "$W/m3.times"
      done
      echo "reference $(t inC curl -s -o /dev/null --cacert "$CA" "$BASE/m/one.bin.bz2")" >> "$W/m3.times"
    done
    report "M3 one ${M3_MB} MiB file ($(stat -c %s "$W/one.bin.bz2") bytes bzip2), ${rtt} ms; reference = curl of the bytes alone, so 1/ratio is the share of the link's rate" "$W/m3.times"
  fi
done
