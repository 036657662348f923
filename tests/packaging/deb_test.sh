#!/usr/bin/env bash
# Checks the Debian packages that `make package` built for this machine: their
# control fields, their contents, and the files they unpack. Without those
# packages, or when they are from another state of the tree, it is skipped.
# usage: deb_test.sh DEB_DIR SCRATCH_DIR VERSION
set -euo pipefail
dir=$1 scratch=$2 version=$3
. "$(dirname "$0")/desktop_files.sh"
need_tools dpkg dpkg-deb desktop-file-validate appstreamcli od gzip zcat md5sum readelf
failures=0

arch=$(dpkg --print-architecture)
app=$dir/tessaloom_${version}_$arch.deb
sim=$dir/tessaloom-gateway-sim_${version}_$arch.deb
require_current_packages "$dir" "$version" "$arch"
rm -rf "$scratch"
mkdir -p "$scratch"
# The source package is built and linted with them; its smoke test comes along.
dsc=$dir/tessaloom_$version.dsc
if [ ! -f "$dsc" ]; then
  fail "no source package $dsc beside the binary ones"
# grep reads the whole listing: one that stops early fails tar with SIGPIPE.
elif ! tar -tJf "$dir/tessaloom_$version.tar.xz" | grep -x '[^/]*/debian/tests/control' >/dev/null; then
  fail "the source package has no debian/tests/control"
fi

field() { dpkg-deb -f "$1" "$2"; }
expect_field() {
  local value
  value=$(field "$1" "$2")
  [ "$value" = "$3" ] || fail "$(basename "$1"): $2 is '$value', expected '$3'"
}
# depends_on DEB PATTERN: Depends names a library package matching PATTERN
# with a minimum version, as dpkg-shlibdeps writes it.
depends_on() {
  field "$1" Depends | tr ',' '\n' | grep -Eq "^ *$2 \(>= [^)]+\)"
}

for deb in "$app" "$sim"; do
  name=$(basename "$deb")
  expect_field "$deb" Package "${name%%_*}"
  expect_field "$deb" Version "$version"
  expect_field "$deb" Architecture "$arch"
  expect_field "$deb" Section hamradio
  expect_field "$deb" Multi-Arch foreign
  expect_field "$deb" Maintainer "The Tessaloom developers <maintainers@tessaloom.example>"
  description=$(field "$deb" Description)
  [ "$(wc -l <<<"$description")" -gt 2 ] || fail "$name: Description has no long text"
  long=$(awk 'length > 80' <<<"$description")
  [ -z "$long" ] || fail "$name: Description lines longer than 80 characters: $long"
  for lib in 'libc6' 'libstdc\+\+6'; do
    depends_on "$deb" "$lib" || fail "$name: Depends does not name $lib with a minimum version"
  done

  # Every entry owned by root with the usual modes.
  while read -r mode owner _ _ _ path rest; do
    [ "$owner" = root/root ] || fail "$name: $path is owned by $owner"
    case "$mode" in
      d*) [ "$mode" = drwxr-xr-x ] || fail "$name: directory $path has mode $mode" ;;
      -*)
        case "$path" in
          ./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$name: $path has mode $mode" ;;
          *) [ "$mode" = -rw-r--r-- ] || fail "$name: $path has mode $mode" ;;
        esac
        ;;
      *) fail "$name: $path is neither a file nor a directory ($mode${rest:+ $rest})" ;;
    esac
  done < <(dpkg-deb -c "$deb")

  unpacked=$scratch/${name%%_*}
  dpkg-deb -x "$deb" "$unpacked"
  dpkg-deb -e "$deb" "$unpacked.control"
  (cd "$unpacked" && md5sum -c --quiet "$unpacked.control/md5sums") ||
    fail "$name: unpacked files do not match the package's md5sums"
  # Both packages unpacked together make up the installed system.
  dpkg-deb -x "$deb" "$scratch/root"
done

# The remote control needs the toolkit; the simulator must not, so that it
# installs on a machine without a desktop.
for lib in 'libgtk2\.0-0(t64)?' 'libglib2\.0-0(t64)?'; do
  depends_on "$app" "$lib" || fail "tessaloom: Depends does not name $lib with a minimum version"
done
if field "$sim" Depends | grep -q 'gtk\|glib'; then
  fail "tessaloom-gateway-sim depends on the toolkit: $(field "$sim" Depends)"
fi

# Which package holds which file: each program with its own man page, the
# desktop files with Tessaloom, and each package's terms and changelog.
owner_of() {
  case "$1" in
    usr/bin/tessaloom-gateway-sim | usr/share/man/man1/tessaloom-gateway-sim.1.gz) echo tessaloom-gateway-sim ;;
    *) echo tessaloom ;;
  esac
}
for pkg in tessaloom tessaloom-gateway-sim; do
  for f in copyright changelog.gz; do
    [ -f "$scratch/$pkg/usr/share/doc/$pkg/$f" ] || fail "$pkg lacks /usr/share/doc/$pkg/$f"
  done
  while read -r path; do
    case "$path" in usr/share/doc/$pkg/copyright | usr/share/doc/$pkg/changelog.gz) continue ;; esac
    is_expected_file "$path" || { fail "$pkg: unexpected file /$path"; continue; }
    [ "$(owner_of "$path")" = "$pkg" ] || fail "/$path is in $pkg, expected in $(owner_of "$path")"
  done < <(cd "$scratch/$pkg" && find . ! -type d -printf '%P\n')
done
check_tree "$scratch/root" "$version"

# Debug information goes into the -dbgsym packages, not into these.
for bin in "$scratch"/root/usr/bin/*; do
  if readelf -S -W "$bin" | grep -Eq '\.(debug_info|symtab) '; then
    fail "/usr/bin/$(basename "$bin") is not stripped"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "packages $(basename "$app") and $(basename "$sim") OK"
