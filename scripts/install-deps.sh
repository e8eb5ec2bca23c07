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
# for the Python package Debian's Python 3 with its headers, NumPy,
# SciPy, scikit-learn, pandas (one of scikit-learn's estimator checks),
# pybind11, setuptools, build, venv and pytest, and debootstrap with git (the
# stages that test kelvo in other Debian releases make their roots with it
# and copy the tracked files into them).
#
# Each need names one or more packages, the first one preferred; the first
# that this release's archive offers is installed, so that the same list
# serves Debian 12, 13 and testing. A need that no offered package fills
# is an error, except for the optional ones (Wine: Debian testing offers
# none at times), which are named on stderr; the tests that need them then
# report SKIP with the reason.
#
# Exit codes: 0 everything needed is installed (optional needs aside);
# 1 not root, or a need that nothing offered fills; 3 apt-get update
# failed (the archive could not be reached or refused its lists); 4
# apt-get install failed (the archive's packages could not be installed).
set -euo pipefail

# Each missing need as "what|package package...", and the optional ones.
missing=()
optional_missing=()

need_command() {  # need_command COMMAND PACKAGE...
  local command=$1
  shift
  command -v "$command" >/dev/null 2>&1 || missing+=("$command|$*")
}

need_package() {  # need_package PACKAGE...: the first one must be installed
  dpkg -s "$1" >/dev/null 2>&1 || missing+=("$1|$*")
}

# A need that the tests can do without, each then reporting SKIP.
optional_command() {  # optional_command COMMAND PACKAGE...
  local command=$1
  shift
  command -v "$command" >/dev/null 2>&1 || optional_missing+=("$command|$*")
}

optional_package() {  # optional_package PACKAGE...
  dpkg -s "$1" >/dev/null 2>&1 || optional_missing+=("$1|$*")
}

need_command octave-cli octave
# Debian 12 and later name it octave-dev (12's liboctave-dev is a
# transitional package depending on it); older releases only liboctave-dev.
need_command mkoctfile octave-dev liboctave-dev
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
optional_command wine wine
optional_package wine64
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
need_command debootstrap debootstrap
# The release stages copy the checkout's tracked files, which git lists.
need_command git git
need_command wget wget

if [ ${#missing[@]} -eq 0 ] && [ ${#optional_missing[@]} -eq 0 ]; then
  echo "install-deps: everything needed is installed"
  exit 0
fi

# Whether the archive's lists hold an installable version of a package: a
# name known only from other packages' relations (Debian testing's wine
# when it has none) shows no record.
offered() {  # offered PACKAGE
  [ -n "$(apt-cache show --no-all-versions "$1" 2>/dev/null)" ]
}

# The first package of a need that the archive offers, or nothing.
first_offered() {  # first_offered PACKAGE...
  local package
  for package in "$@"; do
    if offered "$package"; then
      echo "$package"
      return
    fi
  done
}

# Fills packages from the needs, and names those nothing offered fills.
# Arguments: "required" or "optional", then the needs.
choose_packages() {
  local kind=$1 need what candidates package
  shift
  for need in "$@"; do
    what=${need%%|*}
    read -r -a candidates <<<"${need#*|}"
    package=$(first_offered "${candidates[@]}")
    if [ -n "$package" ]; then
      packages+=("$package")
    elif [ "$kind" = required ]; then
      unoffered+=("$what (${candidates[*]})")
    else
      echo "install-deps: not installed, as this release's archive offers none of:" \
           "${candidates[*]} (the tests that need $what report SKIP)" >&2
    fi
  done
}

if [ "$(id -u)" -ne 0 ]; then
  # No root, so no fresh lists: the first candidate names what to install.
  wanted=()
  for need in "${missing[@]}" "${optional_missing[@]}"; do
    read -r -a candidates <<<"${need#*|}"
    package=$(first_offered "${candidates[@]}")
    wanted+=("${package:-${candidates[0]}}")
  done
  mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)
  echo "install-deps: missing packages: ${wanted[*]}" >&2
  echo "install-deps: run this, then try again:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${wanted[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
packages=()
unoffered=()
if [ ${#missing[@]} -eq 0 ]; then
  # Only optional needs are missing: when the lists at hand offer nothing
  # for them, say so without asking the archive again (every make target
  # runs this script).
  choose_packages optional "${optional_missing[@]}"
  [ ${#packages[@]} -eq 0 ] && exit 0
  packages=()
fi
if ! apt-get update; then
  echo "install-deps: apt-get update failed: the archive could not be reached or refused its lists (above)" >&2
  exit 3
fi

choose_packages required "${missing[@]}"
choose_packages optional "${optional_missing[@]}"
if [ ${#unoffered[@]} -ne 0 ]; then
  echo "install-deps: this release's archive offers no package for: ${unoffered[*]}" >&2
  exit 1
fi
[ ${#packages[@]} -eq 0 ] && exit 0

# One package may be listed twice; keep each once.
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
echo "install-deps: installing ${packages[*]}"
if ! apt-get install -y "${packages[@]}"; then
  echo "install-deps: apt-get install failed: the archive's packages could not be installed (above)" >&2
  exit 4
fi
