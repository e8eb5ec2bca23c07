#!/usr/bin/env bash
# The Windows module's speed against the Linux build's on this machine, by
# hand (never part of make test): the same call timer (bench/call_time.cpp)
# built natively with the module linked in, and for Windows loading
# build/windows/bin/kelvo.mexw64 under Wine, on the Fashion-MNIST files of
# make bench (build/bench/data; bench/prepare_data.py writes them). Call
# time only, the best of RUNS (default 3) calls of each; then the Windows
# module's digests with 1, 2 and all threads, and with KELVO_LANES=baseline.
#
# Usage: bash bench/windows_bench.sh   (after make windows)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
DATA=build/bench/data
BIN=build/windows/bin
RUNS=${RUNS:-3}
LINUX=build/bench/call_time_linux
[ -f "$DATA/READY" ] || /usr/bin/python3 bench/prepare_data.py \
  /usr/share/datasets/fashion-mnist "$DATA"
[ -f "$BIN/call_time.exe" ] || { echo "run make windows first" >&2; exit 1; }

# The Linux timer: every core source, kelvo's entry file and the test host.
entries=$(awk '/^[A-Za-z_]/ && $1 != "kelvo" { print $2 }' gateway/modules.txt)
sources=()
for file in console/*.cpp datafile/*.cpp gateway/*.cpp machine/*.cpp \
            parallel/*.cpp problem/*.cpp solver/*.cpp; do
  grep -qx "$file" <<<"$entries" || sources+=("$file")
done
mkdir -p build/bench/linux_objects
printf '%s\n' "${sources[@]}" hosts/test/test_host.cpp bench/call_time.cpp |
  xargs -P "$(nproc)" -I{} sh -c 'g++ -std=c++17 -O3 -ffp-contract=off \
    -fno-fast-math -Wno-psabi -pthread -I. -c {} \
    -o build/bench/linux_objects/$(echo {} | tr / _).o'
g++ -pthread build/bench/linux_objects/*.o -o "$LINUX"

export WINEPREFIX=${WINEPREFIX:-$ROOT/build/bench/wine} WINEDEBUG=-all
best() {  # best RUN... : the least call time of RUNS calls, and the last line
  local least="" line
  for _ in $(seq "$RUNS"); do
    line=$("$@")
    local s=${line#seconds }; s=${s%% *}
    if [ -z "$least" ] || awk "BEGIN { exit !($s < $least) }"; then least=$s; fi
  done
  echo "$least ${line#* * }"
}

echo "cores: $(nproc)"
printf '%-8s %10s %10s %7s  %s\n' case linux_s wine_s ratio "accuracy (linux / wine)"
for setup in "rbf10k 10000 1000,0.5,0.2 -k_2_-g_0.0127_-q" \
             "lin10k 10000 100,0.5,0.2 -k_0_-q"; do
  read -r name train params options <<<"$setup"
  params=${params//,/ } options=${options//_/ }
  train_file=$ROOT/$DATA/fashion_train_$train.svm
  test_file=$ROOT/$DATA/fashion_test_2000.svm
  linux=$(best "$LINUX" "$train_file" "$test_file" "$params" "$options")
  wine=$(cd "$BIN" && best wine call_time.exe "$train_file" "$test_file" \
    "$params" "$options" kelvo.mexw64)
  printf '%-8s %10s %10s %7s  %s / %s\n' "$name" "${linux%% *}" "${wine%% *}" \
    "$(awk "BEGIN { printf \"%.2f\", ${wine%% *} / ${linux%% *} }")" \
    "$(echo "$linux" | awk '{ print $3 }')" "$(echo "$wine" | awk '{ print $3 }')"
  for threads in 1 2 "$(nproc)"; do
    for lanes in picked baseline; do
      line=$(cd "$BIN" && KELVO_NUM_THREADS=$threads KELVO_LANES=$lanes \
        wine call_time.exe "$train_file" "$test_file" "$params" "$options" kelvo.mexw64)
      echo "  wine $name threads $threads lanes $lanes: $line"
    done
  done
done
