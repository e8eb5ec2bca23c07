#!/usr/bin/env bash
# Writes kelvo-<version>-win64.zip into the repository root and prints its
# path: what a Windows MATLAB user unpacks and adds to the path. It holds
# one folder, kelvo-<version>-win64/, with the .mexw64 module of every
# function of gateway/modules.txt (from the given build folder) beside its
# help file NAME.m, the files of package/files.txt at their own paths
# (scripts/dist-files.sh: the functions, private/ and data/, as the Octave
# package holds them), README.md and LICENSE. The version is the one in
# package/DESCRIPTION.
#
# Usage: build-windows-zip.sh BIN_DIR
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN_DIR=$(cd "$1" && pwd)
cd "$ROOT"

version=$(sed -n 's/^Version: *//p' package/DESCRIPTION)
[ -n "$version" ] || { echo "build-windows-zip: no Version in package/DESCRIPTION" >&2; exit 1; }
name=kelvo-$version-win64

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
for module in $(awk '/^[A-Za-z_]/ { print $1 }' gateway/modules.txt); do
  for file in "$BIN_DIR/$module.mexw64" "$module.m"; do
    if [ ! -f "$file" ]; then
      echo "build-windows-zip: $file is missing" >&2
      exit 1
    fi
    cp "$file" "$stage/$name/"
  done
done
files=$(bash scripts/dist-files.sh)
for file in $files; do
  mkdir -p "$stage/$name/$(dirname "$file")"
  cp "$file" "$stage/$name/$file"
done
cp README.md LICENSE "$stage/$name/"

rm -f "$ROOT/$name.zip"
(cd "$stage" && cmake -E tar cf "$ROOT/$name.zip" --format=zip "$name")
echo "$ROOT/$name.zip"
