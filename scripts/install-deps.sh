#!/usr/bin/env bash
# Installs the Debian packages that the given make targets need, and only
# those; does nothing when they are all present. apt's and dpkg's own output
# goes to a log ($DEPS_LOG, default build/deps.log), whose end is shown when
# something fails. When another apt or dpkg holds the lock (unattended upgrades
# at boot), it waits up to APT_LOCK_WAIT seconds (default 600) for it.
# DEPS_FOR names what the packages are for in the messages (make: "make run").
#   scripts/install-deps.sh [TARGET...]   default: build
# TARGET: build test sanitize fuzz bench profile screenshots lint package
# cross-arm64 cross-armhf chroot
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# What each target adds; +NAME takes in everything target NAME needs.
packages_for() {
  case $1 in
    # Compiling Tessaloom and the simulator: all that make run needs.
    # (xmllint strips the blanks from the embedded window designs.)
    build)
      echo build-essential cmake pkg-config libgtk2.0-dev libglib2.0-dev libcairo2-dev
      echo libx11-dev libcanberra-dev libxml2-utils
      ;;
    # GoogleTest, a virtual X server, GAIL's accessible objects, a private
    # loopback, a window manager, XTest and xdotool for the window tests, a
    # session bus for the notification tests, and the tools the install and
    # package checks call; the screen reader, its accessibility bus, the GTK 2
    # bridge to it and a notification service for the Orca tests.
    test)
      echo +build libgtest-dev libxtst-dev xvfb xauth libgail-common iproute2 util-linux
      echo openbox xdotool dbus-daemon desktop-file-utils appstream groff-base binutils
      echo orca at-spi2-core libatk-adaptor python3-pyatspi dbus-bin notification-daemon
      ;;
    # gcc's sanitizer runtimes come with build-essential.
    sanitize) echo +test ;;
    # The hostile lines run the real program as the tests do.
    fuzz) echo +test clang libclang-rt-14-dev ;;
    # The benchmarks play the gateway with the tests' helpers, built with
    # GoogleTest, and click with XTest.
    bench) echo +build libgtest-dev libxtst-dev xvfb xauth iproute2 util-linux ;;
    # The profilers the benchmark findings run by hand.
    profile) echo +bench linux-perf valgrind ;;
    screenshots) echo +build xvfb iproute2 util-linux xdotool imagemagick ;;
    # The code gates build everything, tests too, then format and tidy.
    lint) echo +build libgtest-dev clang-format-14 clang-tidy-14 ;;
    # Building the Debian packages; their build dependencies come from
    # debian/control, so they are listed only there.
    package) echo build-essential dpkg-dev debhelper lintian devscripts blhc ;;
    # Cross-building through multiarch, inside the throwaway chroot: the
    # display-free tests run the ARCH binaries under qemu, on a virtual X
    # server in a network namespace as every test run.
    cross-arm64 | cross-armhf)
      local arch=${1#cross-}
      echo +package "crossbuild-essential-$arch" qemu-user-static
      echo "libgtest-dev:$arch" "libgmock-dev:$arch" "libxtst-dev:$arch" xvfb xauth iproute2 util-linux
      echo file imagemagick
      ;;
    # The throwaway chroots of cross builds and of the autopkgtest; uidmap
    # gives a normal user's unshare its id ranges.
    chroot) echo mmdebstrap uidmap ;;
    *) return 1 ;;
  esac
}

declare -A seen=()
packages=()
add() {
  local list word
  list=$(packages_for "$1") || { echo "install-deps.sh: unknown target '$1'" >&2; exit 2; }
  for word in $list; do
    if [ "${word#+}" != "$word" ]; then
      add "${word#+}"
    elif [ -z "${seen[$word]:-}" ]; then
      seen[$word]=1
      packages+=("$word")
    fi
  done
}
targets=("${@:-build}")
for t in "${targets[@]}"; do add "$t"; done

# A target that builds the Debian packages also needs debian/control's build
# dependencies, for this machine or for the cross target's architecture.
foreign=()
checkbuilddeps=()
for t in "${targets[@]}"; do
  case $t in
    package) checkbuilddeps+=("") ;;
    cross-*)
      foreign+=("${t#cross-}")
      checkbuilddeps+=("${t#cross-}")
      ;;
  esac
done
builddeps_met() { # ARCH, empty for this machine
  if [ -n "$1" ]; then
    (cd "$root" && dpkg-checkbuilddeps -a "$1" -P cross,nocheck) >/dev/null 2>&1
  else
    (cd "$root" && dpkg-checkbuilddeps) >/dev/null 2>&1
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
unmet=()
for a in "${checkbuilddeps[@]}"; do
  # Without dpkg-dev nothing can be checked yet; it comes with the tools.
  if ! command -v dpkg-checkbuilddeps >/dev/null || ! builddeps_met "$a"; then unmet+=("$a"); fi
done
[ ${#missing[@]} -eq 0 ] && [ ${#unmet[@]} -eq 0 ] && exit 0

log=${DEPS_LOG:-$root/build/deps.log}
mkdir -p "$(dirname "$log")"
log=$(cd "$(dirname "$log")" && pwd)/$(basename "$log")
shown=${log#"$PWD"/}
echo "== $(date -u '+%F %T') ${targets[*]}: ${missing[*]}" >>"$log"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Packages for ${targets[*]} are missing and there is no sudo: run $0 ${targets[*]} as root." >&2
    exit 1
  fi
  sudo=(sudo)
  # A password prompt belongs on the terminal, not in the log.
  sudo -n true 2>/dev/null || sudo -v
fi
# sudo resets the environment, so the frontend is set on its command line.
as_root() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "$@" >>"$log" 2>&1; }
# apt_root COMMAND...: as_root, but while another apt or dpkg holds its lock,
# waits and tries again, up to APT_LOCK_WAIT seconds in all.
lock_wait=${APT_LOCK_WAIT:-600}
lock_deadline=
apt_root() {
  local size
  while :; do
    size=$(stat -c %s "$log")
    as_root "$@" && return 0
    tail -c +$((size + 1)) "$log" |
      grep -q -E 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock (the )?(administration )?directory' ||
      return 1
    if [ -z "$lock_deadline" ]; then
      lock_deadline=$((SECONDS + lock_wait))
      echo "another apt or dpkg is running (unattended upgrades?): waiting for it, at most $lock_wait s"
    fi
    if [ "$SECONDS" -ge "$lock_deadline" ]; then
      echo "another apt or dpkg still holds the package lock after $lock_wait s; run this again once it is done (APT_LOCK_WAIT sets the wait)" >&2
      exit 1
    fi
    sleep "${APT_LOCK_POLL:-5}"
  done
}
fail() {
  echo "$1 failed; the end of $shown:" >&2
  tail -n 25 "$log" >&2
  exit 1
}

for a in "${foreign[@]}"; do
  if ! grep -qx "$a" <<<"$(dpkg --print-foreign-architectures)"; then
    echo "adding the Debian architecture $a (log: $shown)"
    apt_root dpkg --add-architecture "$a" || fail "dpkg --add-architecture $a"
  fi
done
echo "updating the package lists (log: $shown)"
apt_root apt-get update || fail "apt-get update"
if [ ${#missing[@]} -gt 0 ]; then
  # What apt would install, dependencies included, as the count to show.
  plan=$(apt-get -s install --no-install-recommends "${missing[@]}" 2>>"$log") ||
    fail "apt-get install (dry run)"
  count=$(grep -c '^Inst ' <<<"$plan" || true)
  [ "$count" = 1 ] && noun=package || noun=packages
  echo "installing $count $noun for ${DEPS_FOR:-${targets[*]}} (log: $shown)"
  apt_root apt-get install -y --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}" ||
    fail "apt-get install"
fi
for a in "${checkbuilddeps[@]}"; do
  builddeps_met "$a" && continue
  echo "installing the build dependencies of debian/control${a:+ for $a} (log: $shown)"
  if [ -n "$a" ]; then
    apt_root apt-get build-dep -y --no-install-recommends -o Dpkg::Use-Pty=0 -a "$a" -P cross,nocheck "$root" ||
      fail "apt-get build-dep -a $a"
  else
    apt_root apt-get build-dep -y --no-install-recommends -o Dpkg::Use-Pty=0 "$root" ||
      fail "apt-get build-dep"
  fi
done
