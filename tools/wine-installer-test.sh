#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix on an Xvfb display of its own:
# a silent install (/S) into a folder holding other files is refused; one into the
# default place lands in the user's local application data with a Start-menu shortcut
# and an entry under Apps & features (HKCU); the installed launcher shows its window
# and ends with 0 when the self-update library asks it to, and, started from a console,
# on Ctrl+C; a silent uninstall with /KEEPGAMEFILES removes exactly what was installed
# and leaves the game's files, and after a second install a plain silent uninstall
# removes the installation directory.
#   tools/wine-installer-test.sh BUILD_DIR
# BUILD_DIR is a packaged Windows build whose windows-installer target has run, with the
# tests built (the self-update library's stand-in, the console parent).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
. "$repo/tools/wine-prefix.sh"
setup=$(ls "$build"/packaging/Blimmerton-*-windows-x64-setup.exe)
stage=$build/packaging/stage
work=$(mktemp -d /tmp/blimmerton-wine-installer.XXXXXX)
pids=()
trap wine_cleanup EXIT
fail() { echo "wine-installer-test: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

new_wine_prefix "$work/prefix"

Xvfb -displayfd 9 -screen 0 1280x900x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
install=$user_dir/AppData/Local/Blimmerton
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Blimmerton Launcher.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\BlimmertonLauncher'
installed_files() { (cd "$stage" && find . -type f | sed 's|^\./||' | sort); }

install_silently() {
    local status=0
    timeout 300 "$wine" "$setup" /S || status=$?
    "$wineserver" -w
    [ "$status" = 0 ] || fail "the installer ended with status $status"
    while read -r file; do
        cmp -s "$stage/$file" "$install/$file" || fail "not installed: $file"
    done < <(installed_files)
    [ -f "$install/uninstall.exe" ] || fail "no uninstaller"
    [ -f "$shortcut" ] || fail "no Start-menu shortcut"
}

# Silent uninstallers copy themselves aside and return at once: wait for the prefix.
uninstall_silently() {
    timeout 300 "$wine" "$install/uninstall.exe" /S "$@" || fail "the uninstaller failed"
    timeout 300 "$wineserver" -w
}

echo "-- a folder holding other files is refused"
# The uninstaller may empty its folder: a silent install into one with the player's files fails.
mkdir -p "$WINEPREFIX/drive_c/Occupied"
echo "mine" >"$WINEPREFIX/drive_c/Occupied/letter.txt"
status=0
timeout 300 "$wine" "$setup" /S '/D=C:\Occupied' || status=$?
"$wineserver" -w
[ "$status" = 2 ] || fail "installing into a folder with other files ended with $status, not 2"
[ "$(ls -A "$WINEPREFIX/drive_c/Occupied")" = letter.txt ] || fail "the refused install left files behind"

echo "-- silent install of ${setup##*/}"
install_silently
"$wine" reg query "$key" >"$work/key.txt" 2>/dev/null || fail "no Apps & features entry under $key"
for value in DisplayName DisplayVersion Publisher DisplayIcon InstallLocation UninstallString QuietUninstallString; do
    grep -q "$value" "$work/key.txt" || fail "the Apps & features entry lacks $value"
done
grep -q 'DisplayName.*Blimmerton Launcher' "$work/key.txt" || fail "wrong DisplayName: $(cat "$work/key.txt")"

echo "-- the installed launcher"
# Only the stand-in lets the test end the launcher the way an update does.
cp "$build/tests/WinSparkle.dll" "$install/"
export BLIMMERTON_SPARKLE_RECORD; BLIMMERTON_SPARKLE_RECORD=$(winpath "$work/sparkle.jsonl")
export BLIMMERTON_SPARKLE_SHUTDOWN_TRIGGER; BLIMMERTON_SPARKLE_SHUTDOWN_TRIGGER=$(winpath "$work/shutdown")
(cd "$work" && exec "$wine" "$(winpath "$install")\\blimmerton-launcher.exe") >"$work/launcher.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
wid=$(timeout 90 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' | head -n1) || true
[ -n "$wid" ] || fail "the installed launcher showed no window: $(cat "$work/launcher.log")"
sleep 1
xwd -root -silent | convert xwd:- "$build/packaging/installed-launcher.png"
touch "$work/shutdown"
status=0
timeout 60 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end when asked to"
wait "$launcher_pid" || status=$?
[ "$status" = 0 ] || fail "the launcher ended with status $status: $(cat "$work/launcher.log")"
python3 - "$work/sparkle.jsonl" <<'PY' || fail "the shutdown request did not go as expected"
import json, sys
calls = [json.loads(line)["call"] for line in open(sys.argv[1])]
tail = ["check_update_without_ui", "asked_can_shutdown", "requested_shutdown", "cleanup"]
if calls[-4:] != tail or calls.count("cleanup") != 1:
    sys.exit("calls: %s" % calls)
PY

echo "-- Ctrl+C reaches the installed launcher started from a console"
# The launcher joins the console of the program that started it. Under Wine a console
# needs a terminal (script gives it one), and Ctrl+C on it arrives as SIGINT.
launcher_win="C:\\users\\${user_dir##*/}\\AppData\\Local\\Blimmerton\\blimmerton-launcher.exe"
(cd "$work" && exec script -qec "'$wine' '$(winpath "$build/tests/windows/console_parent.exe")' '$launcher_win'" \
    /dev/null </dev/null) >"$work/console.log" 2>&1 &
console_pid=$!
pids+=("$console_pid")
timeout 90 xdotool search --sync --onlyvisible --name '^Blimmerton Launcher$' >/dev/null ||
    fail "the launcher showed no window: $(cat "$work/console.log")"
# The launcher's own process, in this prefix.
launcher_pid=
while read -r pid args; do
    [ "$args" = "$launcher_win" ] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && launcher_pid=$pid
done < <(ps -eo pid=,args=)
[ -n "$launcher_pid" ] || fail "cannot find the launcher's process"
kill -INT "$launcher_pid"
status=0
timeout 60 tail --pid="$console_pid" -f /dev/null || fail "Ctrl+C did not end the launcher"
wait "$console_pid" || status=$?
[ "$status" = 0 ] || fail "after Ctrl+C the launcher ended with status $status: $(cat "$work/console.log")"
[ ! -e "$work/crash.txt" ] || fail "Ctrl+C wrote a crash report"

echo "-- silent uninstall keeping the game's files"
mkdir -p "$install/BlimmertonData"
echo "downloaded" >"$install/BlimmertonData/core.bmr"
uninstall_silently /KEEPGAMEFILES
while read -r file; do
    [ ! -e "$install/$file" ] || fail "left behind: $file"
done < <(installed_files)
[ ! -e "$install/uninstall.exe" ] || fail "the uninstaller is left behind"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left behind"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the Apps & features entry is left behind"
[ -f "$install/BlimmertonData/core.bmr" ] || fail "the game's files were removed"
left=$(cd "$install" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./.blimmerton-installation ./BlimmertonData/core.bmr ./WinSparkle.dll " ] ||
    fail "left behind besides the game's files and the stand-in: $left"

echo "-- silent install again over the game's files, silent uninstall of everything"
install_silently
uninstall_silently
[ ! -e "$install" ] || fail "$install is left behind: $(ls -A "$install")"
echo "-- the installer installs, starts and uninstalls under Wine"
