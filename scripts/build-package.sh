#!/usr/bin/env bash
# Writes the Octave package kelvo-<version>.tar.gz into the given folder
# (default: the repository root) and prints its path. The version is the
# one in package/DESCRIPTION. Layout of the tarball:
#   kelvo-<version>/DESCRIPTION, COPYING (= LICENSE), INDEX, NEWS
#   kelvo-<version>/inst/   the files of package/files.txt at their own paths
#                           (scripts/dist-files.sh: kelvo_cv.m,
#                           kelvo_cv_merge.m, kelvo_classes.m, private/,
#                           data/), as the Windows zip holds them
#   kelvo-<version>/src/    the C++ sources in their folders, Makefile
#                           (package/Makefile), compile.txt (the core's
#                           folders and flags), modules.mk and help/, the
#                           help file of every MEX function, which the
#                           Makefile puts beside the built modules
# The MEX functions are those of gateway/modules.txt whose entry file exists.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT_DIR=$(cd "${1:-$ROOT}" && pwd)
cd "$ROOT"

# The core's folders: compile.txt's "core" setting, which every build reads.
read -r -a CORE_DIRS <<<"$(sed -n 's/^core[[:space:]]\{1,\}//p' compile.txt)"
[ ${#CORE_DIRS[@]} -gt 0 ] || { echo "build-package: compile.txt has no setting \"core\"" >&2; exit 1; }

version=$(sed -n 's/^Version: *//p' package/DESCRIPTION)
[ -n "$version" ] || { echo "build-package: no Version in package/DESCRIPTION" >&2; exit 1; }
name=kelvo-$version

# The listed functions whose entry file exists: "name entry" lines.
modules=$(sed -e 's/#.*//' gateway/modules.txt | awk 'NF == 2 { print $1, $2 }' |
          while read -r module entry; do
            if [ -f "$entry" ]; then echo "$module $entry"; fi
          done)
[ -n "$modules" ] || { echo "build-package: no entry file of gateway/modules.txt exists" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/$name
mkdir -p "$top/inst" "$top/src"

cp package/DESCRIPTION package/NEWS "$top/"
cp LICENSE "$top/COPYING"

# The sources: every .cpp and .h of the core folders (the entry files among
# them), and the Octave adapter.
for dir in "${CORE_DIRS[@]}"; do
  [ -d "$dir" ] || continue
  for file in "$dir"/*.cpp "$dir"/*.h; do
    [ -f "$file" ] || continue
    mkdir -p "$top/src/$dir"
    cp "$file" "$top/src/$dir/"
  done
done
mkdir -p "$top/src/hosts/octave"
cp hosts/octave/octave_adapter.cpp "$top/src/hosts/octave/"
cp package/Makefile "$top/src/Makefile"
cp compile.txt "$top/src/"

# The files beside the MEX functions, shared with the Windows zip.
files=$(bash scripts/dist-files.sh)

# modules.mk for src/Makefile, the help files for inst/ and the INDEX.
{
  echo "# Written by scripts/build-package.sh: the MEX functions of this package."
  echo "MODULES := $(echo "$modules" | awk '{ print $1 }' | tr '\n' ' ' | sed 's/ $//')"
  echo "$modules" | while read -r module entry; do
    echo "ENTRY_$module := $entry"
  done
} >"$top/src/modules.mk"

{
  echo "kelvo >> Multi-class kernel classifier"
  echo "Classifier"
  echo "$modules" | while read -r module entry; do
    echo " $module"
  done
  echo "Model selection"
  # The functions of package/files.txt: its .m files at the top.
  echo "$files" | sed -n 's|^\([^/]*\)\.m$| \1|p'
} >"$top/INDEX"

mkdir -p "$top/src/help"
for module in $(echo "$modules" | awk '{ print $1 }'); do
  if [ ! -f "$module.m" ]; then
    echo "build-package: $module.m (the help file of $module) is missing" >&2
    exit 1
  fi
  cp "$module.m" "$top/src/help/"
done
for file in $files; do
  mkdir -p "$top/inst/$(dirname "$file")"
  cp "$file" "$top/inst/$file"
done

# The same tree gives the same tarball: fixed order, owner and time.
stamp=$(git log -1 --format=%ct 2>/dev/null || echo 0)
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" \
    -C "$stage" -cf - "$name" | gzip -n >"$OUT_DIR/$name.tar.gz"
echo "$OUT_DIR/$name.tar.gz"
