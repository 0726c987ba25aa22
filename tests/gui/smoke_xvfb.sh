#!/usr/bin/env bash
# End to end: the real launcher on a virtual X display. Types a user name and a
# password, presses Enter and keeps screenshots in OUT_DIR (window.png is the
# window alone, its see-through margin kept see-through).
#
# On its own the worker talks to the compiled-in endpoints, which are unreachable
# here; the window shows the failed update check and waits.
#
# With SMOKE_DEMO=1 the launcher was built against a demo service that is already
# running, and PATCHER_BASE is the demo installation (tools/run-demo.sh --screenshot
# sets all of that up). The script then signs in as the demo player, keeps a frame
# every half second while the files are patched (patching-NN.png, one of them as
# window.png), a picture of the demo game, and the window after the game ended.
# usage: smoke_xvfb.sh LAUNCHER SOURCE_DIR OUT_DIR
set -euo pipefail
. "$(dirname "$0")/../../tools/lib.sh"
launcher=$1 source_dir=$2 out=$3
demo=${SMOKE_DEMO:-0}
rm -rf "$out"
mkdir -p "$out"
if [ "$demo" != 1 ]; then
  mkdir -p "$out/install"
  export PATCHER_BASE="$out/install"
fi

xvfb_pid= launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

start_xvfb "$out"

differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != "0" ]; }

cd "$out"
rm -rf "$out/state"
XDG_STATE_HOME="$out/state" RESOURCES_BASE="$source_dir" "$launcher" >"$out/launcher.log" 2>&1 &
launcher_pid=$!

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' | head -n1)
[ -n "$wid" ] || { echo "no launcher window"; cat "$out/launcher.log"; exit 1; }
shoot "$out/started.png"

user=smoke.tester password=hunter2
[ "$demo" = 1 ] && user=player password=blimmer
# The user-name box sits at (515, 323) and the password box at (515, 364), 214 x 29.
xdotool mousemove --window "$wid" 600 337 click 1
xdotool type --delay 20 "$user"
xdotool mousemove --window "$wid" 600 378 click 1
xdotool type --delay 20 "$password"
shoot "$out/typed.png"
differs "$out/started.png" "$out/typed.png" || { echo "typing changed nothing on screen"; exit 1; }
xdotool key Return

if [ "$demo" != 1 ]; then
  # Enter disables the form and hands the credentials to the worker, whose patch
  # step fails against the unreachable endpoints: wait for the picture to change.
  for _ in $(seq 100); do
    shoot "$out/screenshot.png"
    if differs "$out/typed.png" "$out/screenshot.png"; then
      cut_window "$wid" "$out/screenshot.png" "$out/window.png"
      echo "screenshots: $out/typed.png $out/screenshot.png $out/window.png"
      exit 0
    fi
    sleep 0.1
  done
  echo "Enter changed nothing on screen"
  exit 1
fi

# Patching, then the sign-in; the window hides when the game starts.
shoot_while_patching "$out" 200
visible '^Blimmerton Launcher$' && { echo "the launcher never started the game"; cat "$out/launcher.log"; exit 1; }
[ "${#frames[@]}" -gt 2 ] || { echo "patching went by too fast to be seen"; exit 1; }
# Two fifths of the way through, the bar stands clear of both ends.
cut_window "$wid" "${frames[$((${#frames[@]} * 2 / 5))]}" "$out/window.png"

gid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Blimmerton \(demo game\)$' | head -n1)
[ -n "$gid" ] || { echo "no demo game window"; cat "$out/launcher.log"; exit 1; }
sleep 0.5  # the game's window is mapped before Qt has painted it
shoot "$out/game.png"
# "Quit (0)" is the first button of the row along the window's bottom edge.
eval "$(xdotool getwindowgeometry --shell "$gid" | sed 's/^/GAME_/')"
xdotool mousemove --window "$gid" 40 $((GAME_HEIGHT - 24)) click 1

timeout 30 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' >/dev/null ||
  { echo "the launcher did not come back after the game"; cat "$out/launcher.log"; exit 1; }
# One message per 100 ms tick: the window comes back, then the controls, then the status.
sleep 1
shoot "$out/farewell.png"
# The close button at (740, 49), 44 x 30.
xdotool mousemove --window "$wid" 762 64 click 1
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
[ "$status" -eq 0 ] || { echo "the launcher failed with status $status"; cat "$out/launcher.log"; exit 1; }
# The log file holds the console's lines (standard output and error interleave
# differently in a file, so they are compared as sets of lines).
logs=("$out"/state/blimmerton/launcher-*.log)
[ "${#logs[@]}" -eq 1 ] && [ -s "${logs[0]}" ] || { echo "no log file in $out/state/blimmerton"; exit 1; }
grep -qxF "Log file: ${logs[0]}" "$out/launcher.log" || { echo "the console does not name the log file"; exit 1; }
cmp <(sort "$out/launcher.log") <(sort "${logs[0]}") ||
  { echo "the log file differs from the console:"; diff "$out/launcher.log" "${logs[0]}"; exit 1; }
echo "screenshots: $out/window.png and the frames beside it"
