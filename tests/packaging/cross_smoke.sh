#!/usr/bin/env bash
# Runs the cross-built packages of ARCH under qemu-user: Tessaloom against the
# simulator, both unpacked from the .debs `make package ARCH=...` built, on a
# virtual X server of their own. Their main window must look like that of
# this machine's build in the same scene, and unlike an empty one. Skipped
# without those packages (or with ones from another state of the tree), or
# without qemu and the ARCH libraries.
# usage: cross_smoke.sh ARCH DEB_DIR VERSION APP SIM SCRATCH_DIR
set -euo pipefail
arch=$1 dir=$2 version=$3 native_app=$4 native_sim=$5 scratch=$6

case "$arch" in
  arm64) qemu=qemu-aarch64-static loader=/lib/ld-linux-aarch64.so.1 ;;
  armhf) qemu=qemu-arm-static loader=/lib/ld-linux-armhf.so.3 ;;
  *) echo "FAIL: unknown architecture $arch" >&2; exit 1 ;;
esac
app_deb=$dir/tessaloom_${version}_$arch.deb
sim_deb=$dir/tessaloom-gateway-sim_${version}_$arch.deb
. "$(dirname "$0")/desktop_files.sh"
skip() { echo "$*; skipped"; exit 77; }
require_current_packages "$dir" "$version" "$arch" cross
command -v "$qemu" >/dev/null || skip "$qemu is not installed"
[ -e "$loader" ] || skip "the $arch libraries are not installed (scripts/install-deps.sh cross-$arch)"
for tool in xvfb-run xdotool import compare dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

if [ -z "${CROSS_SMOKE_INNER:-}" ]; then
  # On a shared loopback a taken port would only show as an empty window.
  for port in 8887 8886; do
    if [ -n "$(ss -Hanu "( sport = :$port )" 2>/dev/null)" ]; then
      echo "FAIL: port $port is in use by another program" >&2
      exit 1
    fi
  done
  rm -rf "$scratch"
  mkdir -p "$scratch/root"
  dpkg-deb -x "$app_deb" "$scratch/root"
  dpkg-deb -x "$sim_deb" "$scratch/root"
  # A screen of its own, so no other test's window gets into the pictures.
  exec env CROSS_SMOKE_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi

# shot NAME APP SIM...: starts SIM, then APP in a working directory whose
# settings point at 127.0.0.2, and writes NAME.png of the main window once two
# pictures a second apart agree. A fixed seed and no live traffic keep the
# scene the same from run to run.
shot() {
  local name=$1 app=$2
  shift 2
  local work=$scratch/$name
  mkdir -p "$work"
  printf '[GENERAL]\nFRNCIP=127.0.0.2\n' >"$work/tessaloom.ini"
  "$@" --seed 42 --rate 86400 >"$work/sim.log" 2>&1 &
  local sim=$!
  for _ in $(seq 50); do grep -q '^-- listening' "$work/sim.log" && break; sleep 0.2; done
  # shellcheck disable=SC2086 # APP may carry the emulator in front
  (cd "$work" && exec $app) >"$work/app.log" 2>&1 &
  local pid=$! window last="" now
  window=$(timeout 120 xdotool search --sync --onlyvisible --pid "$pid" --name '^Tessaloom$' | head -n 1) || true
  if [ -n "$window" ]; then
    for _ in $(seq 60); do
      sleep 1
      import -window "$window" "$work/now.png" 2>/dev/null || continue
      now=$(md5sum <"$work/now.png")
      [ "$now" = "$last" ] && break
      last=$now
    done
    mv "$work/now.png" "$scratch/$name.png"
  fi
  kill "$pid" "$sim" 2>/dev/null || true
  wait "$pid" "$sim" 2>/dev/null || true
  [ -f "$scratch/$name.png" ] || {
    cat "$work/app.log" "$work/sim.log" >&2
    echo "FAIL: no main window from $name" >&2
    exit 1
  }
}
differ() {
  { compare -metric AE -fuzz 5% "$scratch/$1.png" "$scratch/$2.png" null: 2>&1 >/dev/null || true; } | cut -d' ' -f1
}

root=$scratch/root/usr/bin
shot reference "$native_app" "$native_sim" --address 127.0.0.2
shot empty "$native_app" "$native_sim" --address 127.0.0.3
shot "$arch" "$qemu $root/tessaloom" "$qemu" "$root/tessaloom-gateway-sim" --address 127.0.0.2
file "$root/tessaloom" "$root/tessaloom-gateway-sim"

empty=$(differ reference empty)
cross=$(differ reference "$arch")
echo "pixels that differ from this machine's window: empty window $empty, $arch window $cross"
[ "$empty" -gt 10000 ] || { echo "FAIL: the gateway's report hardly changes the window here" >&2; exit 1; }
[ $((cross * 20)) -lt "$empty" ] || { echo "FAIL: the $arch window does not show the gateway's report" >&2; exit 1; }
echo "$arch Tessaloom shows the simulator's stations: $scratch/$arch.png"
