#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs the whole test suite there. Any report stops the test
# that made it; leaks count, except those inside the toolkit's own libraries
# (tests/lsan.supp).
#   scripts/sanitize-test.sh [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SANITIZE_BUILD:-$root/build-asan}

# Set before building too: test discovery runs the test programs.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

cmake -S "$root" -B "$build" -DTESSALOOM_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc)
cmake --build "$build" -j "${JOBS:-$((jobs < 4 ? jobs : 4))}"
exec "$root/scripts/run-tests.sh" "$build" "$@"
