#!/usr/bin/env bash
# Installs what `make bench` needs beyond the build, from Debian's packages,
# and only what is missing: the Fashion-MNIST images, the two peer
# classifiers' command-line tools, numpy (data preparation) and scikit-learn
# (the file-reader case), and taskset.
set -euo pipefail

missing=()
for package in dataset-fashion-mnist libsvm-tools liblinear-tools \
               python3-numpy python3-sklearn util-linux git; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "bench/install-deps: everything needed is installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "bench/install-deps: missing packages: ${missing[*]}" >&2
  echo "bench/install-deps: run this, then try again:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "bench/install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${missing[@]}"
