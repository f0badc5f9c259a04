#!/usr/bin/env bash
# Installs whatever Debian packages Vesmar needs that are not there yet.
# Asks dpkg first, so a machine that has everything never touches apt.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-translations-l10n
  libimagequant-dev libgif-dev libjpeg-dev zlib1g-dev libdeflate-dev liblzma-dev zip unzip xz-utils
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libgtest-dev libgmock-dev
  libre2-dev
  libwebp-dev libheif-dev
  sox libsox-fmt-base opus-tools
  fonts-roboto-unhinted fonts-noto-color-emoji fonts-liberation fonts-dejavu-core
  xdg-utils
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
