#!/usr/bin/env bash
# Installs the build tree into a scratch root and checks that everything the
# desktop looks for is there and valid.
# usage: install_test.sh BUILD_DIR SCRATCH_DIR VERSION
set -euo pipefail
build=$1 scratch=$2 version=$3
. "$(dirname "$0")/desktop_files.sh"
need_tools cmake desktop-file-validate appstreamcli od gzip zcat
failures=0

rm -rf "$scratch"
mkdir -p "$scratch"
DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }

check_tree "$scratch/root" "$version"
while read -r path; do
  is_expected_file "$path" || fail "unexpected file /$path"
  # Compression and the terms in /usr/share/doc are the packaging's business.
  case "$path" in *.gz | usr/share/doc/*) fail "the upstream install holds /$path" ;; esac
done < <(cd "$scratch/root" && find . ! -type d -printf '%P\n')

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install tree OK"
