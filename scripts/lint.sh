#!/usr/bin/env bash
# The code gates CI runs (make lint), each reporting file:line for what it
# finds: the build with every compiler warning an error, clang-format over
# every C and C++ file, and clang-tidy (.clang-tidy) over every compiled one.
# All three run; the script fails if any found something.
#   scripts/lint.sh [BUILD_DIR]   default build; configured with TESSALOOM_WERROR=ON
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
clang_format=${CLANG_FORMAT:-clang-format-14}
run_clang_tidy=${RUN_CLANG_TIDY:-run-clang-tidy-14}
jobs=${JOBS:-$(nproc)}
failed=()

echo "== build, warnings as errors ($build)"
if ! { cmake -S "$root" -B "$build" -DTESSALOOM_WERROR=ON >/dev/null &&
  cmake --build "$build" -j "$jobs" >"$build/lint-build.log" 2>&1; }; then
  grep -E -A4 ': (error|warning):' "$build/lint-build.log" ||
    tail -n 40 "$build/lint-build.log"
  failed+=("build (compiler warnings are errors; the lines above name file and line)")
fi

echo "== clang-format"
cd "$root"
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if ! "$clang_format" --dry-run --Werror "${sources[@]}"; then
  failed+=("clang-format (run: $clang_format -i on the files above)")
fi

echo "== clang-tidy"
if [ ! -f "$build/compile_commands.json" ]; then
  failed+=("clang-tidy (no $build/compile_commands.json)")
else
  folders='alerts|alertwindow|app|bench|lcdwindow|link|mainwindow|settings|shell|tests|tools'
  tidy_log="$build/lint-tidy.log"
  "$run_clang_tidy" -p "$build" -quiet -j "$jobs" "^$root/($folders)/" 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' >"$tidy_log"
  tidy_status=${PIPESTATUS[0]}
  if [ "$tidy_status" -ne 0 ] || grep -q -E ': (error|warning):' "$tidy_log"; then
    grep -v -E '^(clang-tidy|Running clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed|Use -header-filter|Error while processing)' \
      "$tidy_log"
    failed+=("clang-tidy (.clang-tidy; the lines above name file, line and check)")
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'lint failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "lint: no findings"
