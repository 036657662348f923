#!/usr/bin/env bash
# Starts the gateway simulator on 127.0.0.2 and Tessaloom beside it, in a
# working directory under the build folder whose tessaloom.ini points at the
# simulator, so the operator's own settings are left alone. The simulator
# stops when Tessaloom closes.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  echo "make run needs a graphical desktop (DISPLAY is not set): run it in a terminal on the desktop." >&2
  exit 1
fi
[ "${1:-}" != --check-display ] || exit 0
build=$(cd "${1:-build}" && pwd)
work="$build/run"
mkdir -p "$work"
cd "$work"
[ -f tessaloom.ini ] || printf '[GENERAL]\nFRNCIP=127.0.0.2\n' > tessaloom.ini


"$build/tools/gateway-sim/tessaloom-gateway-sim" --address 127.0.0.2 --peer 127.0.0.1 \
  --state "$work/gateway-sim.state" >"$work/gateway-sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
sleep 0.3
echo "Gateway simulator on 127.0.0.2 (log: $work/gateway-sim.log)"
"$build/tessaloom"
