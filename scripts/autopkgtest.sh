#!/usr/bin/env bash
# Runs debian/tests against the packages make package built for this machine:
# autopkgtest with its null runner, inside a throwaway chroot, so the packages
# and their test dependencies are installed there and not here.
# usage: autopkgtest.sh   (the packages in OUT, default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${OUT:-build-package}
version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' debian/changelog)
arch=$(dpkg --print-architecture)
files=("tessaloom_${version}_$arch.deb" "tessaloom-gateway-sim_${version}_$arch.deb"
  "tessaloom_$version.dsc" "tessaloom_$version.tar.xz")
paths=()
for f in "${files[@]}"; do
  [ -f "$out/$f" ] || { echo "no $out/$f: run make package first" >&2; exit 1; }
  paths+=("$out/$f")
done
scripts/install-deps.sh chroot
log=$out/autopkgtest.log
echo "autopkgtest in a throwaway chroot (log: $log)"
if ! scripts/throwaway-chroot.sh --include autopkgtest --copy-in "${paths[@]}" -- \
  "autopkgtest ./${files[0]} ./${files[1]} ./${files[2]} -- null" 2>"$log"; then
  tail -n 40 "$log" >&2
  echo "autopkgtest failed; the whole log is $log" >&2
  exit 1
fi
sed -n '/results - - -/,$p' "$log" | grep -E '^[a-z][a-z0-9-]* +(PASS|FAIL|SKIP)' | sort -u
