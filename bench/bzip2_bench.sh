#!/usr/bin/env bash
# The block-parallel bzip2 decoder alone against bzip2 and lbzip2 (Debian's block-parallel
# decoder), each decoding the same file and hashing its output, timed by turns in one run
# with the page cache warm; then the peak memory of each. Ours reads the file in 16 KiB
# pieces, as a download hands them over, and hashes with SHA-1 in the same pass; the
# references are `bzip2 -dc | sha1sum` and `lbzip2 -dc | sha1sum` (all processors).
# Then one core, block by block (bench/block_decode): our block decoder against libbz2, each
# block decoded on its own, and `lbzip2 -n1 -dc` on the whole file, all pinned to one
# processor (CPU=N, default the last) and timed by turns; output MB/s, medians and ratios;
# then callgrind's instructions per output byte of each on the file's first 16 MiB.
# Needs: bzip2, lbzip2, hyperfine, GNU time, valgrind (tools/setup.sh), a build with bench/.
# Usage: bench/bzip2_bench.sh <build-dir> [MiB]   (default 256; RUNS=5 rounds; BLOCK_ONLY=1
#        for the block-by-block part alone)
set -euo pipefail
BUILD=$(realpath "$1"); MB=${2:-256}; RUNS=${RUNS:-5}
OURS=$BUILD/bench/bzip2_decode
BLOCKS=$BUILD/bench/block_decode
W=$(mktemp -d /tmp/bmr-bz2bench-XXXXXX); trap 'rm -rf "$W"' EXIT

# Realistic content: the system's own programs, libraries, text and pictures, as one tar
# cut to the size asked; it compresses about 3:1, some parts far better, some hardly.
tar -cf - /usr/lib/x86_64-linux-gnu /usr/share 2>/dev/null | head -c $((MB << 20)) > "$W/content" || true
[ "$(stat -c %s "$W/content")" -eq $((MB << 20)) ] || { echo "not enough content for $MB MiB" >&2; exit 1; }
bzip2 -9 -c "$W/content" > "$W/content.bz2"
echo "content: $MB MiB, compressed $(( $(stat -c %s "$W/content.bz2") >> 20 )) MiB; $(nproc) processors"
if [ "${BLOCK_ONLY:-0}" != 1 ]; then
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
fi

# One core, block by block.
cpu=${CPU:-$(( $(nproc) - 1 ))}
pin="taskset -c $cpu"
"$BLOCKS" check "$W/content.bz2"
bytes=$(stat -c %s "$W/content")
for i in $(seq "$RUNS"); do
  $pin "$BLOCKS" ours "$W/content.bz2" | awk '{print $3}' >> "$W/b-ours"
  $pin "$BLOCKS" libbz2 "$W/content.bz2" | awk '{print $3}' >> "$W/b-libbz2"
  hyperfine --style none --runs 1 --export-json "$W/l.json" "$pin lbzip2 -n1 -dc $W/content.bz2 > /dev/null" >/dev/null
  python3 -c "import json,sys; print($bytes / json.load(open('$W/l.json'))['results'][0]['times'][0] / 1e6)" >> "$W/b-lbzip2"
  echo "block round $i: load $(cut -d' ' -f1-3 /proc/loadavg)"
done
python3 - "$W" "$RUNS" <<'PY'
import statistics, sys
w, runs = sys.argv[1], int(sys.argv[2])
rate = {n: [float(x) for x in open(f"{w}/b-{n}")] for n in ("ours", "libbz2", "lbzip2")}
med = {n: statistics.median(v) for n, v in rate.items()}
for n, v in rate.items():
    print(f"one core, {n}: median {med[n]:.1f} MB/s [{min(v):.1f}-{max(v):.1f}]")
print(f"one core: ours/libbz2 {med['ours']/med['libbz2']:.2f}x, ours/lbzip2 {med['ours']/med['lbzip2']:.2f}x "
      f"the speed (goal: 55 MB/s), {runs} runs each")
PY
head -c $((16 << 20)) "$W/content" | bzip2 -9 > "$W/small.bz2"
small=$((16 << 20))
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$W/cg.out" "$@" > /dev/null 2> "$W/cg.txt"
  grep -o 'Collected : [0-9]*' "$W/cg.txt" | grep -o '[0-9]*$'
}
# The block decoder's share: two rounds against none, so that finding the blocks and
# re-framing them for libbz2 does not count.
for n in ours libbz2; do
  one=$(instructions "$BLOCKS" "$n" "$W/small.bz2" 2)
  none=$(instructions "$BLOCKS" "$n" "$W/small.bz2" 0)
  echo "callgrind, $n: $(( (one - none) / (2 * small) )) instructions per output byte"
done
echo "callgrind, lbzip2 -n1: $(( $(instructions lbzip2 -n1 -dc "$W/small.bz2") / small )) instructions per output byte"
