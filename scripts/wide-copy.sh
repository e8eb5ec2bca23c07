#!/usr/bin/env bash
# Makes the wide-lane copy of a Windows module: objects compiled a second
# time for AVX2 get every symbol they define renamed with the prefix
# kelvo_wide_, so that the copy links into the same DLL as the baseline
# objects without a clash; its mexFunction becomes kelvo_wide_mexFunction,
# which gateway/windows/dispatch.cpp calls when the processor has AVX2.
# Symbols the copy only uses (the C++ runtime's, the host's) keep their
# names and are shared with the baseline copy.
#
# Usage: wide-copy.sh NM OBJCOPY AR ARCHIVE OBJECT...
set -euo pipefail
nm=$1 objcopy=$2 ar=$3 archive=$4
shift 4
work=$archive.d
rm -rf "$work" "$archive"
mkdir -p "$work"
# Every external symbol defined by one of the objects, once, with its new
# name (inline functions and templates are defined in several).
"$nm" --defined-only --extern-only --format=posix "$@" |
  awk 'NF >= 2 && $1 !~ /:$/ { print $1 " kelvo_wide_" $1 }' |
  sort -u >"$work/renames.txt"
grep -q '^mexFunction ' "$work/renames.txt" || {
  echo "wide-copy: no object defines mexFunction" >&2
  exit 1
}
renamed=()
count=0
for object in "$@"; do
  count=$((count + 1))
  target=$work/$count.$(basename "$object")
  "$objcopy" --redefine-syms="$work/renames.txt" "$object" "$target"
  renamed+=("$target")
done
"$ar" qc "$archive" "${renamed[@]}"
