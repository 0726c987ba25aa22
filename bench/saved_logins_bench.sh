#!/usr/bin/env bash
# Loading and saving .users with many names (the window loads it when it is built, every
# remember-me login saves it), against Python's json and lzma reading and writing the same
# file in the same run. Needs a build with bench/ (saved_logins_load) and python3.
# Usage: bench/saved_logins_bench.sh <build-dir> [counts...]   (default: 10000 40000; the file is capped at 1 MiB of JSON, about 47000 such names)
set -euo pipefail
BUILD=$(realpath "$1"); shift
COUNTS=${*:-10000 40000}
W=$(mktemp -d /tmp/bmr-users-bench-XXXXXX); trap 'rm -rf "$W"' EXIT
for n in $COUNTS; do
  launcher=$("$BUILD/bench/saved_logins_load" "$W/.users" "$n")
  reference=$(python3 - "$W/.users" <<'PY'
import json, lzma, sys, time
t0 = time.monotonic(); record = json.loads(lzma.decompress(open(sys.argv[1], 'rb').read()))
t1 = time.monotonic()
data = lzma.compress(json.dumps(record).encode(), check=lzma.CHECK_CRC64, preset=0 | lzma.PRESET_EXTREME)
open(sys.argv[1] + '.py', 'wb').write(data); t2 = time.monotonic()
print(f"{t1 - t0:.4f} {t2 - t1:.4f}")
PY
)
  read -r pyload pysave <<<"$reference"
  python3 - "$launcher" "$pyload" "$pysave" <<'PY'
import re, sys
line, pyload, pysave = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
load, save = map(float, re.findall(r"(\d+\.\d+) s", line))
print(f"{line}\n  python json+lzma: load {pyload:.4f} s, save {pysave:.4f} s; "
      f"ratio launcher / python: load {load / pyload:.2f}, save {save / pysave:.2f}")
PY
done
