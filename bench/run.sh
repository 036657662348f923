#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them under a private virtual X server
# in a network namespace of their own (the ports 8886/8887 are shared on this
# machine), prints the table and writes it to docs/performance.md.
# Usage: bench/run.sh [BUILD_DIR] [options and phases of tessaloom_bench]
# (default build-bench and every phase; only a full run writes the file).
# TESSALOOM_BENCH_OLD=PATH adds an earlier build of the program to the
# recovery figures.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
build=build-bench
case "${1:-}" in
  "" | -* | startup | flood* | latency | growth* | hostile* | recovery* | idle) ;;
  *) build=$1; shift ;;
esac

if [ -z "${TESSALOOM_BENCH_INSIDE:-}" ]; then
  log=$(mktemp)
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$build" -j "${JOBS:-4}" --target tessaloom bare_window tessaloom_bench; } \
    >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  # A private network namespace: as root a plain one, otherwise one inside a
  # user namespace where we are root.
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n env TESSALOOM_BENCH_INSIDE=1 "$script" "$build" "$@"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn env TESSALOOM_BENCH_INSIDE=1 "$script" "$build" "$@"
  fi
  echo "bench/run.sh: cannot make a private network namespace (unshare -n)" >&2
  exit 1
fi
ip link set lo up
build=$(realpath "$build")

# Neither the program nor the bare window loads accessibility modules here.
unset GTK_MODULES
export NO_AT_BRIDGE=1
table=$(mktemp)
# The day's logs the runs write stay out of the user's own state folder.
XDG_STATE_HOME=$(mktemp -d)
export XDG_STATE_HOME
trap 'rm -f "$table"; rm -rf "$XDG_STATE_HOME"' EXIT
xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
  "$build/bench/tessaloom_bench" --program "$build/tessaloom" --bare "$build/bench/bare_window" \
  ${TESSALOOM_BENCH_OLD:+--old "$TESSALOOM_BENCH_OLD"} "$@" >"$table"
cat "$table"

# A run of only some phases is for looking at, not for the record.
[ $# -eq 0 ] || exit 0
{
  echo "# Performance"
  echo
  echo "Written by \`make bench\` (bench/run.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'):"
  echo "$(nproc) cores, $(uname -sr), Release build, Xvfb, private network namespace."
  echo
  cat bench/reading.md
  echo
  cat "$table"
  echo
  cat bench/findings.md
} >docs/performance.md
