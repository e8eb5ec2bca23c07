#!/usr/bin/env bash
# Ctrl-C stops a long kelvo call in an interactive Octave session, as a
# person at the keyboard sees it: Octave runs at its prompt inside a private
# tmux server, a long RBF call is typed, Ctrl-C is sent with send-keys, and
# the prompt must be back within a second with "kelvo: interrupted" shown;
# the same for a kelvo_cv grid whose trainings run on every core ("kelvo_cv:
# interrupted"). Then a normal call in the same session must work.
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

# The data of the session, made once: a long problem (10000 training
# instances, 20 classes; about 15 s of training on one core) and a denser
# one whose Gram matrices take a while to build.
cat >"$WORK/interrupt_setup.m" <<EOF
addpath('$MEX_DIR');
rand('seed', 3);
m = 10000;
y = floor(rand(m, 1) * 20) + 1;
X = sprand(20, m, 0.3);
yt = floor(rand(200, 1) * 20) + 1;
Xt = sprand(20, 200, 0.3);
X_dense = sprand(400, m, 0.5);
Xt_dense = sprand(400, 200, 0.5);
EOF

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The pane's whole text, wrapped lines joined, empty lines dropped.
pane() { "${TMUX_CMD[@]}" capture-pane -p -J -S - -t test | grep -v '^[[:space:]]*$'; }

# True when the last line shows Octave's prompt with nothing typed after it.
at_prompt() { pane | tail -n 1 | grep -qE '^octave:[0-9]+> *$'; }

# Waits up to $2 seconds for condition $1 (a function name).
wait_until() {
  local deadline=$(($(now_ms) + $2 * 1000))
  while ! "$1"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.01
  done
}

# Types one line at the prompt and presses Enter.
type_line() {
  "${TMUX_CMD[@]}" send-keys -t test -l "$1"
  "${TMUX_CMD[@]}" send-keys -t test Enter
}

# Clears the pane, so that pane shows only what follows.
clear_pane() {
  "${TMUX_CMD[@]}" send-keys -t test C-l
  sleep 0.2
  "${TMUX_CMD[@]}" clear-history -t test
}

banner_shown() { pane | grep -q 'solve RBF kernel kelvo'; }

# Sends Ctrl-C and waits for the prompt; prints the milliseconds it took,
# or nothing when the prompt did not come back within 20 s.
interrupt_and_time() {
  local start
  start=$(now_ms)
  "${TMUX_CMD[@]}" send-keys -t test C-c
  wait_until at_prompt 20 && echo $(($(now_ms) - start))
}

# Checks one interrupted call: name, milliseconds (empty: no prompt), and
# the line the call prints (default: kelvo's).
check_interrupted() {
  local name=$1 elapsed=$2 said=${3:-kelvo: interrupted}
  if [ -z "$elapsed" ]; then
    fail "$name" "no prompt within 20 s of Ctrl-C; the pane shows: $(pane | tail -n 3 | tr '\n' '|')"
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

"${TMUX_CMD[@]}" new-session -d -s test -x 200 -y 50 -c "$WORK" \
  "octave-cli --no-gui --norc --quiet"
if ! wait_until at_prompt 60; then
  fail interrupt_session "Octave showed no prompt within 60 s: $(pane | tail -n 3 | tr '\n' '|')"
  exit 0
fi
type_line "interrupt_setup"
if ! wait_until at_prompt 120; then
  fail interrupt_session "the set-up did not finish: $(pane | tail -n 3 | tr '\n' '|')"
  exit 0
fi

# 1. Interrupted while training: the banner is out, the passes run.
clear_pane
type_line "a = kelvo(y, X, yt, Xt, [100 1 0.5], '-k 2')"
if ! wait_until banner_shown 60; then
  fail interrupt_in_training "no banner within 60 s: $(pane | tail -n 3 | tr '\n' '|')"
else
  sleep 1.5
  if at_prompt; then
    fail interrupt_in_training "the call ended before Ctrl-C was sent: make the problem larger"
  else
    check_interrupted interrupt_in_training "$(interrupt_and_time)"
  fi
fi

# 2. Interrupted half a second after the start, while the Gram matrices of
#    the denser problem are being built (or, on a fast machine, after).
clear_pane
type_line "a = kelvo(y, X_dense, yt, Xt_dense, [100 1 0.5], '-k 2')"
sleep 0.5
if at_prompt; then
  fail interrupt_soon_after_start "the call ended within half a second: make the problem larger"
else
  phase=$(banner_shown && echo training || echo gram_build)
  check_interrupted "interrupt_during_$phase" "$(interrupt_and_time)"
fi

# 3. A cross-validation grid interrupted while its trainings run on every
#    core: every worker stops, the prompt comes back.
clear_pane
type_line "kelvo_cv(y(1:4000), X(:, 1:4000), [100 1 0.5; 300 1 0.5], '-k 2', 'gamma', [1 2], 'folds', 5)"
sleep 2
if at_prompt; then
  fail interrupt_cv_grid "the grid ended within two seconds: make it larger"
else
  check_interrupted interrupt_cv_grid "$(interrupt_and_time)" "kelvo_cv: interrupted"
fi

# 4. The same session trains a small problem as if nothing had happened.
clear_pane
type_line "a = kelvo(y(1:300), X(:, 1:300), yt, Xt, [1 1 0.5], '-k 2'); disp(size(a))"
if wait_until at_prompt 60 && pane | grep -q '^Accuracy = ' && pane | grep -qE '^ +1 +1$'; then
  pass normal_call_after_interrupts
else
  fail normal_call_after_interrupts "the pane shows: $(pane | tail -n 4 | tr '\n' '|')"
fi
exit 0
