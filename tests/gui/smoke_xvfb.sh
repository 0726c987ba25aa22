#!/usr/bin/env bash
# End to end: the real launcher on a virtual X display. Types a user name and a
# password, presses Enter and keeps screenshots in OUT_DIR. The worker talks to
# the compiled-in endpoints, which are unreachable here; the window just waits.
# usage: smoke_xvfb.sh LAUNCHER SOURCE_DIR OUT_DIR
set -euo pipefail
launcher=$1 source_dir=$2 out=$3
rm -rf "$out"
mkdir -p "$out/install"

xvfb_pid= launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb writes the display number it chose once it accepts clients.
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$out/display" 2>"$out/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "Xvfb did not start"; cat "$out/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$out/display")"

shoot() { xwd -root -silent | convert xwd:- "$1"; }

cd "$out"
RESOURCES_BASE="$source_dir" PATCHER_BASE="$out/install" "$launcher" >"$out/launcher.log" 2>&1 &
launcher_pid=$!

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' | head -n1)
[ -n "$wid" ] || { echo "no launcher window"; cat "$out/launcher.log"; exit 1; }
shoot "$out/started.png"

# The user-name box sits at (515, 323) and the password box at (515, 364), 214 x 29.
xdotool mousemove --window "$wid" 600 337 click 1
xdotool type --delay 20 "smoke.tester"
xdotool mousemove --window "$wid" 600 378 click 1
xdotool type --delay 20 "hunter2"
shoot "$out/typed.png"
xdotool key Return

[ "$(compare -metric AE "$out/started.png" "$out/typed.png" null: 2>&1 || true)" != "0" ] ||
  { echo "typing changed nothing on screen"; exit 1; }

# Enter disables the form and hands the credentials to the worker. Wait for the
# picture to change, or for the worker to end the launcher: until the patch step
# exists it has nothing more to do and closes the window (status 0).
for _ in $(seq 100); do
  if ! kill -0 "$launcher_pid" 2>/dev/null; then
    status=0
    wait "$launcher_pid" || status=$?
    launcher_pid=
    [ "$status" -eq 0 ] || { echo "the launcher failed with status $status"; cat "$out/launcher.log"; exit 1; }
    echo "the worker closed the launcher after the submission; screenshot: $out/typed.png"
    exit 0
  fi
  shoot "$out/screenshot.png"
  if [ "$(compare -metric AE "$out/typed.png" "$out/screenshot.png" null: 2>&1 || true)" != "0" ]; then
    echo "screenshots: $out/typed.png $out/screenshot.png"
    exit 0
  fi
  sleep 0.1
done
echo "Enter changed nothing on screen"
exit 1
