#!/usr/bin/env bash
# Prints one hash of the source tree's files as `make package` copies them
# (tracked files and new ones not ignored), so that tests can tell whether
# the packages in build-package/ were built from the tree as it is now.
# usage: source-hash.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
  if [ -f "$f" ]; then printf '%s\0' "$f"; fi
done | sort -z | xargs -0 -r sha256sum | sha256sum | cut -d' ' -f1
