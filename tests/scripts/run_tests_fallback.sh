#!/usr/bin/env bash
# scripts/run-tests.sh where unshare can make no namespace (an unshare on PATH
# that always fails), over a scratch test tree of two cases: one that binds no
# port, and a real window test that binds 8886/8887. While the simulator holds
# 8886 the window test is left out and counted; with the ports free it runs on
# the shared loopback; asked for anyway, it fails at once, naming the port,
# and leaves no scratch folder behind.
# usage: run_tests_fallback.sh SOURCE_DIR WINDOW_TEST SIM SCRATCH_DIR
set -euo pipefail
source_dir=$1 window_test=$2 sim=$3 scratch=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/tree"
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/unshare"
chmod +x "$scratch/bin/unshare"
cat >"$scratch/tree/CTestTestfile.cmake" <<CTEST
add_test(portless true)
add_test(binds_ports "$window_test" --gtest_filter=LifecycleTest.WithoutSettingsTheHostIsLoopback)
set_tests_properties(binds_ports PROPERTIES LABELS fixed_ports
  ENVIRONMENT TESSALOOM_FIXED_PORTS_NEEDED=1 TIMEOUT 120)
CTEST

# run NAME [VAR=VALUE...]: run-tests.sh over the scratch tree, output in NAME.log.
run() {
  local name=$1
  shift
  env -u TESSALOOM_NETNS PATH="$scratch/bin:$PATH" "$@" \
    "$source_dir/scripts/run-tests.sh" "$scratch/tree" >"$scratch/$name.log" 2>&1
}
expect() { # LOG TEXT
  grep -qF -- "$2" "$scratch/$1.log" || { cat "$scratch/$1.log" >&2; fail "$1: no \"$2\""; }
}

"$sim" --address 127.0.0.1 --quiet >/dev/null 2>&1 &
holder=$!
trap 'kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -n "$(ss -Hanu '( sport = :8886 )')" ] && break
  sleep 0.1
done
[ -n "$(ss -Hanu '( sport = :8886 )')" ] || fail "the simulator did not bind port 8886"

run held || fail "held: run-tests.sh failed"
expect held "Left out 1 test that binds ports 8886/8887"
expect held "port 8886 is in use by another program"
expect held "100% tests passed, 0 tests failed out of 1"
# The count stands under ctest's summary too.
[ "$(tail -n 1 "$scratch/held.log")" = "$(grep -m1 '^Left out' "$scratch/held.log")" ] ||
  fail "held: the count is not the last line"

# A folder of its own, so other tests' scratch folders meanwhile do not count.
mkdir "$scratch/tmp"
start=$SECONDS
if run forced TESSALOOM_FIXED_PORTS=1 TMPDIR="$scratch/tmp"; then fail "forced: passed with port 8886 taken"; fi
expect forced "port 8886 is in use by another program"
expect forced "1 tests failed out of 2"
# Far below the case's 120 s timeout: it never waited for datagrams.
[ $((SECONDS - start)) -lt 100 ] || fail "forced: took $((SECONDS - start)) s"
left=$(ls -d "$scratch"/tmp/tessaloom-test-* 2>/dev/null || true)
[ -z "$left" ] || fail "forced: left behind $left"

kill "$holder"
wait "$holder" 2>/dev/null || true
run free || { cat "$scratch/free.log" >&2; fail "free: run-tests.sh failed"; }
expect free "run on this machine's loopback"
expect free "100% tests passed, 0 tests failed out of 2"
if grep -q '^Left out' "$scratch/free.log"; then fail "free: tests were left out"; fi
rm -rf "$scratch"
echo "PASS"
