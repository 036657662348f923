#!/usr/bin/env bash
# tessaloom's command line. Without a display, --help and --version print and
# exit 0, and an unknown option exits 2; none of them writes tessaloom.ini or
# warns. With DISPLAY unset, GTK's --display still opens the window on the
# test's X server, where SIGTERM closes it as usual.
# usage: command_line_test.sh TESSALOOM VERSION SCRATCH_DIR
set -euo pipefail
app=$1 version=$2 scratch=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
display=${DISPLAY:?the test needs an X server}

# expect STATUS ARGS...: runs the program without a display; its output goes
# to out and err.
expect() {
  local want=$1 status=0
  shift
  env -u DISPLAY "$app" "$@" >out 2>err || status=$?
  [ "$status" -eq "$want" ] || fail "tessaloom $*: exit status $status, not $want: $(cat err)"
  [ ! -e tessaloom.ini ] || fail "tessaloom $* wrote tessaloom.ini"
}

expect 0 --help
grep -q -- '--version' out || fail "--help names no --version: $(cat out)"
grep -q -- '--display=DISPLAY' out || fail "--help names no --display: $(cat out)"
[ ! -s err ] || fail "--help wrote to stderr: $(cat err)"
expect 0 -h
grep -q '^Usage:' out || fail "-h printed no usage"
expect 0 --help-gtk
grep -q -- '--sync' out || fail "--help-gtk names no --sync: $(cat out)"
expect 0 --version
[ "$(cat out)" = "tessaloom $version" ] || fail "--version printed '$(cat out)'"
[ ! -s err ] || fail "--version wrote to stderr: $(cat err)"
expect 2 --no-such-option
grep -q "Unknown option --no-such-option" err || fail "unknown option: $(cat err)"
[ ! -s out ] || fail "unknown option wrote to stdout"

env -u DISPLAY "$app" --display="$display" --name=cmdline-test >app.log 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^Tessaloom$' |
  head -n 1) || true
[ -n "$window" ] || fail "no window on $display: $(cat app.log)"
# --name reached GTK: it is the instance part of the window's class.
DISPLAY=$display xdotool search --classname '^cmdline-test$' | grep -qx "$window" ||
  fail "--name did not reach GTK"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || fail "SIGTERM: exit status $status: $(cat app.log)"
grep -q '^FRNCIP=127.0.0.1' tessaloom.ini || fail "no settings written on close"
cd /
rm -rf "$scratch"
echo PASS
