#!/usr/bin/env bash
# Runs every test under a private virtual X server with GLib criticals fatal.
# The tests get a network namespace of their own (as root a plain one,
# otherwise one inside a user namespace), so the fixed ports 8886/8887 never
# meet a Tessaloom or gateway simulator running beside them. Where neither can
# be made, the tests that bind those ports are left out, unless
# TESSALOOM_FIXED_PORTS=1 asks for them on the shared loopback.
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
if [ -n "${TESSALOOM_NETNS:-}" ]; then
  ip link set lo up
elif [ "${TESSALOOM_FIXED_PORTS:-}" != 1 ]; then
  echo "No private network namespace here (unshare --net): skipping the tests that bind ports 8886/8887 (TESSALOOM_FIXED_PORTS=1 runs them on the shared loopback)."
  # Several -LE leave out only what matches all of them: a caller's joins this one.
  args=() exclude=fixed_ports
  while [ $# -gt 0 ]; do
    case $1 in
      -LE | --label-exclude) exclude="$exclude|$2"; shift 2 ;;
      *) args+=("$1"); shift ;;
    esac
  done
  set -- "${args[@]}" -LE "$exclude"
fi

export G_DEBUG=fatal-criticals
export NO_AT_BRIDGE=1
# GAIL gives the widgets their accessible objects, which the tests inspect.
export GTK_MODULES=gail
exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${TEST_JOBS:-2}" "$@"
