#!/usr/bin/env bash
# The block-parallel bzip2 decoder alone against bzip2 and lbzip2 (Debian's block-parallel
# decoder), each decoding the same file and hashing its output, timed by turns in one run
# with the page cache warm; then the peak memory of each. Ours reads the file in 16 KiB
# pieces, as a download hands them over, and hashes with SHA-1 in the same pass; the
# references are `bzip2 -dc | sha1sum` and `lbzip2 -dc | sha1sum` (all processors).
# Needs: bzip2, lbzip2, hyperfine, GNU time (tools/setup.sh), a build with bench/.
# Usage: bench/bzip2_bench.sh <build-dir> [MiB]   (default 256; RUNS=5 rounds)
set -euo pipefail
BUILD=$(realpath "$1"); MB=${2:-256}; RUNS=${RUNS:-5}
OURS=$BUILD/bench/bzip2_decode
W=$(mktemp -d /tmp/bmr-bz2bench-XXXXXX); trap 'rm -rf "$W"' EXIT

# Realistic content: the system's own programs, libraries, text and pictures, as one tar
# cut to the size asked; it compresses about 3:1, some parts far better, some hardly.
tar -cf - /usr/lib/x86_64-linux-gnu /usr/share 2>/dev/null | head -c $((MB << 20)) > "$W/content" || true
[ "$(stat -c %s "$W/content")" -eq $((MB << 20)) ] || { echo "not enough content for $MB MiB" >&2; exit 1; }
bzip2 -9 -c "$W/content" > "$W/content.bz2"
echo "content: $MB MiB, compressed $(( $(stat -c %s "$W/content.bz2") >> 20 )) MiB; $(nproc) processors"
want=$(sha1sum < "$W/content" | cut -d' ' -f1)
for cmd in "$OURS $W/content.bz2" "bzip2 -dc $W/content.bz2 | sha1sum" "lbzip2 -dc $W/content.bz2 | sha1sum"; do
  got=$(sh -c "$cmd" | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "wrong digest from: $cmd" >&2; exit 1; }
done

names=(ours bzip2 lbzip2)
cmds=("$OURS $W/content.bz2" "bzip2 -dc $W/content.bz2 | sha1sum" "lbzip2 -dc $W/content.bz2 | sha1sum")
cat "$W/content.bz2" > /dev/null
for i in $(seq "$RUNS"); do
  for k in 0 1 2; do
    hyperfine --style none --runs 1 --export-json "$W/$k.$i.json" "${cmds[$k]}" >/dev/null
  done
  echo "round $i: load $(cut -d' ' -f1-3 /proc/loadavg)"
done
python3 - "$W" "$RUNS" "${names[@]}" <<'PY'
import json, statistics, sys
w, runs, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
t = [[json.load(open(f"{w}/{k}.{i}.json"))["results"][0]["times"][0] for i in range(1, runs + 1)] for k in range(3)]
med = [statistics.median(x) for x in t]
for k, n in enumerate(names):
    print(f"{n}: median {med[k]:.2f}s [{min(t[k]):.2f}-{max(t[k]):.2f}]")
print(f"ratio ours/bzip2 {med[0]/med[1]:.2f} (goal <= 0.6), ours/lbzip2 {med[0]/med[2]:.2f} (goal <= 1.1), {runs} runs each")
PY
for k in 0 2; do
  /usr/bin/time -v sh -c "${cmds[$k]}" 2> "$W/time.txt" >/dev/null
  echo "peak RSS ${names[$k]}: $(grep 'Maximum resident' "$W/time.txt" | awk '{print $NF}') KiB"
done
