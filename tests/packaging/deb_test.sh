#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder, then
# checks its control fields, its contents and the files it unpacks.
# usage: deb_test.sh CPACK_CONFIG SCRATCH_DIR VERSION
set -euo pipefail
config=$1 scratch=$2 version=$3
. "$(dirname "$0")/desktop_files.sh"
need_tools cpack dpkg dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli od gzip zcat md5sum
failures=0

rm -rf "$scratch"
mkdir -p "$scratch/out"
cpack --config "$config" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }

arch=$(dpkg --print-architecture)
deb=$scratch/out/tessaloom_${version}_$arch.deb
if [ ! -f "$deb" ]; then
  ls -l "$scratch/out" >&2
  echo "FAIL: cpack did not write $(basename "$deb")" >&2
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local value
  value=$(field "$1")
  [ "$value" = "$2" ] || fail "$1 is '$value', expected '$2'"
}
expect_field Package tessaloom
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section hamradio
expect_field Maintainer "The Tessaloom developers <tessaloom@localhost>"
description=$(field Description)
[ "$(head -n 1 <<<"$description")" = "remote control for an FRN radio gateway" ] ||
  fail "Description starts with '$(head -n 1 <<<"$description")'"
[ "$(wc -l <<<"$description")" -gt 2 ] || fail "Description has no long text: $description"
long=$(awk 'length > 80' <<<"$description")
[ -z "$long" ] || fail "Description lines longer than 80 characters: $long"

# Depends comes from dpkg-shlibdeps: real library packages with minimum versions.
depends=$(field Depends)
echo "Depends: $depends"
for lib in 'libgtk2\.0-0(t64)?' 'libglib2\.0-0(t64)?' 'libc6' 'libstdc\+\+6'; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -Eq "^ *$lib \(>= [^)]+\)" ||
    fail "Depends does not name $lib with a minimum version"
done

# Every regular file in the archive: owned by root, with the usual modes, and
# nothing but the program's own files.
listing=$(dpkg-deb -c "$deb")
while read -r mode owner _ _ _ path rest; do
  [ "$owner" = root/root ] || fail "$path is owned by $owner"
  case "$mode" in
    d*) [ "$mode" = drwxr-xr-x ] || fail "directory $path has mode $mode" ;;
    -*)
      case "$path" in
        ./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
        *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
      esac
      is_expected_file "${path#./}" || fail "unexpected file $path"
      ;;
    *) fail "$path is neither a file nor a directory ($mode${rest:+ $rest})" ;;
  esac
done <<<"$listing"

dpkg -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
(cd "$scratch/root" && md5sum -c --quiet "$scratch/control/md5sums") ||
  fail "unpacked files do not match the package's md5sums"
check_tree "$scratch/root" "$version"

# Debug information belongs in a build tree, not in the package.
if command -v readelf >/dev/null; then
  for bin in tessaloom tessaloom-gateway-sim; do
    [ -f "$scratch/root/usr/bin/$bin" ] || continue
    if readelf -S -W "$scratch/root/usr/bin/$bin" | grep -Eq '\.(debug_info|symtab) '; then
      fail "/usr/bin/$bin is not stripped"
    fi
  done
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package $(basename "$deb") OK"
