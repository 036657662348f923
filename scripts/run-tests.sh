#!/usr/bin/env bash
# Runs every test under a private virtual X server with GLib criticals fatal.
# As root the tests get a network namespace of their own, so the fixed ports
# 8886/8887 never meet a Tessaloom or gateway simulator running beside them.
set -euo pipefail
build=${1:-build}
shift || true

if [ "$(id -u)" -eq 0 ] && [ -z "${TESSALOOM_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env TESSALOOM_NETNS=1 "$0" "$build" "$@"
fi
if [ -n "${TESSALOOM_NETNS:-}" ]; then
  ip link set lo up
fi

export G_DEBUG=fatal-criticals
export NO_AT_BRIDGE=1
# GAIL gives the widgets their accessible objects, which the tests inspect.
export GTK_MODULES=gail
exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure -j "${TEST_JOBS:-2}" "$@"
