#!/usr/bin/env bash
# Runs every test under a private virtual X server with GLib criticals fatal.
set -euo pipefail
build=${1:-build}
shift || true
export G_DEBUG=fatal-criticals
export NO_AT_BRIDGE=1
# GAIL gives the widgets their accessible objects, which the tests inspect.
export GTK_MODULES=gail
exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure -j "${TEST_JOBS:-2}" "$@"
