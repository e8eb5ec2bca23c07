#!/usr/bin/env bash
# Benchmark: kelvo_read against scikit-learn's load_svmlight_file on the
# Fashion-MNIST training set as sparse text, in the same run, and whether
# both give the same matrix value for value. Run by hand:
#   bash bench/read_bench.sh [FILE]
# FILE defaults to build/fashion_train_60000.svm, written first when
# missing (needs Debian's dataset-fashion-mnist and python3-sklearn).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=${1:-$root/build/fashion_train_60000.svm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make -C "$root" mex >/dev/null
if [ ! -f "$file" ]; then
  mkdir -p "$(dirname "$file")"
  /usr/bin/python3 "$root/bench/fashion_svm.py" "$file.part"
  mv "$file.part" "$file"
fi
echo "file: $file ($(du -m "$file" | cut -f1) MB)"
/usr/bin/python3 "$root/bench/sklearn_read.py" "$file" "$work/peer"
octave-cli --no-gui --norc --quiet --eval \
  "addpath('$root'); addpath('$root/bench'); compare_read('$file', '$work/peer')" 2>/dev/null
