# Checks shared by the install and package tests; source it, don't run it.
# check_tree ROOT VERSION: ROOT is the file system root the files landed in,
# with everything below ROOT/usr.

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Skips (exit 77) unless the packages of ARCH in DIR were built from the
# source tree as it is now: a check of older packages says nothing about it.
# usage: require_current_packages DIR VERSION ARCH
require_current_packages() {
  local stamp=$1/tessaloom_${2}_$3.source
  local hint="make package${4:+ ARCH=$3}"
  if [ ! -f "$stamp" ]; then
    echo "no $3 packages in $1 ($hint builds them); skipped"
    exit 77
  fi
  if [ "$(cat "$stamp")" != "$(bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/source-hash.sh")" ]; then
    echo "the $3 packages in $1 are from another state of the source tree ($hint again); skipped"
    exit 77
  fi
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
  done
}

# Prints the value of KEY in the [Desktop Entry] group of a desktop file.
desktop_value() {
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$2"'=//p}' "$1" | head -n 1
}

# Width and height from a PNG's IHDR chunk.
png_size() {
  local bytes
  bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
  set -- $bytes
  [ $# -eq 8 ] || return 1
  echo "$(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 ))x$(( ($5 << 24) | ($6 << 16) | ($7 << 8) | $8 ))"
}

is_png() {
  [ "$(od -An -tx1 -N8 "$1" | tr -d ' \n')" = "89504e470d0a1a0a" ]
}

# Prints the paths of the man page NAME in section 1 below ROOT/usr, gzipped or not.
man_page() {
  local f
  for f in "$1/usr/share/man/man1/$2.1.gz" "$1/usr/share/man/man1/$2.1"; do
    if [ -f "$f" ]; then echo "$f"; fi
  done
}

# Fails unless the man page renders without groff warnings.
check_man_page() {
  local page=$1 text out
  case "$page" in
    *.gz) gzip -t "$page" || { fail "$page is not a valid gzip file"; return; } ;;
  esac
  text=$(zcat -f "$page")
  if ! grep -q '^\.TH ' <<<"$text"; then
    fail "$page has no .TH line"
    return
  fi
  if command -v groff >/dev/null; then
    out=$(groff -man -ww -z -Tutf8 <<<"$text" 2>&1) || fail "groff failed on $page"
    [ -z "$out" ] || fail "groff warns about $page: $out"
  else
    echo "note: groff is not installed, $page was not rendered"
  fi
}

# Prints the regular files the program installs, relative to the root, one a
# line; a package's man pages come gzipped, the upstream install's plain.
expected_files() {
  local n
  printf '%s\n' usr/bin/tessaloom usr/bin/tessaloom-gateway-sim \
    usr/share/applications/org.tessaloom.Tessaloom.desktop \
    usr/share/metainfo/org.tessaloom.Tessaloom.metainfo.xml \
    usr/share/man/man1/tessaloom.1 usr/share/man/man1/tessaloom-gateway-sim.1
  for n in 16 32 48 64 128 256; do
    echo "usr/share/icons/hicolor/${n}x$n/apps/tessaloom.png"
  done
}

# is_expected_file PATH: PATH relative to the root.
is_expected_file() {
  grep -qxF "${1%.gz}" <<<"$(expected_files)"
}

check_tree() {
  local root=$1 version=$2 usr=$1/usr
  local app_id=org.tessaloom.Tessaloom
  local desktop=$usr/share/applications/$app_id.desktop
  local metainfo=$usr/share/metainfo/$app_id.metainfo.xml

  local bin
  for bin in tessaloom tessaloom-gateway-sim; do
    [ -f "$usr/bin/$bin" ] && [ -x "$usr/bin/$bin" ] || fail "$usr/bin/$bin is missing or not executable"
  done

  if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
    local exec icon
    exec=$(desktop_value "$desktop" Exec)
    exec=${exec%% *}
    [ -n "$exec" ] && [ -x "$usr/bin/$exec" ] || fail "Exec=$exec of the desktop file is not in $usr/bin"
    icon=$(desktop_value "$desktop" Icon)
    [ "$icon" = tessaloom ] || fail "desktop file names icon '$icon', expected tessaloom"
  else
    fail "$desktop is missing"
  fi

  if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
      fail "$metainfo does not launch $app_id.desktop"
    grep -q "<release version=\"$version\"" "$metainfo" ||
      fail "$metainfo has no release $version"
  else
    fail "$metainfo is missing"
  fi
  # The tree as a whole: the metainfo's desktop-id and icon must resolve to installed files.
  if [ -f "$desktop" ] && [ -f "$metainfo" ]; then
    appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree rejects $root"
  fi

  local n png size
  for n in 16 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${n}x$n/apps/tessaloom.png
    if [ ! -f "$png" ]; then
      fail "$png is missing"
    elif ! is_png "$png"; then
      fail "$png is not a PNG file"
    else
      size=$(png_size "$png")
      [ "$size" = "${n}x$n" ] || fail "$png is $size, expected ${n}x$n"
    fi
  done

  local page pages
  for page in tessaloom tessaloom-gateway-sim; do
    pages=$(man_page "$root" "$page")
    case $(printf '%s' "$pages" | grep -c .) in
      0) fail "man page $page(1) is missing" ;;
      1) check_man_page "$pages" ;;
      *) fail "man page $page(1) is installed twice: $pages" ;;
    esac
  done
  pages=$(man_page "$root" tessaloom)
  if [ -n "$pages" ] && ! grep -q "^\.TH .*\"Tessaloom $version\"" <(zcat -f "$pages"); then
    fail "tessaloom(1) does not name version $version"
  fi
}
