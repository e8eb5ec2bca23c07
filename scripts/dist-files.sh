#!/usr/bin/env bash
# Prints the files of package/files.txt, one path a line relative to the
# repository root, each glob expanded: the files the Octave package and the
# Windows zip hold beside their MEX functions. Fails, naming it, on a line
# that matches no file, and on a .m file at the root that is neither listed
# nor the help file of a function of gateway/modules.txt (nor make.m): so
# that neither distribution can leave out a function the other has or the
# tree holds.
#
# Usage: dist-files.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

files=()
while read -r pattern; do
  [ -n "$pattern" ] || continue
  matched=0
  for file in $pattern; do
    if [ -f "$file" ]; then
      files+=("$file")
      matched=1
    fi
  done
  if [ "$matched" -eq 0 ]; then
    echo "dist-files: $pattern (package/files.txt) matches no file" >&2
    exit 1
  fi
done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e 's/^[[:space:]]*//' package/files.txt)

modules=$(awk '/^[A-Za-z_]/ { print $1 }' gateway/modules.txt)
for file in *.m; do
  name=${file%.m}
  [ "$file" = make.m ] && continue
  printf '%s\n' $modules | grep -qx "$name" && continue
  printf '%s\n' "${files[@]}" | grep -qx "$file" && continue
  echo "dist-files: $file is neither in package/files.txt nor the help file of a function of gateway/modules.txt" >&2
  exit 1
done

printf '%s\n' "${files[@]}" | awk '!seen[$0]++'
