#!/usr/bin/env bash
# The Windows module's speed against the Linux build's on this machine, by
# hand (never part of make test): the same call timer (bench/call_time.cpp)
# built natively with the module linked in, and for Windows loading
# build/windows/bin/kelvo.mexw64 under Wine, on the Fashion-MNIST files of
# make bench (build/bench/data; bench/prepare_data.py writes them). Call
# time only, the best of RUNS (default 3) calls of each, the two taking
# turns; then the Windows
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

# The words of compile.txt's setting $1 (the folders and flags every build
# reads).
compile_setting() {
  local words
  words=$(sed -n "s/^$1[[:space:]]\{1,\}//p" compile.txt)
  [ -n "$words" ] || { echo "windows_bench: compile.txt has no setting \"$1\"" >&2; exit 1; }
  echo "$words"
}

# The Linux timer: every core source (the folders of compile.txt's "core"),
# kelvo's entry file and the test host, with the flags of every build.
entries=$(awk '/^[A-Za-z_]/ && $1 != "kelvo" { print $2 }' gateway/modules.txt)
core=$(compile_setting core)
standard=$(compile_setting standard)
optimise=$(compile_setting optimise)
bits=$(compile_setting bits)
read -r -a folders <<<"$core"
flags="-std=c++$standard $optimise $bits"
sources=()
for folder in "${folders[@]}"; do
  for file in "$folder"/*.cpp; do
    [ -f "$file" ] || continue
    grep -qx "$file" <<<"$entries" || sources+=("$file")
  done
done
# Objects of an earlier run go: a source moved since would be linked twice.
rm -rf build/bench/linux_objects
mkdir -p build/bench/linux_objects
printf '%s\n' "${sources[@]}" hosts/test/test_host.cpp bench/call_time.cpp |
  FLAGS=$flags xargs -P "$(nproc)" -I{} sh -c 'g++ $FLAGS -Wno-psabi -pthread -I. -c {} \
    -o build/bench/linux_objects/$(echo {} | tr / _).o'
g++ -pthread build/bench/linux_objects/*.o -o "$LINUX"

export WINEPREFIX=${WINEPREFIX:-$ROOT/build/bench/wine} WINEDEBUG=-all
seconds_of() { local s=${1#seconds }; echo "${s%% *}"; }
less_of() {  # the smaller of two figures, the first when the second is ""
  if [ -z "$2" ] || awk "BEGIN { exit !($1 < $2) }"; then echo "$1"; else echo "$2"; fi
}
echo "cores: $(nproc), load average: $(cut -d" " -f1-3 /proc/loadavg)"
printf '%-8s %10s %10s %7s  %s\n' case linux_s wine_s ratio "accuracy (linux / wine)"
for setup in "rbf10k 10000 1000,0.5,0.2 -k_2_-g_0.0127_-q" \
             "lin10k 10000 100,0.5,0.2 -k_0_-q"; do
  read -r name train params options <<<"$setup"
  params=${params//,/ } options=${options//_/ }
  train_file=$ROOT/$DATA/fashion_train_$train.svm
  test_file=$ROOT/$DATA/fashion_test_2000.svm
  # The two builds take turns, so that a change in the machine's load
  # falls on both.
  linux_s="" wine_s=""
  for _ in $(seq "$RUNS"); do
    linux=$("$LINUX" "$train_file" "$test_file" "$params" "$options")
    linux_s=$(less_of "$(seconds_of "$linux")" "$linux_s")
    wine=$(cd "$BIN" && wine call_time.exe "$train_file" "$test_file" \
      "$params" "$options" kelvo.mexw64)
    wine_s=$(less_of "$(seconds_of "$wine")" "$wine_s")
  done
  printf '%-8s %10s %10s %7s  %s / %s\n' "$name" "$linux_s" "$wine_s" \
    "$(awk "BEGIN { printf \"%.2f\", $wine_s / $linux_s }")" \
    "$(echo "$linux" | awk '{ print $4 }')" "$(echo "$wine" | awk '{ print $4 }')"
  for threads in 1 2 "$(nproc)"; do
    for lanes in picked baseline; do
      line=$(cd "$BIN" && KELVO_NUM_THREADS=$threads KELVO_LANES=$lanes \
        wine call_time.exe "$train_file" "$test_file" "$params" "$options" kelvo.mexw64)
      echo "  wine $name threads $threads lanes $lanes: $line"
    done
  done
done
