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
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
