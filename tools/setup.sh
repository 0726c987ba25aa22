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
  bzip2 bsdiff xz-utils nginx-light hyperfine time
  dbus dbus-bin gnome-keyring libsecret-tools
  xvfb xauth xdotool x11-apps imagemagick fonts-dejavu-core
  clang-format
  locales
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The number-formatting tests run a child under a locale whose decimal mark is a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
