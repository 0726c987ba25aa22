#!/usr/bin/env bash
# Patcher benchmarks against reference tools timed in the same run on the same data.
# Needs: nginx, bzip2, bsdiff, hyperfine, GNU time (tools/setup.sh), a build with bench/.
# Usage: bench/patcher_bench.sh <build-dir> [small|full]
#   small (default): sizes that fit a shared CI disk; full: the sizes of the goals
#   (2,000 files of 4-64 KiB + 2 x 1 GiB, 256 MiB, 64 MiB, 1 GiB, a 1 GiB patch).
#   GOALS="4 7" runs only the goals listed (default: all).
set -euo pipefail
. "$(dirname "$0")/../tools/lib.sh"
BUILD=$(realpath "$1"); SIZE=${2:-small}
RUN=$BUILD/bench/patch_run
W=$(mktemp -d /tmp/bmr-bench-XXXXXX); trap 'kill $NGINX_PID 2>/dev/null || true; rm -rf "$W"' EXIT
if [ "$SIZE" = full ]; then MANY=2000; BIG_MB=1024; ONE_MB=256; PATCH_MB=64; MEM_MB=1024;
else MANY=300; BIG_MB=64; ONE_MB=64; PATCH_MB=16; MEM_MB=128; fi
# Any size can be overridden from the environment (MANY_OVERRIDE=2000, BIG_MB_OVERRIDE=512 ...), and
# SKIP_MANY_FRESH=1 leaves out goal 2, whose per-file reference pipeline takes minutes;
# ONLY_HEADS=1 stops after goal 6, the HEAD phase.
MANY=${MANY_OVERRIDE:-$MANY}; BIG_MB=${BIG_MB_OVERRIDE:-$BIG_MB}; ONE_MB=${ONE_MB_OVERRIDE:-$ONE_MB}
PATCH_MB=${PATCH_MB_OVERRIDE:-$PATCH_MB}; MEM_MB=${MEM_MB_OVERRIDE:-$MEM_MB}
if [ "$SIZE" = full ]; then PATCH_MEM_MB=1024; else PATCH_MEM_MB=128; fi
PATCH_MEM_MB=${PATCH_MEM_MB_OVERRIDE:-$PATCH_MEM_MB}
GOALS=" ${GOALS:-1 2 3 4 5 6 7} "
want() { for g in "$@"; do [[ "$GOALS" == *" $g "* ]] && return 0; done; return 1; }

PORT=$(free_port); PORT2=$(free_port); TPORT=$(free_port); TPORT2=$(free_port)
mkdir -p "$W/www/m" "$W/www/api" "$W/www/content" "$W/ngx"
# A throwaway CA and certificate for 127.0.0.1; patch_run trusts it through its ca-bundle argument.
make_cert "$BUILD" "$W/ngx" IP:127.0.0.1
CA=$W/ngx/ca.pem
nginx_conf "$W/ngx" "$W/www" "127.0.0.1:$PORT 127.0.0.1:$PORT2" "127.0.0.1:$TPORT 127.0.0.1:$TPORT2"
start_nginx "$W/ngx"; NGINX_PID=$nginx_pid
URL=http://127.0.0.1:$PORT; URL2=http://127.0.0.1:$PORT2
TURL=https://127.0.0.1:$TPORT; TURL2=https://127.0.0.1:$TPORT2
until curl -s -o /dev/null "$URL/" && curl -s --cacert "$CA" -o /dev/null "$TURL/"; do kill -0 "$NGINX_PID" || exit 1; sleep 0.05; done
# Two mirrors on two ports, so each has connections of its own; the same list serves plain and TLS runs.
mirrors() { echo "[\"$1/m/\", \"$2/m/\"]" > "$W/www/api/mirrors"; }
mirrors "$URL" "$URL2"

# manifest <name>...: every listed file of $W/src gets its bzip2 copy and an entry.
manifest() {
  python3 - "$W" "$@" <<'PY'
import hashlib, json, sys, os
w = sys.argv[1]; m = {}
for name in sys.argv[2:]:
    h = hashlib.sha1(open(os.path.join(w, 'src', name), 'rb').read()).hexdigest()
    m[name] = {"only": ["linux"], "hash": h, "dl": name + ".bz2", "compHash": "x", "patches": {}}
json.dump(m, open(os.path.join(w, 'www/content/patchmanifest.txt'), 'w'))
PY
}
compress_all() { (cd "$W/src" && find . -type f | while read -r f; do mkdir -p "$W/www/m/$(dirname "$f")"; bzip2 -c "$f" > "$W/www/m/$f.bz2"; done); }
# hf <name> [--prepare <cmd>] <ours> <reference>: the two commands take turns, one hyperfine
# run each, so that load drifting during the benchmark weighs on both alike.
hf() {
  local name=$1 prep=(); shift
  if [ "$1" = --prepare ]; then prep=(--prepare "$2"); shift 2; fi
  for i in $(seq "${RUNS:-5}"); do
    for k in 1 2; do
      hyperfine --style none --runs 1 "${prep[@]}" --export-json "$W/$name.$i.$k.json" "${!k}" >/dev/null
    done
  done
  python3 - "$W" "$name" "${RUNS:-5}" <<'PY'
import json, sys, statistics
w, name, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
t = [[json.load(open(f"{w}/{name}.{i}.{k}.json"))["results"][0]["times"][0] for i in range(1, runs + 1)] for k in (1, 2)]
med = [statistics.median(x) for x in t]
print(f"{name}: ours median {med[0]:.3f}s [{min(t[0]):.3f}-{max(t[0]):.3f}], "
      f"reference median {med[1]:.3f}s [{min(t[1]):.3f}-{max(t[1]):.3f}], ratio {med[0]/med[1]:.2f} ({runs} runs each)")
PY
}

mkdir -p "$W/src"
if want 1 2 6; then
# 2. Fresh install of many small files vs curl | bzip2 -dc | tee | sha1sum per file.
python3 - "$W/src" "$MANY" <<'PY'
import os, random, sys
d, n = sys.argv[1], int(sys.argv[2]); random.seed(1)
for i in range(n):
    os.makedirs(f"{d}/d{i%20}", exist_ok=True)
    open(f"{d}/d{i%20}/f{i}", "wb").write(os.urandom(random.randint(4096, 65536) // 2) * 2)
PY
compress_all; manifest $(cd "$W/src" && find . -type f | sed 's|^\./||')
(cd "$W/src" && find . -type f | sed 's|^\./||') > "$W/list"
[ -n "${SKIP_MANY_FRESH:-}" ] || ! want 2 || hf many_fresh --prepare "rm -rf $W/inst $W/ref; mkdir -p $W/inst $W/ref" \
  "$RUN $URL $W/inst" \
  "while read -r f; do mkdir -p $W/ref/\$(dirname \$f); curl -s $URL/m/\$f.bz2 | bzip2 -dc | tee $W/ref/\$f | sha1sum >/dev/null; done < $W/list"

# 6. The HEAD phase over HTTPS (2 mirrors), every file current: patch_run prints it as "construction".
# HEADS_REFERENCE=<another patch_run> (an earlier build, say) takes turns with ours, run by run.
rm -rf "$W/inst"; cp -r "$W/src" "$W/inst"; mirrors "$TURL" "$TURL2"
heads() { "$1" "$TURL" "$W/inst" "$CA" 2>&1 | sed -n 's/^construction (HEADs) \([0-9.]*\) s.*/\1/p'; }
want 6 && : > "$W/heads.txt" && : > "$W/heads_ref.txt"
want 6 && for i in 1 2 3 4 5 6 7; do
  heads "$RUN" >> "$W/heads.txt"
  if [ -n "${HEADS_REFERENCE:-}" ]; then heads "$HEADS_REFERENCE" >> "$W/heads_ref.txt"; fi
done
want 6 && python3 - "$W/heads.txt" "$MANY" "$W/heads_ref.txt" <<'PY'
import statistics, sys
t = [float(x) for x in open(sys.argv[1])]
line = f"heads_https ({sys.argv[2]} files x 2 mirrors): median {statistics.median(t):.3f}s [{min(t):.3f}-{max(t):.3f}], goal < 1 s"
r = [float(x) for x in open(sys.argv[3])]
if r:
    line += f"; reference median {statistics.median(r):.3f}s [{min(r):.3f}-{max(r):.3f}], ratio {statistics.median(t)/statistics.median(r):.2f}"
print(line)
PY
[ -z "${ONLY_HEADS:-}" ] || exit 0

# 1. Every file current (many files + two big ones) vs sha1sum over the same files.
# Over HTTPS, as mirrors are. The big files are never downloaded here, only their size is
# asked, so their stand-in .bz2 (the size of the file) spares minutes of bzip2.
for i in 1 2; do head -c $((BIG_MB << 20)) /dev/urandom > "$W/src/big$i"; truncate -s $((BIG_MB << 20)) "$W/www/m/big$i.bz2"; done
manifest $(cd "$W/src" && find . -type f | sed 's|^\./||')
rm -rf "$W/inst"; cp -r "$W/src" "$W/inst"
! want 1 || hf all_current "$RUN $TURL $W/inst $CA" "cd $W/inst && find . -type f -print0 | xargs -0 sha1sum >/dev/null"
mirrors "$URL" "$URL2"
rm -rf "$W/src" "$W/inst" "$W/www/m" "$W/ref"; mkdir -p "$W/src" "$W/www/m"
fi

if want 3 5; then
# 3. One big file, fresh; 5. its peak memory.
head -c $((ONE_MB << 20)) /dev/urandom > "$W/src/one.bin"
compress_all; manifest one.bin
RUNS=3 hf one_fresh --prepare "sh -c 'rm -rf $W/inst; mkdir -p $W/inst; sync'" \
  "$RUN $URL $W/inst" "curl -s $URL/m/one.bin.bz2 | bzip2 -dc | tee $W/inst/one.bin | sha1sum >/dev/null"
rm -rf "$W/inst"; mkdir -p "$W/inst"
if [ "$MEM_MB" != "$ONE_MB" ]; then head -c $((MEM_MB << 20)) /dev/urandom > "$W/src/one.bin"; compress_all; manifest one.bin; fi
/usr/bin/time -v "$RUN" "$URL" "$W/inst" 2> "$W/time.txt" || true
echo "peak RSS during a ${MEM_MB} MiB fresh download: $(grep 'Maximum resident' "$W/time.txt" | awk '{print $NF}') KiB"
rm -rf "$W/src"/* "$W/www/m"/* "$W/inst"
fi

if want 4; then
# 4. One patch vs bspatch alone. Ours is the whole update: the patch's download and its
# bzip2 layer, the digests of the installed file, of the patch and of the new content, and
# the sync before the rename; the reference only applies the patch. The applier alone is
# timed too (apply_patch: positional reads, digest and write in one pass, no sync).
head -c $((PATCH_MB << 20)) /dev/urandom > "$W/old.bin"
python3 - "$W/old.bin" "$W/src/p.bin" <<'PY'
import sys, random
b = bytearray(open(sys.argv[1], 'rb').read()); random.seed(2)
for _ in range(2000):
    i = random.randrange(len(b)); b[i] = (b[i] + 1) % 256
open(sys.argv[2], 'wb').write(b)
PY
bsdiff "$W/old.bin" "$W/src/p.bin" "$W/raw.patch"; bzip2 -c "$W/raw.patch" > "$W/www/m/p.bin.patch"
compress_all; manifest p.bin
python3 - "$W" <<'PY'
import hashlib, json, sys
w = sys.argv[1]; m = json.load(open(f"{w}/www/content/patchmanifest.txt"))
m["p.bin"]["patches"][hashlib.sha1(open(f"{w}/old.bin", 'rb').read()).hexdigest()] = {
    "filename": "p.bin.patch", "compPatchHash": "x",
    "patchHash": hashlib.sha1(open(f"{w}/raw.patch", 'rb').read()).hexdigest()}
json.dump(m, open(f"{w}/www/content/patchmanifest.txt", 'w'))
PY
# The copy's own dirty pages would otherwise go to the disk in whichever side's fsync comes first.
hf one_patch --prepare "sh -c 'rm -rf $W/inst; mkdir -p $W/inst; cp $W/old.bin $W/inst/p.bin; sync'" \
  "$RUN $URL $W/inst" "bspatch $W/old.bin $W/out.bin $W/raw.patch"
/usr/bin/time -f "%e" -o "$W/apply.txt" "$BUILD/bench/apply_patch" "$W/old.bin" "$W/out.bin" "$W/raw.patch" >/dev/null
/usr/bin/time -f "%e" -o "$W/bspatch.txt" bspatch "$W/old.bin" "$W/out.bin" "$W/raw.patch"
echo "applier alone, one run each: ours $(cat "$W/apply.txt") s, bspatch $(cat "$W/bspatch.txt") s"
rm -rf "$W/src"/* "$W/www/m"/* "$W/inst" "$W/old.bin" "$W/out.bin" "$W/raw.patch"
fi

if want 7; then
# 7. Peak memory of a patch of a big file vs bspatch's. bsdiff cannot sort a file this size
# in reasonable memory, so the patch is put together here as bsdiff would for scattered
# byte changes: one control entry over the whole file, a diff block of zeros but for the
# changed bytes, an empty extra block. The full copy is a stand-in: a fall-back fails the run.
head -c $((PATCH_MEM_MB << 20)) /dev/urandom > "$W/old.bin"
python3 - "$W" <<'PY'
import bz2, hashlib, json, os, random, sys
w = sys.argv[1]; n = os.path.getsize(f"{w}/old.bin"); random.seed(3)
edits = sorted(random.randrange(n) for _ in range(2000)); k = 0
def offt(v): return (abs(v) | (1 << 63 if v < 0 else 0)).to_bytes(8, 'little')
oldsha, newsha, comp = hashlib.sha1(), hashlib.sha1(), bz2.BZ2Compressor(9)
diff = []
with open(f"{w}/old.bin", 'rb') as f:
    pos = 0
    while chunk := f.read(1 << 20):
        oldsha.update(chunk); d = bytearray(len(chunk)); new = bytearray(chunk)
        while k < len(edits) and edits[k] < pos + len(chunk):
            i = edits[k] - pos; d[i] = 1; new[i] = (new[i] + 1) % 256; k += 1
        newsha.update(new); diff.append(comp.compress(bytes(d))); pos += len(chunk)
diff.append(comp.flush()); diff = b''.join(diff)
ctrl = bz2.compress(offt(n) + offt(0) + offt(0)); extra = bz2.compress(b'')
raw = b'BSDIFF40' + offt(len(ctrl)) + offt(len(diff)) + offt(n) + ctrl + diff + extra
open(f"{w}/raw.patch", 'wb').write(raw); open(f"{w}/www/m/big.bin.patch", 'wb').write(bz2.compress(raw))
with open(f"{w}/www/m/big.bin.bz2", 'wb') as f: f.truncate(n)
json.dump({"big.bin": {"only": ["linux"], "hash": newsha.hexdigest(), "dl": "big.bin.bz2", "compHash": "x",
           "patches": {oldsha.hexdigest(): {"filename": "big.bin.patch", "compPatchHash": "x",
                                            "patchHash": hashlib.sha1(raw).hexdigest()}}}},
          open(f"{w}/www/content/patchmanifest.txt", 'w'))
PY
rm -rf "$W/inst"; mkdir -p "$W/inst"; cp "$W/old.bin" "$W/inst/big.bin"
/usr/bin/time -v "$RUN" "$URL" "$W/inst" 2> "$W/time.txt" || { cat "$W/time.txt"; exit 1; }
ours=$(grep 'Maximum resident' "$W/time.txt" | awk '{print $NF}')
/usr/bin/time -v bspatch "$W/old.bin" "$W/out.bin" "$W/raw.patch" 2> "$W/time.txt"
ref=$(grep 'Maximum resident' "$W/time.txt" | awk '{print $NF}')
# The old file is read with positional reads, not mapped: no mapping adds to the figure.
echo "peak RSS during a ${PATCH_MEM_MB} MiB patch: ours ${ours} KiB (goal < 65536), bspatch ${ref} KiB"
fi
