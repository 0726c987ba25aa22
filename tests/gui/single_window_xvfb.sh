#!/usr/bin/env bash
# One window per installation, on a virtual X display: a second launcher on the same
# installation (named by another path) brings the first window above the window of a
# launcher on another installation, prints one line and ends with status 0. Then Ctrl+C
# ends the first one as a normal end: status 0 and one line.
# usage: single_window_xvfb.sh LAUNCHER SOURCE_DIR OUT_DIR
set -euo pipefail
. "$(dirname "$0")/../../tools/lib.sh"
launcher=$1 source_dir=$2 out=$3
rm -rf "$out"
mkdir -p "$out/first" "$out/other" "$out/state"
export RESOURCES_BASE="$source_dir" XDG_STATE_HOME="$out/state"

xvfb_pid= first_pid= other_pid=
cleanup() {
  [ -n "$first_pid" ] && kill "$first_pid" 2>/dev/null || true
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

start_xvfb "$out"

windows() { xdotool search --onlyvisible --name '^Blimmerton Launcher$' 2>/dev/null || true; }
# Without a window manager the windows are the root's children, which xwininfo lists from the top down.
topmost() { xwininfo -root -children | awk '/^ +0x/ {print $1}' | while read -r id; do
  for w in "$@"; do [ "$((id))" -eq "$w" ] && echo "$w"; done; done | head -n1; }
wait_for_windows() {  # count
  for _ in $(seq 300); do [ "$(windows | wc -l)" -ge "$1" ] && return 0; sleep 0.1; done
  echo "expected $1 launcher windows, saw $(windows | wc -l)"; exit 1
}

PATCHER_BASE="$out/first" "$launcher" >"$out/first.log" 2>&1 &
first_pid=$!
wait_for_windows 1
first=$(windows | head -n1)
PATCHER_BASE="$out/other" "$launcher" >"$out/other.log" 2>&1 &
other_pid=$!
wait_for_windows 2
other=$(windows | grep -vx "$first" | head -n1)
sleep 0.5
[ "$(topmost "$first" "$other")" = "$other" ] || { echo "the other installation's window is not on top"; exit 1; }

# The same installation by a relative path with a detour.
status=0
(cd "$out/other" && PATCHER_BASE="../first/." timeout 30 "$launcher" >"$out/second.log" 2>&1) || status=$?
[ "$status" -eq 0 ] || { echo "the second launcher ended with status $status"; cat "$out/second.log"; exit 1; }
[ "$(grep -vc '^Log file: ' "$out/second.log")" -le 2 ] || { echo "the second launcher said too much:"; cat "$out/second.log"; exit 1; }
grep -q 'already runs on this installation' "$out/second.log" || { cat "$out/second.log"; exit 1; }
[ "$(windows | wc -l)" -eq 2 ] || { echo "a second window opened"; exit 1; }
for _ in $(seq 50); do [ "$(topmost "$first" "$other")" = "$first" ] && break; sleep 0.1; done
[ "$(topmost "$first" "$other")" = "$first" ] || { echo "the first window was not brought forward"; exit 1; }
kill -0 "$first_pid" || { echo "the first launcher ended"; exit 1; }
echo "one window per installation: the first window came forward"

# Ctrl+C in its terminal is a normal end: status 0 and one line, no stack trace.
lines_before=$(wc -l <"$out/first.log")
kill -INT "$first_pid"
status=0
wait "$first_pid" || status=$?
first_pid=
[ "$status" -eq 0 ] || { echo "Ctrl+C ended the launcher with status $status"; cat "$out/first.log"; exit 1; }
tail -n +"$((lines_before + 1))" "$out/first.log" >"$out/interrupt.log"
[ "$(cat "$out/interrupt.log")" = "Ended from the console." ] ||
  { echo "Ctrl+C printed more than its one line:"; cat "$out/interrupt.log"; exit 1; }
echo "Ctrl+C: status 0, one line"
