#!/usr/bin/env bash
# Installs the Debian packages needed to build, test, benchmark and package
# Tessaloom. Does nothing when all of them are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk2.0-dev libglib2.0-dev libglib2.0-bin libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgail-common libx11-dev valgrind linux-perf
  desktop-file-utils appstream dpkg-dev file groff-base binutils iproute2 util-linux
  xdotool imagemagick openbox
  clang libclang-rt-14-dev
  clang-format-14 clang-tidy-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
