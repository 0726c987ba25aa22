#!/usr/bin/env bash
# Checks the installed blimmerton-launcher package as a player's desktop would use it:
# its files are where the desktop and the programs look for them, every library
# resolves, and blimmerton-patch runs from /usr/games with the player's own
# installation directory. Nothing here reaches the network.
#   bash tools/check-installed-deb.sh SCRATCH_HOME
set -euo pipefail
home=$1
app=/usr/lib/games/blimmerton-launcher

fail() { echo "installed package: $*" >&2; exit 1; }

files=$(dpkg -L blimmerton-launcher)
for f in $app/blimmerton-launcher $app/blimmerton-patch $app/resources/Background.png \
    $app/resources/GoButton/normal.png $app/resources/MButton/hover.png $app/resources/XButton/depressed.png \
    $app/resources/icons/icon_48x48.png $app/resources/icons/icon_256x256.png \
    /usr/games/blimmerton-launcher /usr/games/blimmerton-patch /usr/share/applications/blimmerton-launcher.desktop \
    /usr/share/icons/hicolor/16x16/apps/blimmerton-launcher.png \
    /usr/share/icons/hicolor/256x256/apps/blimmerton-launcher.png; do
    grep -qx "$f" <<<"$files" || fail "$f is not in the package"
    [ -e "$f" ] || fail "$f is missing"
done
for program in $app/blimmerton-launcher $app/blimmerton-patch; do
    if ldd "$program" | grep -q 'not found'; then
        ldd "$program" >&2
        fail "$program lacks a library"
    fi
done
# The desktop entry starts what /usr/games holds and shows an icon the theme has.
entry=/usr/share/applications/blimmerton-launcher.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$(command -v "${exec_line%% *}")" = /usr/games/blimmerton-launcher ] || fail "Exec=$exec_line is not the launcher"
[ -e "/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "no icon named $icon"

# --help from the installed location, with a fresh home: the installation
# directory is made in the player's data directory, and PATCHER_BASE still wins.
help=$(env -i PATH=/usr/games:/usr/bin:/bin HOME="$home" blimmerton-patch --help)
grep -q '^Usage: blimmerton-patch' <<<"$help" || fail "blimmerton-patch --help printed: $help"
[ -d "$home/.local/share/blimmerton" ] || fail "no installation directory in ~/.local/share"
env -i PATH=/usr/games:/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" blimmerton-patch --help >/dev/null
[ -d "$home/data/blimmerton" ] || fail "XDG_DATA_HOME was not followed"
env -i PATH=/usr/games:/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/elsewhere" PATCHER_BASE="$home/game" \
    blimmerton-patch --help >/dev/null
[ ! -e "$home/elsewhere" ] || fail "a data directory was made although PATCHER_BASE was set"
echo "installed package: files, libraries, desktop entry and blimmerton-patch --help are fine"
