#!/usr/bin/env bash
# Renders the README's screenshots: Tessaloom beside the gateway simulator,
# under a private X server and network namespace (`make screenshots`).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
if [ -z "${TESSALOOM_NETNS:-}" ]; then
  # As root a plain network namespace, otherwise one inside a user namespace.
  ns=(--net)
  [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null || ns=(--user --map-root-user --net)
  exec unshare "${ns[@]}" env TESSALOOM_NETNS=1 "$0" "$build"
fi
ip link set lo up
Xvfb :79 -screen 0 1760x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=:79
work=$(mktemp -d)
printf '[GENERAL]\nFRNCIP=127.0.0.2\n\n[POSITION]\nLCDTOP=60\nLCDLEFT=1375\n\n[ALERTS]\nWATCHLIST=DL1ABC,DB0XYZ,net control\n' >"$work/tessaloom.ini"
# The day's log of this run stays in the scratch folder; no desktop is told.
export XDG_STATE_HOME=$work/state DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
"$build/tools/gateway-sim/tessaloom-gateway-sim" --address 127.0.0.2 --seed 7 --rate 0.5 >/dev/null 2>&1 &
sim=$!
(cd "$work" && exec "$build/tessaloom") &
app=$!
trap 'kill $app $sim $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 4
main=$(xdotool search --sync --onlyvisible --name '^Tessaloom$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 60)) $((Y + 20)) click 1   # Show Virtual LCD
sleep 5
lcd=$(xdotool search --sync --onlyvisible --name '^Virtual LCD$' | head -1)
import -window "$main" docs/screenshot-main.png
import -window "$lcd" docs/screenshot-lcd.png
# The Alerts window, by its key from the main window.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+a
alerts=$(xdotool search --sync --onlyvisible --name '^Alerts$' | head -1)
sleep 1
import -window "$alerts" docs/screenshot-alerts.png
echo "wrote docs/screenshot-main.png, docs/screenshot-lcd.png and docs/screenshot-alerts.png"
