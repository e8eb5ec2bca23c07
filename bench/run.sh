#!/usr/bin/env bash
# Benchmark: kelvo against peer classifiers on the same synthetic data, in
# the same run. Run by hand: bash bench/run.sh. Needs Debian's
# python3-sklearn (apt-get install -y python3-sklearn).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make -C "$root" mex >/dev/null
repeats=3
printf '%-8s %6s %4s %3s  %-6s %10s %10s %7s %8s %8s\n' \
  kernel m d K "" kelvo_s peer_s ratio kelvo_acc peer_acc
for config in "1000 20 4" "3000 40 8" "6000 60 10"; do
  read -r m d K <<<"$config"
  num_test=$((m / 4))
  csv="$work/data_$m.csv"
  octave-cli --no-gui --norc --quiet --eval \
    "addpath('$root/bench'); make_data('$csv', $m, $num_test, $d, $K, 1)" 2>/dev/null
  octave-cli --no-gui --norc --quiet --eval \
    "addpath('$root'); addpath('$root/bench'); bench_kelvo('$csv', $m, $repeats)" \
    2>/dev/null >"$work/kelvo.txt"
  /usr/bin/python3 "$root/bench/bench_peers.py" "$csv" "$m" "$repeats" >"$work/peer.txt"
  join "$work/kelvo.txt" "$work/peer.txt" | while read -r name ks ka ps pa; do
    ratio=$(awk -v a="$ks" -v b="$ps" 'BEGIN { printf "%.2f", a / b }')
    printf '%-8s %6s %4s %3s  %-6s %10s %10s %7s %8s %8s\n' \
      "$name" "$m" "$d" "$K" "" "$ks" "$ps" "$ratio" "$ka" "$pa"
  done
done
echo "ratio = kelvo seconds / peer seconds (below 1: kelvo faster)"
