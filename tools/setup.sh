#!/usr/bin/env bash
# Installs every Debian package the launcher, its tests and its demo need.
# Idempotent; runs as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3 openssl ca-certificates
  qtbase5-dev libqt5svg5-dev
  libcurl4-openssl-dev libssl-dev liblzma-dev libbz2-dev nlohmann-json3-dev
  libsecret-1-dev libglib2.0-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  bzip2 lbzip2 bsdiff xz-utils nginx-light hyperfine time curl
  dbus dbus-bin gnome-keyring libsecret-tools
  xvfb xauth xdotool x11-apps imagemagick fonts-dejavu-core fonts-liberation2
  lintian
  clang-format
  locales
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 dpkg-dev nsis unzip fonts-liberation2
  clang-14 libclang-rt-14-dev
)

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

# The Windows build's libraries come from Debian's own source packages
# (tools/windows-deps.sh): the same suites as the binary entries, as deb-src.
if [ ! -f /etc/apt/sources.list.d/blimmerton-deb-src.sources ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -n '/^Types:/s/.*/Types: deb-src/p; /^\(URIs\|Suites\|Components\|Signed-By\):/p; /^$/p' \
      /etc/apt/sources.list.d/debian.sources | $SUDO tee /etc/apt/sources.list.d/blimmerton-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(\[[^]]*\] \)\?\(.*\)/deb-src \1\2/p' /etc/apt/sources.list |
      $SUDO tee /etc/apt/sources.list.d/blimmerton-deb-src.list >/dev/null
    $SUDO touch /etc/apt/sources.list.d/blimmerton-deb-src.sources
  fi
fi
need_update=0
apt-cache showsrc bzip2 2>/dev/null | grep -q '^Version:' || need_update=1

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The number-formatting tests run a child under a locale whose decimal mark is a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
