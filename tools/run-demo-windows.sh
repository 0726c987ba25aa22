#!/usr/bin/env bash
# The packaged Windows launcher under Wine against the demo service on Linux (Wine
# shares the host's loopback). Builds the demo variant of the Windows launcher (the demo's
# endpoints and certificate authority) in the main Windows tree build-windows (configured
# as tools/test.sh does when missing), packs the zip a player gets of it, unpacks it into a
# fresh Wine prefix as "C:\Spiele\Blimmertön ✓ Ω", makes that the demo installation
# (the demo game BMREngine64.exe beside the launcher) and runs the launcher there.
#
#   bash tools/run-demo-windows.sh [SERVICE FLAGS]   the launcher on your display
#   bash tools/run-demo-windows.sh --test            the end-to-end run of CI, on Xvfb
#   bash tools/run-demo-windows.sh --test --screenshot   also refreshes docs/launcher-windows.png
#
# --test signs in as the demo player, checks that the files were brought up to date,
# that the game got the play cookie, that the window hid while it ran and came back
# after "Quit (0)", that closing the window ends the launcher with status 0, and that
# the self-update library (a stand-in that records every call, WinSparkle.dll beside the
# launcher) was called in order. Its pictures land in build-windows/demo-screenshots.
#
# The service flags are those of tools/run-demo.sh. BLIMMERTON_DEMO_PORT picks the port
# (default 8444; --test takes a free one when that is busy); it is built into the
# demo variant, so another port compiles two files again and relinks. BLIMMERTON_LINUX_BUILD names a Linux build directory to take the demo
# service from (default build-demo-service, configured when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

test_mode=0 screenshot=0 service_flags=()
for arg in "$@"; do
    case "$arg" in
        --test) test_mode=1 ;;
        --screenshot) screenshot=1 ;;
        *) service_flags+=("$arg") ;;
    esac
done
if [ "$test_mode" = 0 ] && [[ " ${service_flags[*]} " != *" --throttle "* ]]; then
    service_flags+=(--throttle 768)
fi
# Slow enough for the progress bar to be caught on a picture, quick enough for CI.
[ "$test_mode" = 1 ] && service_flags+=(--throttle 3072)

. tools/wine-prefix.sh
. tools/lib.sh
state=$repo/.demo/service
build=$repo/build-windows
shots=$build/demo-screenshots
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port=${BLIMMERTON_DEMO_PORT:-8444}
if [ "$test_mode" = 1 ] && port_busy "$port"; then
    port=$(free_port)
fi
base=https://localhost:$port

# Only what the Windows demo needs; CI has set up everything already.
[ "$test_mode" = 1 ] || bash tools/setup.sh build window core demo windows

echo "== the demo service (Linux) in $linux_build"
linux_program "$linux_build" blimmerton-demo-service
service=$linux_build/tools/demo/blimmerton-demo-service
# The certificate authority the demo variant trusts (only its path is built in).
"$service" --state-dir "$state" --init >/dev/null

echo "== the Windows launcher for the demo service at $base, in $build"
deps=$(bash tools/windows-deps.sh | tail -n1)
qt=$(bash tools/windows-qt.sh | tail -n1)
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DBLIMMERTON_WINDOWS_DEPS="$deps" -DBLIMMERTON_WINDOWS_QT="$qt" -DBLIMMERTON_PACKAGED=ON \
    -DBLIMMERTON_WERROR=ON -DBLIMMERTON_BUILD_DEMO=ON -DBLIMMERTON_DEMO_PORT="$port" \
    -DBLIMMERTON_DEMO_CA_BUNDLE="$state/tls/ca.pem" >/dev/null
ninja -C "$build" -j"${BLIMMERTON_JOBS:-$(nproc)}" windows-demo-zip BMREngine recording_sparkle >/dev/null
zip=$(ls "$build"/packaging/demo/Blimmerton-*-windows-x64.zip)

work=$(mktemp -d /tmp/blimmerton-wine-demo.XXXXXX)
pids=()
trap wine_cleanup EXIT
trap 'exit 130' INT TERM

echo "== a fresh Wine prefix"
new_wine_prefix "$work/prefix"

install_name="Blimmertön ✓ Ω"
install=$WINEPREFIX/drive_c/Spiele/$install_name
install_win="C:\\Spiele\\$install_name"
echo "== unpacking $zip into $install_win"
mkdir -p "$work/unpacked" "${install%/*}"
unzip -q "$zip" -d "$work/unpacked"
mv "$work/unpacked/Blimmerton" "$install"
"$service" --state-dir "$state" --prepare-install "$install" >/dev/null
cp "$build/tools/demo/BMREngine64.exe" "$install/"
# WinSparkle is not ours to ship; the stand-in records what the launcher asks of it.
cp "$build/tests/WinSparkle.dll" "$install/"

echo "== starting the demo service"
log=$work/service.log
"$service" --state-dir "$state" --port "$port" "${service_flags[@]}" >"$log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^ready ' "$log" && break
    kill -0 "${pids[0]}" 2>/dev/null || { cat "$log" >&2; echo "the demo service did not start (port $port taken?)" >&2; exit 1; }
    sleep 0.1
done
grep -q '^ready ' "$log" || { cat "$log" >&2; exit 1; }

export BLIMMERTON_SPARKLE_RECORD; BLIMMERTON_SPARKLE_RECORD=$(winpath "$work/sparkle.jsonl")
launcher_log=$work/launcher.log

if [ "$test_mode" = 0 ]; then
    # The service's console (requests, two-step codes) follows in this terminal, as in
    # tools/run-demo.sh.
    tail -n +1 -f --pid="${pids[0]}" "$log" | sed -u 's/^/[demo service] /' &
    pids+=($!)
    sleep 0.2
    cat <<EOF

== the demo service runs at $base; the launcher runs under Wine from $install_win

Demo accounts (user name / password):
  player  / blimmer   signs straight in
  twostep / blimmer   asks for a two-step code: it appears here as "[demo service] two-step code ..."
  queued  / blimmer   waits in the login queue for two rounds
  locked  / anything  always refused, with the service's banner
  busy    / anything  the account host answers 503

Close the launcher's window to stop.

EOF
    status=0
    (cd "$work" && "$wine" "$install_win\\blimmerton-launcher.exe") || status=$?
    echo "== the launcher exited with status $status"
    exit "$status"
fi

# --- The end-to-end run ---------------------------------------------------------------
fail() {
    echo "run-demo-windows: $*" >&2
    echo "-- launcher" >&2; cat "$launcher_log" >&2 || true
    echo "-- service" >&2; tail -n 30 "$log" >&2 || true
    exit 1
}
rm -rf "$shots"
mkdir -p "$shots"
start_xvfb "$work" 1280x900
pids+=("$xvfb_pid")

export BMR_DEMO_RECORD; BMR_DEMO_RECORD=$(winpath "$work/game.txt")
# Started from a folder of its own: the packaged launcher finds its resources and its
# installation beside its executable, wherever it is started from.
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" && exec "$wine" "$install_win\\blimmerton-launcher.exe") >"$launcher_log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")

wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' | head -n1) || true
[ -n "$wid" ] || fail "no launcher window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 900 ] && [ "$HEIGHT" = 680 ] || fail "the window is ${WIDTH}x${HEIGHT}, not 900x680"
sleep 1  # mapped before Qt has painted it
shoot "$shots/started.png"
cut_window "$wid" "$shots/started.png" "$shots/started-window.png"

# The user-name box at (515, 323) and the password box at (515, 364), 214 x 29.
xdotool mousemove --window "$wid" 600 337 click 1
xdotool type --delay 30 player
xdotool mousemove --window "$wid" 600 378 click 1
xdotool type --delay 30 blimmer
xdotool key Return

shoot_while_patching "$shots" 240
visible '^Blimmerton Launcher$' && fail "the launcher never started the game"
[ "${#frames[@]}" -gt 2 ] || fail "patching went by too fast to be seen"
cut_window "$wid" "${frames[$((${#frames[@]} / 2))]}" "$shots/window.png"

gid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Blimmerton \(demo game\)$' | head -n1) || true
[ -n "$gid" ] || fail "no demo game window"
sleep 1
shoot "$shots/game.png"
tr -d '\r' <"$work/game.txt" >"$work/game-lines.txt"
grep -q '^BMR_PLAYCOOKIE=.' "$work/game-lines.txt" || fail "the game got no play cookie: $(cat "$work/game-lines.txt")"
grep -qxF "cwd=$install_win" "$work/game-lines.txt" ||
    fail "the game did not start in the installation: $(cat "$work/game-lines.txt")"
# "Quit (0)" is the first button of the row along the game window's bottom edge.
eval "$(xdotool getwindowgeometry --shell "$gid" | sed 's/^/GAME_/')"
xdotool mousemove --window "$gid" 40 $((GAME_HEIGHT - 24)) click 1

timeout 30 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' >/dev/null ||
    fail "the launcher did not come back after the game"
sleep 1
shoot "$shots/farewell.png"

# Every file listed for 64-bit Windows is now the newest content, the Windows-only one too.
python3 - "$state" "$install" <<'PY' || fail "the installation is not up to date"
import hashlib, json, pathlib, sys
state, install = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
manifest = json.loads((state / "content-2" / "patchmanifest.txt").read_text())
bad = [name for name, entry in manifest.items() if "win64" in entry["only"]
       and (not (install / name).is_file()
            or hashlib.sha1((install / name).read_bytes()).hexdigest() != entry["hash"])]
if bad:
    sys.exit("not current: " + ", ".join(bad))
print("%d files current" % len(manifest))
PY

# The close button at (740, 49), 44 x 30.
xdotool mousemove --window "$wid" 762 64 click 1
status=0
timeout 30 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end after its window closed"
wait "$launcher_pid" || status=$?
[ "$status" = 0 ] || fail "the launcher ended with status $status"

python3 - "$work/sparkle.jsonl" "$base" "$install/resources/dsa_pub.pem" <<'PY' || fail "WinSparkle was not called as expected"
import json, sys
record, base, key = sys.argv[1], sys.argv[2], sys.argv[3]
calls = [json.loads(line) for line in open(record, encoding="utf-8")]
pem = open(key, "rb").read().decode().replace("\r\n", "\n").replace("\r", "\n")
expected = [
    ("set_appcast_url", [base + "/launcher/windows/appcast.xml"]),
    ("set_app_details", ["Blimmerton", "Blimmerton Launcher", "1.5.6"]),
    ("set_dsa_pub_pem", [pem]),
    ("set_can_shutdown_callback", [True]),
    ("set_shutdown_request_callback", [True]),
    ("init", []),
    ("check_update_without_ui", []),
    ("cleanup", []),
]
got = [(c["call"], c["args"]) for c in calls]
if got != expected:
    sys.exit("calls: %s" % json.dumps(got, indent=1))
PY

if [ "$screenshot" = 1 ]; then
    convert "$shots/window.png" -dither FloydSteinberg -colors 256 -define png:compression-level=9 \
        "$repo/docs/launcher-windows.png"
    echo "== docs/launcher-windows.png is refreshed"
fi
echo "== the Windows launcher under Wine: patched, signed in, played, closed with 0; pictures in $shots"
