#!/usr/bin/env bash
# Runs every test under a private virtual X server with GLib criticals fatal.
# The tests get a network namespace of their own (as root a plain one,
# otherwise one inside a user namespace), so the fixed ports 8886/8887 never
# meet a Tessaloom or gateway simulator running beside them. Where neither can
# be made (a plain chroot, some containers), the tests that bind those ports
# run on the machine's loopback while both are free; while another program
# holds one they are left out, and the count is shown. TESSALOOM_FIXED_PORTS=1
# runs them anyway: each then fails at once, naming the port.
set -euo pipefail
build=${1:-build}
shift || true

if [ -z "${TESSALOOM_NETNS:-}" ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    exec unshare --net env TESSALOOM_NETNS=1 "$0" "$build" "$@"
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net env TESSALOOM_NETNS=1 "$0" "$build" "$@"
  fi
fi

# The first of the fixed ports that a UDP socket on this machine holds.
held_port() {
  local port
  for port in 8887 8886; do
    if [ -n "$(ss -Hanu "( sport = :$port )" 2>/dev/null)" ]; then
      echo "$port"
      return
    fi
  done
}

left_out=
if [ -n "${TESSALOOM_NETNS:-}" ]; then
  ip link set lo up
else
  port=$(held_port)
  if [ -z "$port" ] || [ "${TESSALOOM_FIXED_PORTS:-}" = 1 ]; then
    echo "No private network namespace here (unshare --net): the tests that bind ports 8886/8887 run on this machine's loopback."
  else
    # Several -LE leave out only what matches all of them: a caller's joins this one.
    args=() exclude=
    while [ $# -gt 0 ]; do
      case $1 in
        -LE | --label-exclude) exclude="$exclude|$2"; shift 2 ;;
        *) args+=("$1"); shift ;;
      esac
    done
    count=$(ctest --test-dir "$build" -N -L fixed_ports ${exclude:+-LE "${exclude#|}"} ${args[@]+"${args[@]}"} |
      sed -n 's/^Total Tests: //p')
    what="$count tests that bind"
    [ "$count" != 1 ] || what="1 test that binds"
    left_out="Left out $what ports 8886/8887: there is no private network namespace here (unshare --net) and port $port is in use by another program. Close it and run again to include them."
    echo "$left_out"
    set -- ${args[@]+"${args[@]}"} -LE "fixed_ports$exclude"
  fi
fi

export G_DEBUG=fatal-criticals
# No test writes the day's log into the home folder or notifies the desktop
# it runs on; the tests that need a session bus bring their own.
state=$(cd "$build" && pwd)/test-state
mkdir -p "$state"
export XDG_STATE_HOME=$state
export DBUS_SESSION_BUS_ADDRESS=unix:path=$state/no-bus
export NO_AT_BRIDGE=1
# GAIL gives the widgets their accessible objects, which the tests inspect.
export GTK_MODULES=gail
status=0
xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${TEST_JOBS:-2}" "$@" || status=$?
# Under ctest's summary, which counts only what ran.
[ -z "$left_out" ] || echo "$left_out"
exit "$status"
