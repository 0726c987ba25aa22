#!/usr/bin/env bash
# Installs the Debian packages the launcher, its tests and its demo need, by group.
# Idempotent; runs as root or through sudo.
#
#   bash tools/setup.sh              every group (what tools/test.sh needs)
#   bash tools/setup.sh GROUP...     only these, for example: build window core demo
#
# Groups: build (compiler and build tools), window (Qt 5), core (the core's libraries,
# cpp-httplib), tests (GoogleTest), tools (command-line tools of the tests, lintian and the
# benchmarks), demo (what the demo service runs, and Xvfb for a machine without a
# display), keyring (D-Bus, GNOME Keyring, secret-tool), display (Xvfb, xdotool,
# ImageMagick and fonts for screenshots), format (clang-format), locale (de_DE.UTF-8),
# windows (mingw-w64, Wine, NSIS and deb-src entries), fuzz (clang 14).
set -euo pipefail

declare -A GROUPS_OF=(
  [build]="build-essential cmake ninja-build pkg-config git python3 openssl ca-certificates"
  [window]="qtbase5-dev libqt5svg5-dev libx11-dev"
  [core]="libcurl4-openssl-dev libssl-dev liblzma-dev libbz2-dev nlohmann-json3-dev libsecret-1-dev libglib2.0-dev libcpp-httplib-dev"
  [tests]="libgtest-dev libgmock-dev googletest"
  [tools]="bzip2 lbzip2 bsdiff xz-utils nginx-light hyperfine time curl lintian vde-switch vde-wirefilter"
  [demo]="bzip2 bsdiff xvfb xauth fonts-dejavu-core fonts-liberation2"
  [keyring]="dbus dbus-bin gnome-keyring libsecret-tools"
  [display]="xvfb xauth xdotool x11-apps x11-utils imagemagick fonts-dejavu-core fonts-liberation2"
  [format]="clang-format"
  [locale]="locales"
  [windows]="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 dpkg-dev nsis unzip fonts-liberation2"
  [fuzz]="clang-14 libclang-rt-14-dev"
)
ALL_GROUPS=(build window core tests tools demo keyring display format locale windows fuzz)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=("${ALL_GROUPS[@]}")
PACKAGES=()
wanted() { local g; for g in "${groups[@]}"; do [ "$g" = "$1" ] && return 0; done; return 1; }
for group in "${groups[@]}"; do
  [ -n "${GROUPS_OF[$group]+x}" ] || { echo "setup.sh: unknown group $group (groups: ${ALL_GROUPS[*]})" >&2; exit 2; }
  read -r -a list <<<"${GROUPS_OF[$group]}"
  PACKAGES+=("${list[@]}")
done

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

# The Windows build's libraries come from Debian's own source packages
# (tools/windows-deps.sh): the same suites as the binary entries, as deb-src.
need_update=0
if wanted windows && [ ! -f /etc/apt/sources.list.d/blimmerton-deb-src.sources ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -n '/^Types:/s/.*/Types: deb-src/p; /^\(URIs\|Suites\|Components\|Signed-By\):/p; /^$/p' \
      /etc/apt/sources.list.d/debian.sources | $SUDO tee /etc/apt/sources.list.d/blimmerton-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(\[[^]]*\] \)\?\(.*\)/deb-src \1\2/p' /etc/apt/sources.list |
      $SUDO tee /etc/apt/sources.list.d/blimmerton-deb-src.list >/dev/null
    $SUDO touch /etc/apt/sources.list.d/blimmerton-deb-src.sources
  fi
fi
if wanted windows; then
  apt-cache showsrc bzip2 2>/dev/null | grep -q '^Version:' || need_update=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The number-formatting tests run a child under a locale whose decimal mark is a comma.
if wanted locale && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
