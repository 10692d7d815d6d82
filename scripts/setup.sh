#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Fenlow.
# Idempotent: quick and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  freeglut3-dev libglu1-mesa-dev libgl-dev libx11-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-calib3d-dev
  libopencv-imgcodecs-dev libopencv-videoio-dev libopencv-objdetect-dev opencv-data
  libimgui-dev libtinyxml2-dev libcairo2-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils xdotool imagemagick poppler-utils
  clang libclang-rt-14-dev
  libcli11-dev nlohmann-json3-dev libpng-dev libjpeg-dev
  libdlib-dev libdlib-data
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install packages" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "Packages installed."
