#!/usr/bin/env bash
# Runs a small Octave session of kelvo calls (tests/leaks/leak_session.m)
# under valgrind's memcheck and counts the definitely lost blocks whose
# allocation stack passes through kelvo.mex; what Octave itself leaks is
# listed in the log but not counted. Prints
#   "leaks: N bytes in N blocks definitely lost from kelvo (M bytes in all)"
# and exits non-zero when kelvo lost anything or the session did not finish.
#
# Settings (environment): KELVO_MEX_DIR (the repository root),
# KELVO_LEAK_TIMEOUT (1800 s).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1

MEX_DIR=${KELVO_MEX_DIR:-$ROOT}
TIMEOUT=${KELVO_LEAK_TIMEOUT:-1800}
LOG_DIR=$ROOT/build/leaks
mkdir -p "$LOG_DIR"
log=$LOG_DIR/memcheck.log
out=$LOG_DIR/session.out

if [ ! -f "$MEX_DIR/kelvo.mex" ]; then
  echo "leaks: $MEX_DIR/kelvo.mex is missing (run make mex)" >&2
  exit 1
fi

# Octave unloads the module before the leak search: --keep-debuginfo keeps
# its name in the stacks. From the log folder: Octave would take a kelvo.mex in its current folder
# before the one on its path.
(cd "$LOG_DIR" && timeout -k 10 "$TIMEOUT" valgrind --tool=memcheck --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --num-callers=50 --keep-debuginfo=yes --log-file=memcheck.log \
  octave-cli --no-gui --norc --quiet --eval \
  "crash_dumps_octave_core(false); addpath('$MEX_DIR'); addpath('$ROOT/tests/octave'); addpath('$ROOT/tests/leaks'); leak_session" \
  </dev/null >session.out 2>session.err)
rc=$?

# Each loss record: its header line, then its stack up to a blank line.
read -r kelvo_bytes kelvo_blocks all_bytes < <(awk '
  function close_record() {
    if (in_record && from_kelvo) { kb += bytes; kn += blocks }
    in_record = 0
  }
  /are definitely lost in loss record/ {
    close_record()
    line = $0; sub(/^==[0-9]+== */, "", line); gsub(/,/, "", line)
    # "N bytes in B blocks" or "N (D direct, I indirect) bytes in B blocks"
    n = split(line, f, " ")
    bytes = f[1] + 0
    for (i = 1; i <= n; i++) if (f[i] == "in") { blocks = f[i + 1] + 0; break }
    ab += bytes; in_record = 1; from_kelvo = 0; next
  }
  in_record && /^==[0-9]+== *$/ { close_record(); next }
  in_record && /kelvo\.mex/ { from_kelvo = 1 }
  END { close_record(); printf "%d %d %d\n", kb, kn, ab }
' "$log")

echo "leaks: $kelvo_bytes bytes in $kelvo_blocks blocks definitely lost from kelvo ($all_bytes bytes in all; see $log)"
if [ "$rc" -ne 0 ] || ! grep -q '^leak session done' "$out"; then
  echo "leaks: the session did not finish (exit code $rc)" >&2
  tail -n 15 "$LOG_DIR/session.err" >&2
  exit 1
fi
grep '^leak session done' "$out"
[ "$kelvo_bytes" -eq 0 ] && [ "$kelvo_blocks" -eq 0 ]
