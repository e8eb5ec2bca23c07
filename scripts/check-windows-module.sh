#!/usr/bin/env bash
# Checks what a .mexw64 module shows the system's loader: it exports
# exactly mexFunction and mexfilerequiredapiversion, and imports only from
# the host's libmx.dll, libmex.dll and libut.dll (each operation one that
# gateway/windows/<dll>.def lists) and from Windows' own KERNEL32.dll and
# msvcrt.dll (ADVAPI32.dll for the right to large pages), so that it needs
# no MinGW DLL. Prints "PASS <module>" or "FAIL <module>: <why>" and exits
# non-zero on a failure.
#
# Usage: check-windows-module.sh OBJDUMP MODULE.mexw64
set -u
objdump=$1 module=$2
name=$(basename "$module")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
  echo "FAIL $name: $1"
  exit 1
}

dump=$("$objdump" -p "$module") || fail "objdump cannot read it"
exports=$(printf '%s\n' "$dump" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "mexFunction mexfilerequiredapiversion " ] ||
  fail "exports: $exports"

# "DLL Name: X" starts each imported DLL's block; its entries follow as
# "<vma> <hint> <name>" lines.
imports=$(printf '%s\n' "$dump" | awk '
  /DLL Name:/ { dll = $3; print "dll " dll; next }
  dll != "" && /^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print "name " dll " " $3 }')
while read -r kind dll symbol; do
  case "$kind:$dll" in
    dll:KERNEL32.dll | dll:msvcrt.dll | dll:ADVAPI32.dll) ;;
    name:KERNEL32.dll | name:msvcrt.dll | name:ADVAPI32.dll) ;;
    dll:libmx.dll | dll:libmex.dll | dll:libut.dll) ;;
    name:libmx.dll | name:libmex.dll | name:libut.dll)
      grep -qx "  $symbol" "$ROOT/gateway/windows/${dll%.dll}.def" ||
        fail "imports $symbol from $dll, which gateway/windows/${dll%.dll}.def does not list" ;;
    *) fail "imports from $dll" ;;
  esac
done <<<"$imports"
printf '%s\n' "$imports" | grep -q '^name libmx.dll ' || fail "imports nothing from libmx.dll"
echo "PASS $name"
