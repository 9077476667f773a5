#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the program need.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  qt6-base-dev libgl-dev qt6-webengine-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libcurl4-openssl-dev libmbedtls-dev
  libpulse-dev libxcb1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils xdotool xclip imagemagick openssl iproute2
  python3
  lighttpd lighttpd-mod-openssl ffmpeg
  libsecret-1-dev gnome-keyring dbus-daemon
  fonts-liberation fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35 fonts-roboto fonts-open-sans
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
