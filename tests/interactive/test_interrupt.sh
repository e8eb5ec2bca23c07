#!/usr/bin/env bash
# Ctrl-C stops a long kelvo call in an interactive Octave session, as a
# person at the keyboard sees it: Octave runs at its prompt inside a private
# tmux server, a long RBF call is typed, Ctrl-C is sent with send-keys, and
# the prompt must be back within a second with "kelvo: interrupted" shown;
# the same for a kelvo_cv grid whose trainings run on every core ("kelvo_cv:
# interrupted"). Then a normal call in the same session must work.
#
# Nothing here assumes how fast the machine is: the key goes once the call
# shows its work running, and a call that had ended by then is tried again
# on a larger problem. The second allowed for the prompt is the time a
# loaded 2-core machine needs (the call's poll comes every millisecond or
# so, its arrays are freed in hundredths of a second).
#
# Prints "PASS name" / "FAIL name: why" lines (the measured times in the
# names) and exits 0 unless the session itself could not be run.
# Settings (environment): KELVO_MEX_DIR (the folder of kelvo.mex, default
# the repository root).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
MEX_DIR=${KELVO_MEX_DIR:-$ROOT}
PROMPT_LIMIT_MS=1000

pass() { echo "PASS $1"; }
fail() { echo "FAIL $1: $2"; }

if ! command -v tmux >/dev/null 2>&1; then
  fail interrupt_session "tmux is not installed (run scripts/install-deps.sh)"
  exit 0
fi
if [ ! -f "$MEX_DIR/kelvo.mex" ]; then
  fail interrupt_session "$MEX_DIR/kelvo.mex is missing (run make mex)"
  exit 0
fi

WORK=$(mktemp -d)
TMUX_CMD=(tmux -L "kelvo-interrupt-$$")
cleanup() {
  "${TMUX_CMD[@]}" kill-server >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

# The session's data for a number of classes: a long problem (10000
# training instances, random labels; seconds of training on 15 cores, the
# longer the more classes) and a denser one whose Gram matrices take a
# while to build.
cat >"$WORK/interrupt_data.m" <<'END'
function [y, X, yt, Xt, X_dense, Xt_dense] = interrupt_data(classes)
  rand('seed', 3);
  m = 10000;
  y = floor(rand(m, 1) * classes) + 1;
  X = sprand(20, m, 0.3);
  yt = floor(rand(200, 1) * classes) + 1;
  Xt = sprand(20, 200, 0.3);
  X_dense = sprand(400, m, 0.5);
  Xt_dense = sprand(400, 200, 0.5);
end
END

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The pane's whole text, wrapped lines joined, empty lines dropped.
pane() { "${TMUX_CMD[@]}" capture-pane -p -J -S - -t test | grep -v '^[[:space:]]*$'; }

# True when the last line shows Octave's prompt with nothing typed after it.
at_prompt() { pane | tail -n 1 | grep -qE '^octave:[0-9]+> *$'; }

# The number of the prompt on the last line (empty: no prompt there).
prompt_number() { pane | tail -n 1 | sed -nE 's/^octave:([0-9]+)> *$/\1/p'; }

# True once a prompt after the one the last line was typed at is shown:
# the line has run (the echo of what was typed may come late).
past_typed_line() {
  local number
  number=$(prompt_number)
  [ -n "$number" ] && [ "$number" -gt "$TYPED_AT" ]
}

# Waits up to $2 seconds for condition $1 (a function name).
wait_until() {
  local deadline=$(($(now_ms) + $2 * 1000))
  while ! "$1"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.01
  done
}

# Types one line at the prompt and presses Enter (tmux takes a last ";"
# for the end of its command unless escaped); TYPED_AT is the number of
# that prompt.
type_line() {
  local text=$1
  TYPED_AT=$(prompt_number)
  case $text in *";") text="${text%;}\\;" ;; esac
  "${TMUX_CMD[@]}" send-keys -t test -l "$text"
  "${TMUX_CMD[@]}" send-keys -t test Enter
}

# Clears the pane, so that pane shows only what follows.
clear_pane() {
  "${TMUX_CMD[@]}" send-keys -t test C-l
  sleep 0.2
  "${TMUX_CMD[@]}" clear-history -t test
}

# The signs of a call's work: the training has started (the kernel banner
# on the pane), a grid has finished its first point, or the Gram matrices
# are being filled (Octave's resident memory has grown by 200 MB, a
# quarter of the training matrix, since the call was typed) or are done.
banner_shown() { pane | grep -q 'solve RBF kernel kelvo'; }
first_point_shown() { pane | grep -q '^kelvo_cv: point 1 of '; }
resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$OCTAVE_PID/status"; }
gram_filling() {
  banner_shown || [ "$(resident_kb)" -ge $((RESIDENT_BEFORE_KB + 200000)) ]
}

# True when the pane shows a line matching $1 before the terminal's echo
# of Ctrl-C ("^C", shown where the key came): the call had ended first.
ended_before_key() {
  [ "$(pane | awk -v ended="$1" 'index($0, "^C") { print "key"; exit }
                                  $0 ~ ended { print "ended"; exit }')" = ended ]
}

# Sends Ctrl-C and waits for the prompt; prints the milliseconds it took,
# or nothing when the prompt did not come back within 60 s.
interrupt_and_time() {
  local start
  start=$(now_ms)
  "${TMUX_CMD[@]}" send-keys -t test C-c
  wait_until at_prompt 60 && echo $(($(now_ms) - start))
}

# Checks one interrupted call: name, milliseconds (empty: no prompt), and
# the line the call prints.
check_interrupted() {
  local name=$1 elapsed=$2 said=$3
  if [ -z "$elapsed" ]; then
    fail "$name" "no prompt within 60 s of Ctrl-C; the pane shows: $(pane | tail -n 3 | tr '\n' '|')"
    return
  fi
  if [ "$elapsed" -le "$PROMPT_LIMIT_MS" ]; then
    pass "${name}_prompt_back_in_${elapsed}_ms"
  else
    fail "${name}_prompt_back" "took $elapsed ms (limit $PROMPT_LIMIT_MS ms)"
  fi
  if pane | grep -q "^\(\^C\)\{0,1\}$said\$"; then
    pass "${name}_prints_interrupted"
  else
    fail "${name}_prints_interrupted" "the pane shows: $(pane | tail -n 4 | tr '\n' '|')"
  fi
}

# One call interrupted while it works, whatever the machine's speed: the
# data drawn, the call typed, Ctrl-C sent once condition $3 holds and $4
# seconds more have passed. A call that had ended before the key (its last
# line, $6, shown before the key's echo) was too short for this machine:
# the same again one step larger; a call that went on after the key fails. Step s (1 to
# 4, in the session's variable step) draws 10 * 2^s classes, and the call
# may use step to grow too. Where the sign is that of the Gram matrices,
# the phase the call was in names the check.
# Arguments: name, call, condition, seconds, interrupted line, last line
# (both regular expressions).
interrupt_call() {
  local name=$1 call=$2 shown=$3 settle=$4 said=$5 ended=$6 step elapsed
  for step in 1 2 3 4; do
    clear_pane
    type_line "step = $step; [y, X, yt, Xt, X_dense, Xt_dense] = interrupt_data(10 * 2^step);"
    if ! wait_until past_typed_line 300; then
      fail "$name" "the data was not drawn within 300 s: $(pane | tail -n 3 | tr '\n' '|')"
      return
    fi
    clear_pane
    RESIDENT_BEFORE_KB=$(resident_kb)
    type_line "$call"
    if ! wait_until "$shown" 300; then
      fail "$name" "no sign of the work within 300 s: $(pane | tail -n 3 | tr '\n' '|')"
      return
    fi
    sleep "$settle"
    [ "$shown" = gram_filling ] &&
      name="$1_during_$(banner_shown && echo training || echo gram_build)"
    elapsed=$(interrupt_and_time)
    if [ -n "$elapsed" ] && ended_before_key "$ended"; then
      echo "# $1: the call of step $step ended before Ctrl-C; again one step larger"
      continue
    fi
    check_interrupted "$name" "$elapsed" "$said"
    return
  done
  fail "$1" "the call ended before Ctrl-C at every step"
}

"${TMUX_CMD[@]}" new-session -d -s test -x 200 -y 50 -c "$WORK" \
  "octave-cli --no-gui --norc --quiet"
OCTAVE_PID=$("${TMUX_CMD[@]}" display-message -p -t test '#{pane_pid}')
if ! wait_until at_prompt 60; then
  fail interrupt_session "Octave showed no prompt within 60 s: $(pane | tail -n 3 | tr '\n' '|')"
  exit 0
fi
# No workspace dump when the session is closed at the end.
type_line "addpath('$MEX_DIR'); crash_dumps_octave_core(false);"
wait_until past_typed_line 60

# 1. Interrupted while training: the banner is out, the passes run.
interrupt_call interrupt_in_training \
  "a = kelvo(y, X, yt, Xt, [100 1 0.5], '-k 2')" banner_shown 0.3 \
  'kelvo: interrupted' '^Accuracy = '

# 2. Interrupted while the Gram matrices of the denser problem are being
#    filled (or, on a fast machine, just after).
interrupt_call interrupt \
  "a = kelvo(y, X_dense, yt, Xt_dense, [100 1 0.5], '-k 2')" gram_filling 0 \
  'kelvo: interrupted' '^Accuracy = '

# 3. A cross-validation grid interrupted while its trainings run on every
#    core (its first point done, the others under way; each step doubles
#    its gammas): every worker stops, the prompt comes back.
interrupt_call interrupt_cv_grid \
  "kelvo_cv(y(1:4000), X(:, 1:4000), [100 1 0.5; 300 1 0.5], '-k 2', 'gamma', 1:2^step, 'folds', 5)" \
  first_point_shown 0 'kelvo_cv: interrupted' '^kelvo_cv: best '

# 4. The same session trains a small problem as if nothing had happened.
clear_pane
type_line "[y, X, yt, Xt] = interrupt_data(20); a = kelvo(y(1:300), X(:, 1:300), yt, Xt, [1 1 0.5], '-k 2'); disp(size(a))"
if wait_until past_typed_line 60 && pane | grep -q '^Accuracy = ' && pane | grep -qE '^ +1 +1$'; then
  pass normal_call_after_interrupts
else
  fail normal_call_after_interrupts "the pane shows: $(pane | tail -n 4 | tr '\n' '|')"
fi
exit 0
