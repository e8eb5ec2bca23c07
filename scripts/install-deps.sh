#!/usr/bin/env bash
# Installs what building and testing kelvo needs, from Debian's packages,
# and only what is missing: Octave with its development files (octave-cli,
# mkoctfile and the MEX headers), cmake, g++, GoogleTest, gnuplot, the
# one graphics toolkit octave-cli has without a display (kelvo_cv draws its
# heat map with it; gnuplot-nox is its build without a display), tmux and
# prlimit for the interactive and memory-limit tests, clang with its fuzzer
# and sanitizer runtimes (the fuzz target), valgrind (make leaks), for
# the Windows build MinGW-w64's C++ compiler with POSIX threads, its
# binutils (dlltool, objdump) and Wine to run the Windows tests,
# Slurm with munge (the Slurm stage starts a one-node cluster of its own),
# and for the Python package Debian's Python 3 with its headers, NumPy,
# SciPy, scikit-learn, pandas (one of scikit-learn's estimator checks),
# pybind11, setuptools, build, venv and pytest.
set -euo pipefail

missing=()

need_command() {  # need_command COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 || missing+=("$2")
}

need_package() {  # need_package PACKAGE
  dpkg -s "$1" >/dev/null 2>&1 || missing+=("$1")
}

need_command octave-cli octave
need_command mkoctfile octave-dev
need_command cmake cmake
need_command g++ g++
need_command make make
need_command timeout coreutils
need_command gnuplot gnuplot-nox
need_command tar tar
need_command gzip gzip
need_command tmux tmux
need_command prlimit util-linux
if [ ! -f /usr/include/gtest/gtest.h ]; then
  need_package libgtest-dev
fi
need_command clang++ clang
# libFuzzer's runtime, of the version matching Debian's default clang.
need_package libclang-rt-dev
need_command valgrind valgrind
need_command x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
need_command x86_64-w64-mingw32-dlltool binutils-mingw-w64-x86-64
need_command wine wine
need_package wine64
need_command slurmctld slurm-wlm
need_command slurmd slurm-wlm
need_command sbatch slurm-wlm
need_command munged munge
for package in python3-dev python3-numpy python3-scipy python3-sklearn \
               python3-pandas python3-pybind11 python3-setuptools \
               python3-build python3-venv python3-pytest; do
  need_package "$package"
done
need_command mungekey munge

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything needed is installed"
  exit 0
fi

# One package may be listed twice; keep each once.
mapfile -t packages < <(printf '%s\n' "${missing[@]}" | sort -u)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${packages[*]}" >&2
  echo "install-deps: run this, then try again:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${packages[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${packages[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${packages[@]}"
