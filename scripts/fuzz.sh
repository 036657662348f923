#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side, one
# worker each, seeded from the corpora in tests/fuzz/corpus. What a run finds
# goes to a scratch corpus outside the tree ($FUZZ_OUT, default
# /tmp/tessaloom-fuzz), never into the committed seeds.
#
#   scripts/fuzz.sh [seconds-per-target]   default 600
#   scripts/fuzz.sh --smoke                the seeds plus 20 s each, as CI runs it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
targets=(messages lcd ini)

smoke=false
seconds=600
case "${1:-}" in
  --smoke) smoke=true; seconds=20 ;;
  "") ;;
  *[!0-9]*) echo "usage: $0 [seconds-per-target | --smoke]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

if $smoke; then
  # A fresh corpus each time, so CI always starts from the committed seeds.
  out=$(mktemp -d "${TMPDIR:-/tmp}/tessaloom-fuzz-smoke.XXXXXX")
  trap 'rm -rf "$out"' EXIT
else
  out=${FUZZ_OUT:-${TMPDIR:-/tmp}/tessaloom-fuzz}
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTESSALOOM_FUZZ=ON -DTESSALOOM_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target "${targets[@]/#/fuzz_}"

declare -A max_len=([messages]=8192 [lcd]=1024 [ini]=4096)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/$t" "$out/artifacts"
  args=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -print_final_stats=1
        -artifact_prefix="$out/artifacts/$t-")
  [ -f "$root/tests/fuzz/$t.dict" ] && args+=(-dict="$root/tests/fuzz/$t.dict")
  # The first folder receives new inputs; the seeds are only read.
  "$build/fuzz/fuzz_$t" "${args[@]}" "$out/$t" "$root/tests/fuzz/corpus/$t" >"$out/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$out/$t.log")
    echo "fuzz_$t: ${runs:-?} runs in ${seconds} s, no findings"
  else
    status=1
    echo "fuzz_$t: FAILED, log $out/$t.log" >&2
    grep -E -A3 'check failed|ERROR:|runtime error|SUMMARY|Test unit written' "$out/$t.log" >&2 ||
      tail -n 30 "$out/$t.log" >&2
  fi
done
# A failed smoke run keeps its folder: the log and the crashing input are in it.
if [ $status -ne 0 ] && $smoke; then
  trap - EXIT
  echo "kept $out" >&2
fi
exit $status
