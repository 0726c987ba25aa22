#!/usr/bin/env bash
# The bzip2 reader alone against bzip2 and lbzip2 (Debian's block-parallel decoder), each
# decoding the same file and hashing its output, timed by turns in one run with the page
# cache warm; ours reads the file in 16 KiB pieces, as a download hands them over, and
# hashes with SHA-1 in the same pass; the references are `bzip2 -dc | sha1sum` and
# `lbzip2 -n N -dc | sha1sum`.
#  1. all processors: ours against bzip2 and lbzip2, then the peak memory of each;
#  2. scaling: ours on 1, 2, 4, 8 and all threads against lbzip2 -n with as many, each
#     pinned to that many processors (taskset), with the peak memory of each;
#  3. the crafted streams of the tests (100,000 tiny blocks; blocks whose tables spell
#     either magic five times), ours on all threads against ours on none (libbz2 decoding
#     the stream sequentially), goal <= 2x.
#  4. one core, block by block (bench/block_decode): our block decoder against libbz2, each
#     block decoded on its own, and `lbzip2 -n1 -dc` on the whole file, all pinned to one
#     processor (CPU=N, default the last) and timed by turns, in MB/s of output; then
#     callgrind's instructions per output byte of each on the content's first 16 MiB.
# Needs: bzip2, lbzip2, hyperfine, GNU time, taskset, valgrind (tools/setup.sh), a build with
# bench/ and the tests.
# Usage: bench/bzip2_bench.sh <build-dir> [MiB]   (default 256; RUNS=5 rounds; SECTIONS="1 2 3 4")
set -euo pipefail
BUILD=$(realpath "$1"); MB=${2:-256}; RUNS=${RUNS:-5}; SECTIONS=${SECTIONS:-1 2 3 4}
OURS=$BUILD/bench/bzip2_decode
CRAFT=$BUILD/tests/bzip2/bzip2_crafted_streams
BLOCKS=$BUILD/bench/block_decode
W=$(mktemp -d /tmp/bmr-bz2bench-XXXXXX); trap 'rm -rf "$W"' EXIT
ALL=$(nproc)

# Times each command by turns, RUNS rounds; prints the medians and the first's time as a
# ratio of each other's. Arguments: label goal name cmd [name cmd]...
by_turns() {
  local label=$1 goal=$2; shift 2
  local names=() cmds=() k i
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  for i in $(seq "$RUNS"); do
    for k in "${!cmds[@]}"; do
      hyperfine --style none --runs 1 --export-json "$W/t.$k.$i.json" "${cmds[$k]}" >/dev/null
    done
  done
  python3 - "$W" "$RUNS" "$label" "$goal" "${names[@]}" <<'PY'
import json, statistics, sys
w, runs, label, goal, names = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
t = [[json.load(open(f"{w}/t.{k}.{i}.json"))["results"][0]["times"][0] for i in range(1, runs + 1)] for k in range(len(names))]
med = [statistics.median(x) for x in t]
parts = [f"{names[0]} {med[0]:.3f}s [{min(t[0]):.3f}-{max(t[0]):.3f}]"]
parts += [f"{n} {m:.3f}s (ratio {med[0] / m:.2f})" for n, m in zip(names[1:], med[1:])]
print(f"{label}: " + ", ".join(parts) + (f"; goal {goal}" if goal != "-" else "") + f"; {runs} runs, load {open('/proc/loadavg').read().split()[0]}")
PY
}

rss() { /usr/bin/time -v sh -c "$1" 2> "$W/time.txt" >/dev/null; grep 'Maximum resident' "$W/time.txt" | awk '{print $NF}'; }

if [[ " $SECTIONS " == *" 1 "* || " $SECTIONS " == *" 2 "* || " $SECTIONS " == *" 4 "* ]]; then
  # Realistic content: the system's own programs, libraries, text and pictures, as one tar
  # cut to the size asked; it compresses about 3:1, some parts far better, some hardly.
  tar -cf - /usr/lib/x86_64-linux-gnu /usr/share 2>/dev/null | head -c $((MB << 20)) > "$W/content" || true
  [ "$(stat -c %s "$W/content")" -eq $((MB << 20)) ] || { echo "not enough content for $MB MiB" >&2; exit 1; }
  bzip2 -9 -c "$W/content" > "$W/content.bz2"
  echo "content: $MB MiB, compressed $(( $(stat -c %s "$W/content.bz2") >> 20 )) MiB; $ALL processors"
  want=$(sha1sum < "$W/content" | cut -d' ' -f1)
  for cmd in "$OURS $W/content.bz2" "bzip2 -dc $W/content.bz2 | sha1sum" "lbzip2 -dc $W/content.bz2 | sha1sum"; do
    got=$(sh -c "$cmd" | cut -d' ' -f1)
    [ "$got" = "$want" ] || { echo "wrong digest from: $cmd" >&2; exit 1; }
  done
  cat "$W/content.bz2" > /dev/null
fi

if [[ " $SECTIONS " == *" 1 "* ]]; then
  by_turns "all $ALL processors" "-" ours "$OURS $W/content.bz2" bzip2 "sh -c 'bzip2 -dc $W/content.bz2 | sha1sum'" \
    lbzip2 "sh -c 'lbzip2 -dc $W/content.bz2 | sha1sum'"
  echo "peak RSS: ours $(rss "$OURS $W/content.bz2") KiB, lbzip2 $(rss "lbzip2 -dc $W/content.bz2 | sha1sum") KiB"
fi

if [[ " $SECTIONS " == *" 2 "* ]]; then
  for n in 1 2 4 8 "$ALL"; do
    [ "$n" -le "$ALL" ] || continue
    cpus="0-$((n - 1))"
    # The output is the content's size: MB/s of output per command.
    by_turns "$n threads (taskset -c $cpus), $MB MiB" "-" ours "taskset -c $cpus $OURS $W/content.bz2 $n" \
      "lbzip2-n$n" "taskset -c $cpus sh -c 'lbzip2 -n $n -dc $W/content.bz2 | sha1sum'"
    echo "  peak RSS: ours $(rss "taskset -c $cpus $OURS $W/content.bz2 $n") KiB," \
      "lbzip2 $(rss "taskset -c $cpus sh -c 'lbzip2 -n $n -dc $W/content.bz2 | sha1sum'") KiB"
  done
fi

if [[ " $SECTIONS " == *" 3 "* ]]; then
  mkdir -p "$W/crafted"
  "$CRAFT" "$W/crafted"
  for f in tiny_blocks false_block_magics false_end_magics; do
    s="$W/crafted/$f.bz2"
    [ "$($OURS "$s" | cut -d' ' -f1)" = "$(bzip2 -dc "$s" | sha1sum | cut -d' ' -f1)" ] || { echo "wrong digest: $f" >&2; exit 1; }
    by_turns "$f ($(stat -c %s "$s") bytes)" "ratio <= 2 against sequential" "ours-$ALL-threads" "$OURS $s $ALL" \
      sequential "$OURS $s 0" bzip2 "sh -c 'bzip2 -dc $s | sha1sum'"
  done
fi

if [[ " $SECTIONS " == *" 4 "* ]]; then
  pin="taskset -c ${CPU:-$((ALL - 1))}"
  "$BLOCKS" check "$W/content.bz2"
  bytes=$(stat -c %s "$W/content")
  for i in $(seq "$RUNS"); do
    $pin "$BLOCKS" ours "$W/content.bz2" | awk '{print $3}' >> "$W/b-ours"
    $pin "$BLOCKS" libbz2 "$W/content.bz2" | awk '{print $3}' >> "$W/b-libbz2"
    hyperfine --style none --runs 1 --export-json "$W/l.json" "$pin lbzip2 -n1 -dc $W/content.bz2 > /dev/null" >/dev/null
    python3 -c "import json; print($bytes / json.load(open('$W/l.json'))['results'][0]['times'][0] / 1e6)" >> "$W/b-lbzip2"
  done
  python3 - "$W" "$RUNS" <<'PY'
import statistics, sys
w, runs = sys.argv[1], int(sys.argv[2])
rate = {n: [float(x) for x in open(f"{w}/b-{n}")] for n in ("ours", "libbz2", "lbzip2")}
med = {n: statistics.median(v) for n, v in rate.items()}
print("one core, block by block: " + ", ".join(f"{n} {med[n]:.1f} MB/s [{min(v):.1f}-{max(v):.1f}]" for n, v in rate.items())
      + f"; ours {med['ours'] / med['libbz2']:.2f}x libbz2, {med['ours'] / med['lbzip2']:.2f}x lbzip2 -n1; goal 55 MB/s;"
      + f" {runs} runs, load {open('/proc/loadavg').read().split()[0]}")
PY
  head -c $((16 << 20)) "$W/content" | bzip2 -9 > "$W/small.bz2"
  small=$((16 << 20))
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$W/cg.out" "$@" > /dev/null 2> "$W/cg.txt"
    grep -o 'Collected : [0-9]*' "$W/cg.txt" | grep -o '[0-9]*$'
  }
  # The block decoders' share: two rounds against none, so that finding the blocks and
  # re-framing them for libbz2 does not count.
  for n in ours libbz2; do
    one=$(instructions "$BLOCKS" "$n" "$W/small.bz2" 2)
    none=$(instructions "$BLOCKS" "$n" "$W/small.bz2" 0)
    echo "  callgrind, $n: $(( (one - none) / (2 * small) )) instructions per output byte"
  done
  echo "  callgrind, lbzip2 -n1: $(( $(instructions lbzip2 -n1 -dc "$W/small.bz2") / small )) instructions per output byte"
fi
