#!/usr/bin/env bash
# Starts Tessaloom from its own working directory under the build folder, so
# the operator's tessaloom.ini elsewhere is left alone.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work="$build/run"
mkdir -p "$work"
cd "$work"
exec "$build/tessaloom"
