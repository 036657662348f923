#!/usr/bin/env bash
# Runs a command as root in a throwaway Debian chroot made by mmdebstrap from
# this machine's own apt sources, so nothing on this machine is installed,
# upgraded or configured: the chroot goes again when the command ends.
#   scripts/throwaway-chroot.sh [--arch A] [--include PKG,...] \
#     [--copy-in PATH...] [--copy-out INSIDE_DIR OUTSIDE_DIR] -- COMMAND
# PATHs land in /srv/in; COMMAND runs there with sh -c; INSIDE_DIR's contents
# are copied into OUTSIDE_DIR afterwards, whether COMMAND failed or not, and
# the script fails when it did. mmdebstrap's output goes to standard error.
# A normal user's chroot is made with sudo; what it copies out is then
# handed back to that user.
set -euo pipefail
arches=() include= copy_in=() copy_out=()
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arches+=("$2"); shift 2 ;;
    --include) include=$2; shift 2 ;;
    --copy-in) shift; while [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; do copy_in+=("$(realpath "$1")"); shift; done ;;
    --copy-out) copy_out=("$2" "$(realpath "$3")"); shift 3 ;;
    --) shift; break ;;
    *) echo "throwaway-chroot.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "throwaway-chroot.sh: one COMMAND after --" >&2; exit 2; }
command=$1

# The archive this machine installs from, so the chroot gets the same versions.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -q '^[^#[:space:]]' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "throwaway-chroot.sh: no apt sources in /etc/apt" >&2; exit 1; }
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

native=$(dpkg --print-architecture)
arch_list=$native
for a in "${arches[@]}"; do arch_list="$arch_list,$a"; done
status=$(mktemp)
trap 'rm -f "$status"' EXIT
hooks=(--customize-hook='mkdir -p "$1/srv/in"')
for p in "${copy_in[@]}"; do hooks+=(--customize-hook="copy-in $(printf %q "$p") /srv/in"); done
# The command's status leaves through a file: mmdebstrap must go on to the
# copy-out hook even after a failure.
hooks+=(--customize-hook="chroot \"\$1\" sh -c 'cd /srv/in && $(printf %s "$command" | sed "s/'/'\\\\''/g")'; echo \$? >$(printf %q "$status")")
if [ ${#copy_out[@]} -eq 2 ]; then
  mkdir -p "${copy_out[1]}"
  hooks+=(--customize-hook="mkdir -p \"\$1${copy_out[0]}\"" --customize-hook="sync-out ${copy_out[0]} $(printf %q "${copy_out[1]}")")
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
made=0
"${sudo[@]}" mmdebstrap --variant=apt --architectures="$arch_list" ${include:+--include="$include"} \
  "${hooks[@]}" "$suite" /dev/null "${sources[@]}" >&2 || made=$?
if [ ${#sudo[@]} -gt 0 ] && [ ${#copy_out[@]} -eq 2 ]; then
  sudo chown -R "$(id -u):$(id -g)" "${copy_out[1]}"
fi
[ "$made" -eq 0 ] || { echo "throwaway-chroot.sh: mmdebstrap failed" >&2; exit 1; }
[ "$(cat "$status")" = 0 ]
