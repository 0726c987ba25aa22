#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix on an Xvfb display of its own:
# a silent install (/S) into a folder holding other files, or one outside the user's
# profile, is refused; one into the default place lands in the user's local application
# data with a Start-menu shortcut and an entry under Apps & features (HKCU); the installed
# launcher shows its window and ends with 0 when the self-update library asks it to, and,
# started from a console, on Ctrl+C; a silent uninstall with /KEEPGAMEFILES removes exactly
# what was installed and leaves the game's files, and after a second install a plain
# silent uninstall removes the installation directory; installed into an empty folder that
# later holds the player's own files too, the uninstall leaves those. Last, the installer's
# and the uninstaller's pages are gone through by keyboard, each one's screenshot kept in
# BUILD_DIR/packaging/screenshots for a person to judge, and the finish page starts the
# launcher.
#   tools/wine-installer-test.sh BUILD_DIR
# BUILD_DIR is a packaged Windows build whose windows-installer target has run, with the
# tests built (the self-update library's stand-in, the console parent).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
. "$repo/tools/wine-prefix.sh"
. "$repo/tools/lib.sh"
setup=$(ls "$build"/packaging/Blimmerton-*-windows-x64-setup.exe)
stage=$build/packaging/stage
work=$(mktemp -d /tmp/blimmerton-wine-installer.XXXXXX)
pids=()
trap wine_cleanup EXIT

new_wine_prefix "$work/prefix"

start_xvfb "$work" 1280x900
pids+=("$xvfb_pid")

user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
install=$user_dir/AppData/Local/Blimmerton
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Blimmerton Launcher.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\BlimmertonLauncher'
# The first visible window whose name matches, waiting up to 90 seconds. xdotool's own
# --sync gives up with an X error when some other window vanishes while it looks.
find_window() {
    local found
    for _ in $(seq 180); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.5
    done
    return 1
}
installed_files() { (cd "$stage" && find . -type f | sed 's|^\./||' | sort); }
user_win="C:\\users\\${user_dir##*/}"

# The launcher's digest cache in DIR, recording the names as installed game files: what
# the uninstaller learns the game's files from.
record_game_files() {
    python3 - "$@" <<'PY'
import hashlib, json, os, sys
directory, names = sys.argv[1], sys.argv[2:]
body = json.dumps({n: [os.path.getsize(os.path.join(directory, n)), 0, 0, 0, 0, 0, 0, 0, "0" * 40] for n in names},
                  separators=(",", ":"))
with open(os.path.join(directory, ".digests"), "w") as cache:
    cache.write("blimmerton-digests 2 %s\n%s" % (hashlib.sha1(body.encode()).hexdigest(), body))
PY
}

install_silently() {
    local status=0
    timeout 300 "$wine" "$setup" /S "$@" || status=$?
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

echo "-- a folder holding other files, or outside the profile, is refused"
# A silent install into one with the player's files fails; so does one outside the
# profile, whose permissions would let other users replace the launcher's DLLs.
mkdir -p "$user_dir/Occupied" "$WINEPREFIX/drive_c/Games"
echo "mine" >"$user_dir/Occupied/letter.txt"
for folder in "$user_win\\Occupied" 'C:\Games' 'C:\Blimmerton' "$user_win\\..\\..\\Blimmerton"; do
    status=0
    timeout 300 "$wine" "$setup" /S "/D=$folder" || status=$?
    "$wineserver" -w
    [ "$status" = 2 ] || fail "installing into $folder ended with $status, not 2"
done
[ "$(ls -A "$user_dir/Occupied")" = letter.txt ] || fail "the refused install left files behind"
[ -z "$(ls -A "$WINEPREFIX/drive_c/Games")" ] || fail "the refused install left files in C:\\Games"
[ ! -e "$WINEPREFIX/drive_c/Blimmerton" ] || fail "the refused install made C:\\Blimmerton"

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
wid=$(find_window '^Blimmerton Launcher$') || true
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
find_window '^Blimmerton Launcher$' >/dev/null ||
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
record_game_files "$install" BlimmertonData/core.bmr
echo "saved" >"$install/.users"
uninstall_silently /KEEPGAMEFILES
while read -r file; do
    [ ! -e "$install/$file" ] || fail "left behind: $file"
done < <(installed_files)
[ ! -e "$install/uninstall.exe" ] || fail "the uninstaller is left behind"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left behind"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the Apps & features entry is left behind"
[ -f "$install/BlimmertonData/core.bmr" ] || fail "the game's files were removed"
left=$(cd "$install" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./.blimmerton-installation ./.digests ./.users ./BlimmertonData/core.bmr ./WinSparkle.dll " ] ||
    fail "left behind besides the game's files and the stand-in: $left"

echo "-- silent install again over the game's files, silent uninstall of everything"
install_silently
uninstall_silently
[ ! -e "$install" ] || fail "$install is left behind: $(ls -A "$install")"

echo "-- an empty folder that later holds the player's own files too"
# Only what the installer put there and the game's files the launcher recorded go.
games=$user_dir/Games
mkdir -p "$games"
install=$games
install_silently "/D=$user_win\\Games"
mkdir -p "$games/OtherGame/saves" "$games/data"
echo "slot" >"$games/OtherGame/saves/slot1.sav"
echo "notes" >"$games/notes.txt"
echo "level" >"$games/data/level.bin"
echo "saved" >"$games/.users"
record_game_files "$games" data/level.bin Qt5Core.dll qt.conf resources/Background.png
# The names the packaging deployed are never the game's, whatever the cache says: of these
# only data/level.bin (6 bytes, 1 KiB) counts.
size=$("$wine" "$build/packaging/nsis/game-files.exe" size "$user_win\\Games" | tr -d '\r')
[ "$size" = 1 ] || fail "the uninstaller's tool counts $size KiB of game files, not 1: a deployed name taken for the game's?"
uninstall_silently
left=$(cd "$games" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./OtherGame ./OtherGame/saves ./OtherGame/saves/slot1.sav ./notes.txt " ] ||
    fail "the uninstall did not leave exactly the player's own files: $left"
rm -rf "$games"

echo "-- the installer's and the uninstaller's pages, by keyboard"
shots=$build/packaging/screenshots
rm -rf "$shots"
mkdir -p "$shots"
install=$user_dir/AppData/Local/Blimmerton
# Nothing is judged from these here; the pause lets a page finish drawing before its picture.
shoot() { sleep 2; import -window root "$shots/$1.png"; }
press() { xdotool key --window "$1" "$2" 2>/dev/null || true; }
# Whether window shows the launcher's picture down its left side, as only the first and
# the last page do (the others are light there).
side_picture_shown() {
    local X Y WIDTH HEIGHT SCREEN WINDOW level
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)" || return 1
    [ -n "${X:-}" ] || return 1
    level=$(import -window root png:- | convert - -crop "1x1+$((X + 40))+$((Y + 150))" +repage \
        -format '%[fx:int(255*(r+g+b))]' info:) || return 1
    [ "$level" -lt 300 ]
}
wait_side_picture() {
    for _ in $(seq 240); do side_picture_shown "$1" && return 0; sleep 0.5; done
    return 1
}
"$wine" "$setup" >"$work/setup.log" 2>&1 &
pids+=($!)
wid=$(find_window '^Blimmerton Launcher Setup$') ||
    fail "the installer showed no window"
wait_side_picture "$wid" || fail "the installer's first page shows no picture"
shoot 1-welcome
press "$wid" Return
shoot 2-folder
press "$wid" Return
wait_side_picture "$wid" || fail "the installer did not reach its last page"
[ -f "$install/uninstall.exe" ] && [ -f "$shortcut" ] || fail "the installer's pages installed nothing"
shoot 3-finish
# Finish, with "Start the Blimmerton Launcher now" ticked.
press "$wid" Return
find_window '^Blimmerton Launcher$' >/dev/null ||
    fail "the finish page did not start the launcher"
launcher_win="$user_win\\AppData\\Local\\Blimmerton\\blimmerton-launcher.exe"
launcher_pid=
while read -r pid args; do
    [ "$args" = "$launcher_win" ] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && launcher_pid=$pid
done < <(ps -eo pid=,args=)
[ -n "$launcher_pid" ] || fail "cannot find the launcher the finish page started"
kill "$launcher_pid"
timeout 60 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end"
mkdir -p "$install/BlimmertonData"
head -c 3000000 /dev/zero >"$install/BlimmertonData/core.bmr"
record_game_files "$install" BlimmertonData/core.bmr
"$wine" "$install/uninstall.exe" >"$work/uninstall.log" 2>&1 &
pids+=($!)
wid=$(find_window '^Blimmerton Launcher Uninstall') ||
    fail "the uninstaller showed no window"
shoot 4-uninstall-confirm
press "$wid" Return
shoot 5-uninstall-choice
press "$wid" Return
for _ in $(seq 240); do [ ! -e "$install" ] && break; sleep 0.5; done
shoot 6-uninstall-done
# Close: until the window goes, since the button comes alive only as the last step ends.
for _ in $(seq 120); do
    xdotool search --onlyvisible --name '^Blimmerton Launcher Uninstall' >/dev/null 2>&1 || break
    press "$wid" Return
    sleep 0.5
done
timeout 120 "$wineserver" -w || fail "the uninstaller did not end"
[ ! -e "$install" ] || fail "the uninstaller's pages left $install: $(ls -A "$install")"
echo "-- screenshots in $shots"
echo "-- the installer installs, starts and uninstalls under Wine"
