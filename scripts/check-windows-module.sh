#!/usr/bin/env bash
# Checks what a .mexw64 module shows the system's loader: it exports
# exactly mexFunction and mexfilerequiredapiversion, and imports only from
# the host's libmx.dll, libmex.dll and libut.dll (each operation one that
# gateway/windows/<dll>.def lists, by name) and from Windows' own
# KERNEL32.dll and msvcrt.dll (ADVAPI32.dll for the right to large pages),
# so that it needs no MinGW DLL. The module's export and import tables are
# read by scripts/pe-names.py, not from any tool's printout. Prints
# "PASS <module>" or "FAIL <module>: <why>" and exits non-zero on a failure.
#
# Usage: check-windows-module.sh MODULE.mexw64
set -u
module=$1
name=$(basename "$module")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
  echo "FAIL $name: $1"
  exit 1
}

names=$(/usr/bin/python3 "$ROOT/scripts/pe-names.py" "$module" 2>&1) ||
  fail "cannot read its tables: $names"
exports=$(printf '%s\n' "$names" | awk '$1 == "export" { print $2 }' | sort | tr '\n' ' ')
[ "$exports" = "mexFunction mexfilerequiredapiversion " ] ||
  fail "exports: $exports"

# Windows matches DLL names without regard to case.
host_imports=0
while read -r kind dll symbol; do
  [ "$kind" = export ] && continue
  case "$kind:${dll,,}" in
    dll:kernel32.dll | dll:msvcrt.dll | dll:advapi32.dll) ;;
    import:kernel32.dll | import:msvcrt.dll | import:advapi32.dll) ;;
    dll:libmx.dll | dll:libmex.dll | dll:libut.dll) ;;
    import:libmx.dll | import:libmex.dll | import:libut.dll)
      host=${dll,,}
      grep -qxF "  $symbol" "$ROOT/gateway/windows/${host%.dll}.def" ||
        fail "imports $symbol from $dll, which gateway/windows/${host%.dll}.def does not list"
      [ "$host" = libmx.dll ] && host_imports=$((host_imports + 1)) ;;
    *) fail "imports from $dll" ;;
  esac
done <<<"$names"
[ "$host_imports" -gt 0 ] || fail "imports nothing from libmx.dll"
echo "PASS $name"
