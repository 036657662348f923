#!/usr/bin/env bash
# Installs the Debian packages needed to build, test, benchmark and package
# Tessaloom. Does nothing when all of them are present.
set -euo pipefail

# `install-deps.sh package` and `install-deps.sh cross-ARCH` (arm64, armhf):
# what building the Debian packages needs, for this machine or for ARCH
# through multiarch. The build dependencies come from debian/control, so they
# are listed only there.
case "${1:-}" in
  package | cross-*)
    cd "$(dirname "$0")/.."
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    tools=(build-essential dpkg-dev debhelper lintian devscripts blhc)
    depends=(dpkg-checkbuilddeps)
    builddep=(apt-get build-dep -y -qq --no-install-recommends)
    if [ "$1" != package ]; then
      arch=${1#cross-}
      # The display-free tests run the ARCH binaries under qemu.
      tools+=("crossbuild-essential-$arch" qemu-user-static "libgtest-dev:$arch" "libgmock-dev:$arch")
      depends+=(-a "$arch" -P cross,nocheck)
      builddep+=(-a "$arch" -P cross,nocheck)
      if ! grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)"; then
        echo "Adding the Debian architecture $arch"
        "${sudo[@]}" dpkg --add-architecture "$arch"
        "${sudo[@]}" apt-get update -qq
      fi
    fi
    missing=()
    for p in "${tools[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
      echo "Installing missing packages: ${missing[*]}"
      "${sudo[@]}" apt-get update -qq
      "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    if ! "${depends[@]}" >/dev/null 2>&1; then
      echo "Installing the build dependencies of debian/control${arch:+ for $arch}"
      "${sudo[@]}" apt-get update -qq
      "${sudo[@]}" "${builddep[@]}" ./
    fi
    exit 0
    ;;
esac

packages=(
  build-essential cmake pkg-config
  libgtk2.0-dev libglib2.0-dev libglib2.0-bin libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgail-common libx11-dev libxtst-dev valgrind linux-perf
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
