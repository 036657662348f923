#!/usr/bin/env bash
# Builds the Debian source package and the binary ones from debian/ for this
# machine, or cross-builds the binary ones for ARCH (arm64, armhf), in a copy
# of the source tree below OUT, then checks them all with lintian and the
# programs with hardening-check. The .deb, .changes and
# .buildinfo files land in OUT; the build log in OUT/ARCH/build.log.
# A cross build runs all of this in a throwaway chroot (mmdebstrap), so that
# the foreign architecture, the cross compilers and the ARCH libraries never
# reach this machine.
# usage: package.sh [ARCH]   (OUT is build-package, JOBS the build's jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
build_arch=$(dpkg --print-architecture)
arch=${1:-$build_arch}
out=$(pwd)/${OUT:-build-package}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

if [ "$arch" != "$build_arch" ] && [ -z "${TESSALOOM_IN_CHROOT:-}" ]; then
  scripts/install-deps.sh chroot
  version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' debian/changelog)
  mkdir -p "$out"
  tree=$out/$arch-tree.tar
  rm -rf "${out:?}/$arch" "$tree"
  git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
    if [ -e "$f" ]; then printf '%s\0' "$f"; fi
  done | tar -c --null -T - -f "$tree"
  log=$out/$arch-chroot.log
  echo "Cross-building for $arch in a throwaway chroot (log: ${log#"$PWD"/})"
  # The chroot keeps its results and logs, not its build trees.
  status=0
  scripts/throwaway-chroot.sh --arch "$arch" --copy-in "$tree" --copy-out /srv/out "$out" -- "
    mkdir src && tar -x -C src -f $arch-tree.tar && cd src &&
    { TESSALOOM_IN_CHROOT=1 JOBS=$jobs DEB_BUILD_OPTIONS='${DEB_BUILD_OPTIONS:-}' scripts/package.sh $arch; s=\$?; } ;
    rm -rf build-package/$arch/tessaloom-$version build-package/$arch/tests build-package/$arch/check ;
    mkdir -p /srv/out && cp -a build-package/. /srv/out/ && exit \$s" 2>"$log" || status=$?
  rm -f "$tree"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "the cross build for $arch failed; the whole log is $log" >&2
    exit 1
  fi
  # Which tree these packages are from: the tests that check them need to know.
  scripts/source-hash.sh >"$out/tessaloom_${version}_$arch.source"
  sed -n '/^Building\|^lintian\|^  [^ ]*\.deb$\|^blhc\|^Display-free\|^[0-9]*% tests passed\|^Packages in/p' "$log"
  exit 0
fi

if [ "$arch" = "$build_arch" ]; then
  scripts/install-deps.sh package
  # Source and binaries; the suite runs as part of the build unless
  # DEB_BUILD_OPTIONS says nocheck.
  build=(dpkg-buildpackage -us -uc -F "-j$jobs")
else
  scripts/install-deps.sh "cross-$arch"
  # The nocheck profile drops the test-only build dependencies; the option
  # beside it tells every tool that no test runs.
  build=(env DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b "-j$jobs" -a "$arch" -Pcross,nocheck)
fi
# After the install step: dpkg-parsechangelog comes with dpkg-dev.
version=$(dpkg-parsechangelog -S Version)

# A copy of what the checkout holds (tracked files and new ones not ignored),
# so build trees and results stay out of it and nothing stale gets in.
work=$out/$arch
src=$work/tessaloom-$version
rm -rf "$work"
mkdir -p "$src"
source_hash=
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  source_hash=$(scripts/source-hash.sh)
  git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
    if [ -e "$f" ]; then printf '%s\0' "$f"; fi
  done | tar -c --null -T - | tar -x -C "$src"
else
  tar -c --exclude='./build*' --exclude=./fuzz-out . | tar -x -C "$src"
fi

echo "Building the Debian packages for $arch (log: ${work#"$PWD"/}/build.log)"
if ! (cd "$src" && "${build[@]}") >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "dpkg-buildpackage failed for $arch; the whole log is $work/build.log" >&2
  exit 1
fi

changes=tessaloom_${version}_$arch.changes
# Which tree these packages are from: the tests that check them need to know.
[ -z "$source_hash" ] || echo "$source_hash" >"$out/tessaloom_${version}_$arch.source"
mapfile -t files < <(sed -n '/^Files:/,/^[^ ]/{s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p}' "$work/$changes")
for f in "${files[@]}" "$changes"; do
  mv -f "$work/$f" "$out/"
done

# Errors and warnings fail the build; info and pedantic tags are shown as what
# they are, notes.
echo "lintian $changes"
lintian_log=$work/lintian.log
if ! lintian --fail-on error,warning --display-info --pedantic "$out/$changes" >"$lintian_log"; then
  cat "$lintian_log" >&2
  echo "lintian found errors or warnings (E:, W: above)" >&2
  exit 1
fi
if [ -s "$lintian_log" ]; then
  echo "lintian: no errors or warnings; its informational (I:) and pedantic (P:) notes, which need no change:"
  sed 's/^/  /' "$lintian_log"
fi

# The compiler and linker got dpkg-buildflags' hardening on every line ...
# (debhelper makes the build verbose; blhc's "NONVERBOSE BUILD" only means
# that a parallel build printed a command far from its progress line).
blhc "$work/build.log" >"$work/blhc.log" || true
if grep -q 'missing' "$work/blhc.log"; then
  grep 'missing' "$work/blhc.log" >&2
  echo "blhc: the build log lacks hardening flags" >&2
  exit 1
fi
# ... and every program carries it. Control-flow protection is no feature of
# dpkg-buildflags on Debian 12. A fortified program whose every fortifiable
# call the compiler proved safe shows no protected functions at all; that one
# finding is left to blhc, which saw -D_FORTIFY_SOURCE on each compile.
status=0
if [ "$arch" != "$build_arch" ]; then
  # hardening-check disassembles with plain objdump, which knows no other CPU.
  mkdir -p "$work/bin"
  ln -sf "$(command -v "$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-objdump")" "$work/bin/objdump"
  PATH=$work/bin:$PATH
fi
for deb in "${files[@]}"; do
  case "$deb" in *-dbgsym_*) continue ;; *.deb) ;; *) continue ;; esac
  root=$work/check/${deb%%_*}
  mkdir -p "$root"
  dpkg-deb -x "$out/$deb" "$root"
  for bin in "$root"/usr/bin/*; do
    findings=$(hardening-check --quiet --nocfprotection "$bin" | tail -n +2 | grep -v '(ignored)$' |
      grep -v '^ Fortify Source functions: no, only unprotected functions found!$' || true)
    if [ -n "$findings" ]; then
      hardening-check --nocfprotection "$bin" >&2 || true
      status=1
    fi
  done
done
[ "$status" -eq 0 ] || { echo "hardening-check failed" >&2; exit 1; }
echo "blhc and hardening-check: every program is hardened"
# Debian cannot run a cross build's tests; qemu can run the display-free ones,
# built from the same copy with the same flags as the packaged programs.
if [ "$arch" != "$build_arch" ] && [[ " ${DEB_BUILD_OPTIONS:-} " != *" nocheck "* ]]; then
  echo "Display-free tests for $arch under qemu (log: ${work#"$PWD"/}/tests.log)"
  if ! (
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-architecture -a "$arch" -c dpkg-buildflags --export=sh 2>/dev/null)"
    export CXXFLAGS="$CXXFLAGS $CPPFLAGS" CFLAGS="$CFLAGS $CPPFLAGS"
    cmake -S "$src" -B "$work/tests" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/DebianCross.cmake" \
      -DTESSALOOM_CROSS_ARCH="$arch" -DCMAKE_BUILD_TYPE=None
    cmake --build "$work/tests" -j "$jobs"
    scripts/run-tests.sh "$work/tests" -LE 'display|packaging'
  ) >"$work/tests.log" 2>&1; then
    tail -n 40 "$work/tests.log" >&2
    echo "display-free tests failed for $arch; the whole log is $work/tests.log" >&2
    exit 1
  fi
  grep -E '^[0-9]+% tests passed' "$work/tests.log"
fi

printf 'Packages in %s:\n' "${out#"$PWD"/}"
printf '  %s\n' "${files[@]}" | grep '\.deb$'
