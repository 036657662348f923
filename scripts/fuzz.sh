#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side, one
# worker each, seeded from the corpora in tests/fuzz/corpus. What a run finds
# goes to a scratch corpus outside the tree ($FUZZ_OUT, default
# /tmp/tessaloom-fuzz), never into the committed seeds. Beside them the real
# program under a virtual X server takes generated hostile lines into every
# view for as long, in rounds with fresh seeds (make test runs a few hundred).
#
#   scripts/fuzz.sh [seconds-per-target]   default 600
#   scripts/fuzz.sh --smoke                the seeds plus 20 s each, as CI runs it
#                                          (no hostile lines: make test has them)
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

# The hostile lines, from the tests' own tree; each round stays within the
# test's time limit, and a failing round names its seed.
hostile() {
  local tree=$root/build end=$((SECONDS + seconds)) round=0 seed
  cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build "$tree" -j "${JOBS:-4}" \
    --target gui_hostile_text_test >/dev/null || return 1
  while [ $SECONDS -lt $end ]; do
    round=$((round + 1))
    seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    if ! TESSALOOM_HOSTILE_SEED=$seed TESSALOOM_HOSTILE_LINES=1000000 \
      TESSALOOM_HOSTILE_SECONDS=$((end - SECONDS < 90 ? end - SECONDS + 1 : 90)) \
      "$root/scripts/run-tests.sh" "$tree" -V -R '^HostileTextTest.GeneratedHostileLinesChangeNoLayout$'; then
      echo "hostile lines: FAILED in round $round, seed $seed" >&2
      return 1
    fi
  done
}
if ! $smoke; then
  hostile >"$out/hostile.log" 2>&1 &
  pids+=($!)
  targets+=(hostile)
fi

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    if [ "$t" = hostile ]; then
      lines=$(sed -n 's/.*hostile lines taken: \([0-9]*\).*/\1/p' "$out/$t.log" |
        awk '{ n += $1 } END { print n }')
      echo "hostile lines: ${lines:-?} lines in ${seconds} s, no findings"
    else
      runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$out/$t.log")
      echo "fuzz_$t: ${runs:-?} runs in ${seconds} s, no findings"
    fi
  else
    status=1
    echo "$t: FAILED, log $out/$t.log" >&2
    grep -E -A3 'check failed|ERROR:|runtime error|SUMMARY|Test unit written|Failure|FAILED' \
      "$out/$t.log" >&2 ||
      tail -n 30 "$out/$t.log" >&2
  fi
done
# A failed smoke run keeps its folder: the log and the crashing input are in it.
if [ $status -ne 0 ] && $smoke; then
  trap - EXIT
  echo "kept $out" >&2
fi
exit $status
