#!/usr/bin/env bash
# The Windows module check (scripts/check-windows-module.sh) refuses each
# fixture that the Windows build makes in its check-fixtures folder, one
# broken rule each (tests/windows/check_fixture.cpp), for that rule's
# reason, and refuses files whose tables it cannot read: a module cut
# short, a Linux module, a module with a delay-load table.
# Prints "PASS name" / "FAIL name: why".
#
# Usage: test_module_check.sh WINDOWS_BUILD_DIR
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$1
FIXTURES=$BUILD/check-fixtures
CHECK=$ROOT/scripts/check-windows-module.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of kelvo.mexw64 whose delay-load table entry points somewhere.
with_delay_table() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
struct.pack_into("<II", data, pe + 24 + 112 + 8 * 13, 0x1000, 64)
open(sys.argv[2], "wb").write(data)
PY
}

head -c 4096 "$BUILD/bin/kelvo.mexw64" >"$work/cut_short.mexw64"
with_delay_table "$BUILD/bin/kelvo.mexw64" "$work/delay_table.mexw64"
printf 'not a module\n' >"$work/text.mexw64"

# Each case: the module, then what the check's FAIL line must hold.
cases=(
  "$FIXTURES/check_extra_export.mexw64|exports: kelvo_stray mexFunction mexfilerequiredapiversion"
  "$FIXTURES/check_runtime.mexw64|imports from lib(gcc_s_seh-1|stdc\+\+-6|winpthread-1)\.dll"
  "$FIXTURES/check_unlisted.mexw64|imports mxNotListed from libmx.dll, which gateway/windows/libmx.def does not list"
  "$FIXTURES/check_ordinal.mexw64|imports #7 from libmx.dll, which"
  "$work/cut_short.mexw64|cannot read its tables: .*past the end"
  "$work/delay_table.mexw64|cannot read its tables: .*delay-load"
  "$work/text.mexw64|cannot read its tables: .*no MZ header"
)
for entry in "${cases[@]}"; do
  module=${entry%%|*} expected=${entry#*|}
  name=$(basename "$module" .mexw64)
  name=module_check_${name#check_}
  if [ ! -f "$module" ]; then
    echo "FAIL $name: $module is missing (run make windows)"
    continue
  fi
  output=$(bash "$CHECK" "$module")
  status=$?
  if [ "$status" -ne 0 ] && printf '%s\n' "$output" | grep -qE "^FAIL [^:]*: $expected"; then
    echo "PASS $name"
  else
    echo "FAIL $name: exit code $status, wanted a refusal matching '$expected', got: $output"
  fi
done
