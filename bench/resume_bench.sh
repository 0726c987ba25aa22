#!/usr/bin/env bash
# A big full copy broken off at about 90 % and the next run: what it fetches again, and
# what it does before its first byte arrives.
# One file of MiB (default 1024) of the system's own programs, libraries, text and pictures
# (about 3:1 under bzip2), compressed with lbzip2 -9 (an ordinary bzip2 stream), served over
# HTTPS by nginx. blimmerton-patch is built here (build-bench/build) with its endpoints and CA
# bundle at that nginx. First an undisturbed fresh run (the reference for the time before a
# first byte); then for each way of ending a run: a fresh run ended once its temporary file
# holds about 90 % of the decoded size, then the next run to the end.
#   kill    SIGKILL
#   int     SIGINT, as Ctrl+C in its terminal
#   window  the launcher's window under Xvfb (signed in with made-up credentials: the files
#           are patched before the account host is asked), closed with its close button;
#           the next run is blimmerton-patch. The demo service's largest file is 10 MiB,
#           too small to matter, so this launcher is built against the same nginx.
# Reported for each: the share of the compressed size the next run fetched (nginx's
# $body_bytes_sent of its GETs), and how much of that the mirror had sent to the ended run
# already, which is what ending the run cost (both runs' bytes less the copy's size; goal
# <= 5 % of the copy); the next run's time from its start to its first GET (nginx's $msec
# less $request_time) less that of the undisturbed run, against sha1sum of the kept
# temporary file timed just before, page cache warm for both (goal <= 1.5x); the installed
# file's SHA-1.
# Needs: nginx, curl, lbzip2, python3, Xvfb and xdotool for the window; for --delay
# root, vde_switch and wirefilter (tools/setup.sh).
# Usage: bench/resume_bench.sh [--delay MS] [--mb MiB] [--cases "kill int window"]
#   --delay MS: the mirror sits MS ms away (round trip) behind a link of RATE bytes/s
#   (default 12500000) in network namespaces made here; default loopback.
#   The content and its bzip2 copy are kept in build-bench/data/ for the next run; the window
#   case leaves two screenshots there (window-patching.png at 40 %, window-closed.png).
#   KEEP_WORK=1 keeps the work directory (logs, installation) and names it.
set -euo pipefail
. "$(dirname "$0")/../tools/lib.sh"
REPO=$(cd "$(dirname "$0")/.." && pwd)
B=$REPO/build-bench
DELAY=0 MB=1024 CASES="kill int window" RATE=${RATE:-12500000}
while [ $# -gt 0 ]; do
  case $1 in
    --delay) DELAY=$2; shift 2 ;;
    --mb) MB=$2; shift 2 ;;
    --cases) CASES=$2; shift 2 ;;
    *) fail "unknown argument $1" ;;
  esac
done

W=$(mktemp -d /var/tmp/bmr-resumebench-XXXXXX)
C=bmrrc$$ S=bmrrs$$ L=bmrrl$$ NGINX_PID='' xvfb_pid='' GUI_PID=''
cleanup() {
  set +e
  [ -z "$GUI_PID" ] || kill "$GUI_PID" 2>/dev/null
  [ -z "$NGINX_PID" ] || kill "$NGINX_PID" 2>/dev/null
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
  [ "$DELAY" = 0 ] || remove_delayed_link $L $S $C
  [ -n "${KEEP_WORK:-}" ] && echo "kept $W" || rm -rf "$W"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

# The content, once: its digest and length are kept beside the copy.
DATA=$B/data; COPY=$DATA/big-$MB.bin.bz2
if [ ! -s "$COPY.facts" ]; then
  mkdir -p "$DATA"
  echo "== making $MB MiB of content and its bzip2 copy (kept in $DATA)"
  tar -cf - /usr/lib/x86_64-linux-gnu /usr/share 2>/dev/null | head -c $((MB << 20)) |
    tee >(sha1sum | cut -d' ' -f1 > "$W/hash") >(wc -c > "$W/length") | lbzip2 -9 -n 4 -c > "$COPY" || true  # tar ends on a broken pipe
  sleep 0.2  # the two readers of tee finish after it
  [ "$(cat "$W/length")" -eq $((MB << 20)) ] || fail "not enough content for $MB MiB"
  echo "$(cat "$W/hash") $(sha1sum < "$COPY" | cut -d' ' -f1)" > "$COPY.facts"
fi
read -r HASH COMPHASH < "$COPY.facts"
SIZE=$(stat -c %s "$COPY")

# The service's address, and the prefix that puts a command on the player's side.
if [ "$DELAY" = 0 ]; then
  SRV=127.0.0.1 PORT=$(free_port) ON_CLIENT=() ON_SERVER=()
else
  SRV=10.77.0.2 PORT=8443 ON_CLIENT=(ip netns exec "$C") ON_SERVER=(ip netns exec "$S")
  make_delayed_link $C $S $L
  delay_link $L "$W" "$DELAY" "$RATE"
fi
URL=https://$SRV:$PORT

# The programs, with every endpoint at that nginx; only the two configuration files are
# compiled again when the address changes.
want() { [[ " $CASES " == *" $1 "* ]]; }
now() { date +%s.%N; }
calc() { python3 -c "print($1)"; }
targets=(blimmerton-patch); want window && targets+=(blimmerton-launcher)
echo "== building ${targets[*]} for $URL in $B/build"
cmake -S "$REPO" -B "$B/build" -G Ninja -DBLIMMERTON_WERROR=ON -DBLIMMERTON_BUILD_TESTS=OFF -DBLIMMERTON_BUILD_DEMO=OFF \
  -DBLIMMERTON_WEBSITE_URL="$URL" -DBLIMMERTON_CONTENT_URL="$URL" -DBLIMMERTON_DOWNLOAD_URL="$URL" \
  -DBLIMMERTON_STATUS_URL="$URL/status" -DBLIMMERTON_ACCOUNT_HOST="$SRV" -DBLIMMERTON_ACCOUNT_PORT="$PORT" \
  -DBLIMMERTON_CA_BUNDLE="$B/tls/ca.pem" >"$W/cmake.log" || { cat "$W/cmake.log"; fail "cmake failed"; }
ninja -C "$B/build" -j4 "${targets[@]}" >"$W/ninja.log" || { tail -n 30 "$W/ninja.log"; fail "the build failed"; }

# nginx logs when a request ends: its start is $msec less $request_time.
mkdir -p "$W/www/m" "$W/www/api" "$W/www/content" "$W/ngx"
make_cert "$B/build" "$B/tls" "IP:$SRV"
cp "$B/tls/server.pem" "$B/tls/server.key" "$W/ngx/"
nginx_conf "$W/ngx" "$W/www" "" "$SRV:$PORT" \
  "log_format t '\$msec \$request_time \$request_method \$uri \$status \$body_bytes_sent \$http_range'; access_log $W/ngx/access.log t;"
ln -s "$COPY" "$W/www/m/big.bin.bz2"
echo "[\"$URL/m/\"]" > "$W/www/api/mirrors"
echo "{\"big.bin\": {\"only\": [\"linux\"], \"hash\": \"$HASH\", \"dl\": \"big.bin.bz2\", \"compHash\": \"$COMPHASH\", \"patches\": {}}}" \
  > "$W/www/content/patchmanifest.txt"
"${ON_SERVER[@]}" nginx -p "$W/ngx/" -e "$W/ngx/error.log" -c "$W/ngx/nginx.conf" & NGINX_PID=$!
until "${ON_CLIENT[@]}" curl -s --cacert "$B/tls/ca.pem" -o /dev/null "$URL/"; do
  kill -0 "$NGINX_PID" || fail "nginx did not start"; sleep 0.1
done

PATCH=$B/build/app/blimmerton-patch LAUNCHER=$B/build/app/blimmerton-launcher
export XDG_STATE_HOME=$W/state
INST=$W/inst

link=loopback
if [ "$DELAY" != 0 ]; then
  # The rig's own round trip: a TCP connect, best of 5.
  rtt=$(for _ in 1 2 3 4 5; do "${ON_CLIENT[@]}" curl -s --cacert "$B/tls/ca.pem" -o /dev/null -w '%{time_connect}\n' "$URL/"; done | sort -n | head -n1)
  link="round trip $DELAY ms (measured $(calc "round($rtt * 1000, 1)") ms), $RATE bytes/s"
fi
echo "content: $MB MiB, compressed $SIZE bytes; $link; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"

# gets <field> [start]: per GET of the copy in the log since it was emptied, one line of
# "start-time bytes status range" (start: $msec less $request_time).
gets() { awk '$3 == "GET" && $4 == "/m/big.bin.bz2" {printf "%.3f %s %s %s\n", $1 - $2, $6, $5, ($7 == "" ? "-" : $7)}' "$W/ngx/access.log"; }
installed_ok() { [ "$(sha1sum < "$INST/big.bin" | cut -d' ' -f1)" = "$HASH" ]; }

# until_decoded <pid> <bytes>: returns once the run's temporary files in the installation
# hold that many decoded bytes (its reads from sockets show in no counter of the process),
# 1 when it ended before.
until_decoded() {
  python3 - "$1" "$2" "$INST/.temp" <<'PY'
import os, sys, time
pid, limit, temp = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def biggest():
    sizes = [0]
    for root, _, files in os.walk(temp):
        for name in files:
            try:
                sizes.append(os.path.getsize(os.path.join(root, name)))
            except OSError:
                pass
    return max(sizes)
while os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split(") ")[1][0] != "Z":
    if biggest() >= limit:
        sys.exit(0)
    time.sleep(0.005)
sys.exit(1)
PY
}

# The reference: an undisturbed fresh run, from its start to its first GET.
rm -rf "$INST"; mkdir -p "$INST"; : > "$W/ngx/access.log"
t0=$(now)
"${ON_CLIENT[@]}" "$PATCH" --base "$INST" >"$W/fresh.log" 2>&1 || { cat "$W/fresh.log"; fail "an undisturbed run failed"; }
t1=$(now)
installed_ok || fail "an undisturbed run installed a wrong file"
sleep 0.2
read -r start _ < <(gets)
FRESH_WAIT=$(calc "$start - $t0")
printf 'undisturbed fresh run: %.2f s, first GET after %.3f s\n' "$(calc "$t1 - $t0")" "$FRESH_WAIT"

# The launcher's window, signed in with made-up credentials so that it patches.
gui_start() {
  [ -n "$xvfb_pid" ] || start_xvfb "$W"
  RESOURCES_BASE=$REPO PATCHER_BASE=$INST "${ON_CLIENT[@]}" env DISPLAY="$DISPLAY" "$LAUNCHER" >"$W/first.log" 2>&1 &
  GUI_PID=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' | head -n1)
  [ -n "$wid" ] || { cat "$W/first.log"; fail "no launcher window"; }
  # The user-name box at (515, 323), the password box at (515, 364).
  xdotool mousemove --window "$wid" 600 337 click 1 type --delay 20 bench.player
  xdotool mousemove --window "$wid" 600 378 click 1 type --delay 20 not-a-password
  xdotool key Return
}
gui_close() {
  # The close button at (740, 49), 44 x 30; a look at the screen after the click, for a dialog.
  xdotool mousemove --window "$wid" 762 64 click 1
  xwd -root -silent | convert xwd:- "$DATA/window-closed.png" 2>/dev/null || true
}

for how in $CASES; do
  rm -rf "$INST"; mkdir -p "$INST"; : > "$W/ngx/access.log"
  case $how in
    kill|int)
      # A background command of a script starts with SIGINT ignored; Ctrl+C finds it at its default.
      "${ON_CLIENT[@]}" env --default-signal=INT "$PATCH" --base "$INST" >"$W/first.log" 2>&1 & pid=$!
      if until_decoded "$pid" $(((MB << 20) * 9 / 10)); then kill -s "${how^^}" "$pid"; fi
      { wait "$pid"; } 2>/dev/null && status=0 || status=$? ;;
    window)
      gui_start; pid=$GUI_PID
      if until_decoded "$pid" $(((MB << 20) * 4 / 10)); then xwd -root -silent | convert xwd:- "$DATA/window-patching.png"; fi
      if until_decoded "$pid" $(((MB << 20) * 9 / 10)); then gui_close; fi
      wait "$pid" && status=0 || status=$?; GUI_PID='' ;;
    *) fail "no such case: $how" ;;
  esac
  # The killed connection's line comes once nginx sees it gone.
  for _ in $(seq 50); do [ -n "$(gets)" ] && break; sleep 0.1; done
  sent=$(gets | awk '{s += $2} END {print s + 0}')
  kept=$(find "$INST/.temp" -type f -printf '%s %p\n' 2>/dev/null | sort -n | tail -n1 || true)
  kept_bytes=${kept%% *}; kept_file=${kept#* }
  printf '%s: first run ended with status %s after the mirror sent %.1f %% of the copy; kept %s decoded bytes (%.1f %%) in .temp\n' \
    "$how" "$status" "$(calc "100 * $sent / $SIZE")" "${kept_bytes:-0}" "$(calc "100 * ${kept_bytes:-0} / ($MB << 20)")"
  # The reference over the same bytes, page cache warm as for the run that follows.
  sha=0
  if [ -n "$kept_bytes" ]; then
    sha1sum "$kept_file" >/dev/null
    s=$(now); sha1sum "$kept_file" >/dev/null; sha=$(calc "$(now) - $s")
  fi

  : > "$W/ngx/access.log"
  t0=$(now)
  "${ON_CLIENT[@]}" "$PATCH" --base "$INST" >"$W/next.log" 2>&1 && status=0 || status=$?
  t1=$(now)
  sleep 0.2
  read -r start _ < <(gets) || start=$t1
  fetched=$(gets | awk '{s += $2} END {print s + 0}')
  answers=$(gets | awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $3, $4}')
  wait_extra=$(calc "$start - $t0 - $FRESH_WAIT")
  installed_ok && verdict="installed file correct" || verdict="INSTALLED FILE WRONG"
  # What the mirror sent twice: the part of the copy the kept bytes no longer spare.
  again=$((sent + fetched - SIZE))
  printf '%s: next run status %s, %.2f s; fetched %d bytes = %.2f %% of the copy [%s], of which sent before: %.1f MiB = %.2f %% of the copy (goal <= 5 %%)\n' \
    "$how" "$status" "$(calc "$t1 - $t0")" "$fetched" "$(calc "100 * $fetched / $SIZE")" "$answers" \
    "$(calc "$again / 2**20")" "$(calc "100 * $again / $SIZE")"
  if [ "$sha" != 0 ]; then
    printf '%s: before its first GET %.3f s more than a fresh run; sha1sum of the kept %s bytes %.3f s: %.2fx (goal <= 1.5x); %s\n' \
      "$how" "$wait_extra" "$kept_bytes" "$sha" "$(calc "$wait_extra / $sha")" "$verdict"
  else
    printf '%s: before its first GET %.3f s more than a fresh run; nothing was kept; %s\n' "$how" "$wait_extra" "$verdict"
  fi
  grep -v '^Installation directory' "$W/next.log" | grep -i "continu\|resum" | head -n 3 | sed "s/^/$how: next run said: /" || true
  [ "$status" = 0 ] && [[ $verdict == *correct ]] || { tail -n 20 "$W/next.log"; fail "the next run did not finish the file"; }
done
