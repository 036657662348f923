#!/usr/bin/env bash
# scripts/install-deps.sh while another apt holds the package lock, with an
# apt-get and a dpkg-query on PATH that play the system: apt-get fails as apt
# does while the lock is taken, the first LOCKED times it is called. The
# script waits and goes on once the lock is free, and gives up with a clear
# message when the wait runs out; a failure of another kind fails at once.
# usage: install_deps_lock.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/bin"
cat >"$scratch/bin/apt-get" <<'FAKE'
#!/bin/sh
# The dry run takes no lock and plans one package.
case " $* " in *" -s "*) echo "Inst build-essential (12.9 Debian:12/stable [amd64])"; exit 0 ;; esac
echo "apt-get $*" >>"$SCRATCH/calls"
n=$(cat "$SCRATCH/count" 2>/dev/null || echo 0)
echo $((n + 1)) >"$SCRATCH/count"
if [ "$n" -lt "$LOCKED" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)"
  exit 100
fi
[ "${BROKEN:-}" != 1 ] || { echo "E: Unable to locate package build-essential"; exit 100; }
exit 0
FAKE
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/dpkg-query"
chmod +x "$scratch/bin/apt-get" "$scratch/bin/dpkg-query"

# run NAME VAR=VALUE...: the script as root for target build, output in NAME.out.
run() {
  local name=$1
  shift
  rm -f "$scratch/count" "$scratch/calls"
  env PATH="$scratch/bin:$PATH" SCRATCH="$scratch" DEPS_LOG="$scratch/$name.log" APT_LOCK_POLL=0.2 \
    DEPS_FOR="make run" "$@" "$source_dir/scripts/install-deps.sh" build >"$scratch/$name.out" 2>&1
}
expect() { grep -qF -- "$2" "$scratch/$1.out" || { cat "$scratch/$1.out" >&2; fail "$1: no \"$2\""; }; }
[ "$(id -u)" -eq 0 ] || { echo "not root here, so sudo would ask; skipped"; exit 77; }

run waits LOCKED=3 || { cat "$scratch/waits.out" >&2; fail "waits: failed though the lock came free"; }
expect waits "another apt or dpkg is running (unattended upgrades?): waiting for it, at most 600 s"
expect waits "installing 1 package for make run"
[ "$(grep -c 'waiting for it' "$scratch/waits.out")" -eq 1 ] || fail "waits: said it more than once"
# Three refusals, then update and install went through.
[ "$(cat "$scratch/count")" -eq 5 ] || fail "waits: apt-get ran $(cat "$scratch/count") times, not 5"
tail -n 1 "$scratch/calls" | grep -q '^apt-get install ' || fail "waits: no install at the end"

start=$SECONDS
if run gives_up LOCKED=1000 APT_LOCK_WAIT=2; then fail "gives_up: passed with the lock held"; fi
expect gives_up "another apt or dpkg still holds the package lock after 2 s"
[ $((SECONDS - start)) -lt 60 ] || fail "gives_up: waited $((SECONDS - start)) s"

if run broken LOCKED=0 BROKEN=1; then fail "broken: passed"; fi
expect broken "apt-get update failed"
if grep -q 'waiting for it' "$scratch/broken.out"; then fail "broken: waited for a lock"; fi
[ "$(cat "$scratch/count")" -eq 1 ] || fail "broken: apt-get ran $(cat "$scratch/count") times"
rm -rf "$scratch"
echo PASS
