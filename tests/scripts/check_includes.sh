#!/usr/bin/env bash
# scripts/check-includes.sh over a scratch checkout with upward includes
# planted beside allowed ones: it fails and names each planted one with file
# and line, one of them in a file git does not track yet, and nothing else.
# usage: check_includes.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# The gate reads a git checkout; a package build's copy of the tree has none.
command -v git >/dev/null || { echo "git is not installed; skipped"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch"/{link,lcdwindow,mainwindow,app,tests/support,tools/gateway-sim}
cd "$scratch"
git init -q .
printf '#include <string>\n#include "link/message.h"\n#include "lcdwindow/lcdtext.h"\n' >link/planted.cpp
printf '#include "link/message.h"\n#include "shell/design.h"\n\n#include "mainwindow/form1.h"\n' >lcdwindow/planted.cpp
printf '#include "lcdwindow/lcdtext.h"\n#include "settings/inifile.h"\n' >mainwindow/allowed.cpp
printf '#include "mainwindow/form1.h"\n#include "tools/gateway-sim/options.h"\n' >tests/allowed.cpp
printf '#include "settings/inifile.h"\n#include "../../lcdwindow/lcdtext.h"\n' >tools/gateway-sim/planted.cpp
git add .
# Not yet committed or added: still checked.
printf '#include "mainwindow/form1.h"\n#include "tests/support/udp.h"\n' >app/untracked.cpp

status=0
"$source_dir/scripts/check-includes.sh" "$scratch" >out 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat out >&2; fail "exit status $status, not 1"; }
expected='app/untracked.cpp:2: app/ must not include "tests/support/udp.h"
lcdwindow/planted.cpp:4: lcdwindow/ must not include "mainwindow/form1.h"
link/planted.cpp:3: link/ must not include "lcdwindow/lcdtext.h"
tools/gateway-sim/planted.cpp:2: tools/ must not include "../../lcdwindow/lcdtext.h"'
found=$(sed 's/ (it may use.*//' out | sort)
[ "$found" = "$expected" ] || fail "findings differ; got:
$(cat out)"
cd /
rm -rf "$scratch"
echo PASS
