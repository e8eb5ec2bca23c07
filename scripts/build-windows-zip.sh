#!/usr/bin/env bash
# Writes kelvo-<version>-win64.zip into the repository root and prints its
# path: what a Windows MATLAB user unpacks and adds to the path. It holds
# one folder, kelvo-<version>-win64/, with the .mexw64 module of every
# function of gateway/modules.txt (from the given build folder), the .m
# help files and functions of the repository root (make.m excepted: it
# builds from the sources), README.md and LICENSE. The version is the one
# in package/DESCRIPTION.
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
  if [ ! -f "$BIN_DIR/$module.mexw64" ]; then
    echo "build-windows-zip: $BIN_DIR/$module.mexw64 is missing" >&2
    exit 1
  fi
  cp "$BIN_DIR/$module.mexw64" "$stage/$name/"
done
for file in *.m; do
  [ "$file" = make.m ] || cp "$file" "$stage/$name/"
done
cp README.md LICENSE "$stage/$name/"

rm -f "$ROOT/$name.zip"
(cd "$stage" && cmake -E tar cf "$ROOT/$name.zip" --format=zip "$name")
echo "$ROOT/$name.zip"
