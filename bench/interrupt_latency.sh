#!/usr/bin/env bash
# Ctrl-C on a large call, as a person at the keyboard sees it (by hand,
# never part of make test): Octave at its prompt in a private tmux server,
# an RBF call on N Fashion-MNIST images (2000 test) typed, Ctrl-C sent
# DELAY seconds into it, and the milliseconds until the prompt is back.
#
# Usage: bash bench/interrupt_latency.sh   (from the repository root, after
# make mex). Settings (environment): N (training images, default 30000),
# DELAY (seconds, default 6), RUNS (default 3), DATA (the folder of
# bench/prepare_data.py's files, default build/bench/data, prepared when
# missing), CALL (kelvo, the default, or kelvo_cv: the grid of the cv20k
# case on the N images); KELVO_GRAM and the other settings of the call pass
# through.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DATA=${DATA:-$ROOT/build/bench/data}
N=${N:-30000}
DELAY=${DELAY:-6}
RUNS=${RUNS:-3}
CALL=${CALL:-kelvo}
if [ "$CALL" = kelvo_cv ]; then
  TYPED="best = kelvo_cv(y, X, [1000 .5 .2], '-k 2', 'gamma', [0.0127 0.03], 'folds', 3)"
  WORKING='kelvo_cv: point'
  PHASES=("a point done" "before the first point")
else
  TYPED="a = kelvo(y, X, yt, Xt, [1000 0.5 0.2], '-k 2 -g 0.0127')"
  WORKING='solve RBF kernel kelvo'
  PHASES=(passes gram)
fi

if [ ! -f "$DATA/train_images.u8" ]; then
  /usr/bin/python3 "$ROOT/bench/prepare_data.py" /usr/share/datasets/fashion-mnist "$DATA" || exit 1
fi

TMUX_CMD=(tmux -L "kelvo-latency-$$")
trap '"${TMUX_CMD[@]}" kill-server >/dev/null 2>&1' EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }
pane() { "${TMUX_CMD[@]}" capture-pane -p -J -S - -t bench | grep -v '^[[:space:]]*$'; }
at_prompt() { pane | tail -n 1 | grep -qE '^octave:[0-9]+> *$'; }
wait_until() {
  local deadline=$(($(now_ms) + $2 * 1000))
  while ! "$1"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.01
  done
}
type_line() {
  "${TMUX_CMD[@]}" send-keys -t bench -l "$1"
  "${TMUX_CMD[@]}" send-keys -t bench Enter
}

"${TMUX_CMD[@]}" new-session -d -s bench -x 200 -y 50 -c "$ROOT" \
  "octave-cli --no-gui --norc --quiet"
wait_until at_prompt 60 || { echo "no Octave prompt"; exit 1; }
type_line "addpath('$ROOT', '$ROOT/bench'); [y, X] = load_fashion('$DATA', 'train', $N); [yt, Xt] = load_fashion('$DATA', 'test', 2000); disp(1)"
sleep 1
wait_until at_prompt 600 || { echo "the data did not load"; exit 1; }
for run in $(seq "$RUNS"); do
  "${TMUX_CMD[@]}" send-keys -t bench C-l
  sleep 0.2
  "${TMUX_CMD[@]}" clear-history -t bench
  type_line "$TYPED"
  sleep "$DELAY"
  phase=$(pane | grep -q "$WORKING" && echo "${PHASES[0]}" || echo "${PHASES[1]}")
  start=$(now_ms)
  "${TMUX_CMD[@]}" send-keys -t bench C-c
  if wait_until at_prompt 120; then
    said=$(pane | grep -q "^\(\^C\)\{0,1\}$CALL: interrupted\$" && echo interrupted || echo "not interrupted")
    echo "run $run: prompt back $(($(now_ms) - start)) ms after Ctrl-C ($phase, $said)"
  else
    echo "run $run: no prompt within 120 s"
  fi
  sleep 2
done
