#!/usr/bin/env bash
# One large full copy over HTTPS on loopback: the whole patch run (patch_run: mirror list,
# manifest, HEAD, download decoded on the run's threads, SHA-1, written, synced, renamed)
# against `curl | bzip2 -dc | sha1sum` and `curl | lbzip2 -dc | sha1sum` (lbzip2 on every
# processor), by turns in one run with the page cache warm; then the peak memory of each.
# Then the same copy cut off at 90 % by the first mirror, nginx as the second: the
# compressed bytes fetched in all, against the copy's size.
# Content: the system's own programs, libraries, text and pictures as one tar cut to the
# size asked (about 3:1 under bzip2, some parts far better, some hardly); compressed with
# lbzip2 -9 for time, which writes an ordinary bzip2 stream.
# Needs: nginx, curl, bzip2, lbzip2, hyperfine, GNU time, python3, a build with bench/.
# Usage: bench/download_bench.sh <build-dir> [MiB]   (default 256; RUNS=3 rounds; CUT_ONLY=1
# skips the timing; BEFORE=<another patch_run>, an earlier build say, takes turns too;
# CPUS=0,1 runs every command, ours and the references, on those processors only, as
# taskset -c does: the run counts its threads from that mask)
set -euo pipefail
. "$(dirname "$0")/../tools/lib.sh"
BUILD=$(realpath "$1"); MB=${2:-256}; RUNS=${RUNS:-3}
PIN=${CPUS:+taskset -c $CPUS}
RUN=$BUILD/bench/patch_run
# lbzip2 counts the machine's processors, not the mask's: pinned, it is told how many.
LBZ="lbzip2${CPUS:+ -n $($PIN nproc)}"
W=$(mktemp -d /var/tmp/bmr-dlbench-XXXXXX)
trap 'kill $NGINX_PID ${CUT_PID:-} 2>/dev/null || true; rm -rf "$W"' EXIT

PORT=$(free_port); TPORT=$(free_port); CPORT=$(free_port)
mkdir -p "$W/www/m" "$W/www/api" "$W/www/content" "$W/ngx"
make_cert "$BUILD" "$W/ngx" IP:127.0.0.1
CA=$W/ngx/ca.pem
nginx_conf "$W/ngx" "$W/www" "127.0.0.1:$PORT" "127.0.0.1:$TPORT" \
  "log_format bytes '\$request_method \$uri \$status \$body_bytes_sent'; access_log $W/ngx/access.log bytes;" 1024
start_nginx "$W/ngx"; NGINX_PID=$nginx_pid
URL=http://127.0.0.1:$PORT; TURL=https://127.0.0.1:$TPORT
until curl -s -o /dev/null "$URL/" && curl -s --cacert "$CA" -o /dev/null "$TURL/"; do kill -0 "$NGINX_PID" || exit 1; sleep 0.05; done

tar -cf - /usr/lib/x86_64-linux-gnu /usr/share 2>/dev/null | head -c $((MB << 20)) > "$W/content" || true
[ "$(stat -c %s "$W/content")" -eq $((MB << 20)) ] || { echo "not enough content for $MB MiB" >&2; exit 1; }
lbzip2 -9 -c "$W/content" > "$W/www/m/big.bin.bz2"
SIZE=$(stat -c %s "$W/www/m/big.bin.bz2")
HASH=$(sha1sum < "$W/content" | cut -d' ' -f1)
rm "$W/content"
echo "{\"big.bin\": {\"only\": [\"linux\"], \"hash\": \"$HASH\", \"dl\": \"big.bin.bz2\", \"compHash\": \"x\", \"patches\": {}}}" \
  > "$W/www/content/patchmanifest.txt"
echo "content: $MB MiB, compressed $SIZE bytes; $(${PIN:-} nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -z "${CUT_ONLY:-}" ]; then
  echo "[\"$TURL/m/\"]" > "$W/www/api/mirrors"
  names=(ours bzip2 lbzip2)
  cmds=("$PIN $RUN $TURL $W/inst $CA"
        "$PIN sh -c 'curl -s --cacert $CA $TURL/m/big.bin.bz2 | bzip2 -dc | sha1sum'"
        "$PIN sh -c 'curl -s --cacert $CA $TURL/m/big.bin.bz2 | $LBZ -dc | sha1sum'")
  if [ -n "${BEFORE:-}" ]; then names+=(before); cmds+=("$PIN $BEFORE $TURL $W/inst $CA"); fi
  for k in 1 2; do
    got=$(sh -c "${cmds[$k]}" | cut -d' ' -f1)
    [ "$got" = "$HASH" ] || { echo "wrong digest from: ${cmds[$k]}" >&2; exit 1; }
  done
  cat "$W/www/m/big.bin.bz2" > /dev/null
  for i in $(seq "$RUNS"); do
    for k in "${!cmds[@]}"; do
      rm -rf "$W/inst"; mkdir -p "$W/inst"
      hyperfine --style none --runs 1 --export-json "$W/$k.$i.json" "${cmds[$k]}" >/dev/null
      [ "$k" = 1 ] || [ "$k" = 2 ] || [ "$(sha1sum < "$W/inst/big.bin" | cut -d' ' -f1)" = "$HASH" ] || { echo "ours installed a wrong file" >&2; exit 1; }
    done
    echo "round $i: load $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  python3 - "$W" "$RUNS" "${names[@]}" <<'PY'
import json, statistics, sys
w, runs, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
t = [[json.load(open(f"{w}/{k}.{i}.json"))["results"][0]["times"][0] for i in range(1, runs + 1)]
     for k in range(len(names))]
med = [statistics.median(x) for x in t]
for k, n in enumerate(names):
    print(f"{n}: median {med[k]:.2f}s [{min(t[k]):.2f}-{max(t[k]):.2f}]")
print(f"ratio ours/bzip2 {med[0]/med[1]:.2f} (goal <= 0.6), ours/lbzip2 {med[0]/med[2]:.2f} (goal <= 0.9 on two processors, <= 1.0 on all), {runs} runs each")
if len(names) > 3:
    print(f"ratio ours/before {med[0]/med[3]:.2f}, before/bzip2 {med[3]/med[1]:.2f}")
PY
  for k in 0 2 ${BEFORE:+3}; do
    rm -rf "$W/inst"; mkdir -p "$W/inst"
    /usr/bin/time -v sh -c "${cmds[$k]}" 2> "$W/time.txt" >/dev/null
    echo "peak RSS ${names[$k]}: $(grep 'Maximum resident' "$W/time.txt" | awk '{print $NF}') KiB"
  done
fi

# The cut: a mirror that announces the whole copy, sends 90 % of it and hangs up; nginx next.
python3 - "$CPORT" "$W/www/m/big.bin.bz2" "$W/cut.log" <<'PY' & CUT_PID=$!
import http.server, os, sys
port, path, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
size = os.path.getsize(path)
class Cut(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def head(self):
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
    def do_HEAD(self):
        self.head()
    def do_GET(self):
        self.head()
        sent, limit = 0, size * 9 // 10
        with open(path, "rb") as f:
            while sent < limit:
                chunk = f.read(min(1 << 20, limit - sent))
                self.wfile.write(chunk)
                sent += len(chunk)
        self.wfile.flush()
        with open(log, "a") as out:
            out.write(f"{sent}\n")
        self.close_connection = True
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", port), Cut).serve_forever()
PY
until curl -s -I -o /dev/null "http://127.0.0.1:$CPORT/m/big.bin.bz2"; do sleep 0.05; done
echo "[\"http://127.0.0.1:$CPORT/m/\", \"$TURL/m/\"]" > "$W/www/api/mirrors"
rm -rf "$W/inst"; mkdir -p "$W/inst"; : > "$W/ngx/access.log"; : > "$W/cut.log"
"$RUN" "$TURL" "$W/inst" "$CA" 2> "$W/cut.txt" || { cat "$W/cut.txt"; exit 1; }
[ "$(sha1sum < "$W/inst/big.bin" | cut -d' ' -f1)" = "$HASH" ] || { echo "the resumed copy is wrong" >&2; exit 1; }
received=$(sed -n 's/.*received \([0-9]*\) bytes.*/\1/p' "$W/cut.txt")
served=$(( $(awk '{s += $1} END {print s + 0}' "$W/cut.log") + \
           $(awk '$2 == "/m/big.bin.bz2" && $1 == "GET" {s += $4} END {print s + 0}' "$W/ngx/access.log") ))
python3 -c "import sys; r, s, n = map(int, sys.argv[1:]); print(f'cut at 90 %: received {r} bytes (servers sent {s}) for a copy of {n}: {r / n:.3f}x (goal <= 1.15)')" \
  "$received" "$served" "$SIZE"
