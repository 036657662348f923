#!/usr/bin/env bash
# Fails when a C or C++ file of the checkout includes a header of a folder it
# must not use, naming file, line and include; part of make lint.
#   scripts/check-includes.sh [ROOT]   default: this checkout
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2
# What each folder may include besides itself: only folders below it
# (docs/architecture.md). A folder not named here is not checked.
declare -A may_use=(
  [link]="" [settings]="" [shell]=""
  [alerts]="settings link"
  [lcdwindow]="link shell"
  [alertwindow]="alerts settings link shell"
  [mainwindow]="alertwindow alerts lcdwindow settings link shell"
  [app]="mainwindow alertwindow alerts lcdwindow settings link shell"
  [tools]="link settings"
  [bench]="tests app mainwindow alertwindow alerts lcdwindow settings link shell tools"
  [tests]="app mainwindow alertwindow alerts lcdwindow settings link shell tools"
)
upward=0
while IFS= read -r hit; do
  file=${hit%%:*} rest=${hit#*:}
  line=${rest%%:*} text=${rest#*:}
  folder=${file%%/*}
  [[ $text =~ \"(\.\./)*([^\"/]+)/[^\"]*\" ]] || continue
  used=${BASH_REMATCH[2]}
  [ -n "${may_use[$used]+known}" ] && [ -n "${may_use[$folder]+known}" ] || continue
  [ "$used" != "$folder" ] || continue
  if [[ " ${may_use[$folder]} " != *" $used "* ]]; then
    echo "$file:$line: $folder/ must not include \"${BASH_REMATCH[0]//\"/}\" (it may use: ${may_use[$folder]:-nothing of the others})"
    upward=1
  fi
done < <(git grep --untracked -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.c' '*.cpp' '*.h')
exit "$upward"
