#!/usr/bin/env bash
# The code gates CI runs (make lint), each reporting file:line for what it
# finds: the build with every compiler warning an error, clang-format over
# every C and C++ file, and clang-tidy (.clang-tidy) over every compiled one.
# All three run; the script fails if any found something.
#   scripts/lint.sh [BUILD_DIR]   default build-lint, a tree of its own
#   configured with TESSALOOM_WERROR=ON and the Debian package's compiler and
#   linker flags, so what warns in a package build fails here too.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-lint}
clang_format=${CLANG_FORMAT:-clang-format-14}
run_clang_tidy=${RUN_CLANG_TIDY:-run-clang-tidy-14}
jobs=${JOBS:-$(nproc)}
failed=()

# debian/rules asks for every hardening feature; dh passes CPPFLAGS along
# with the compiler flags, as here.
eval "$(cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
echo "== build, warnings as errors, with the package's flags ($build)"
if ! { cmake -S "$root" -B "$build" -DTESSALOOM_WERROR=ON -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >/dev/null &&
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

echo "== include directions"
if ! "$root/scripts/check-includes.sh" "$root"; then
  failed+=("include directions (the lines above name file, line and include)")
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
