#!/usr/bin/env bash
# Builds every target of the project with every compiler it is tested
# with, each with warnings as errors, so that a warning any of them gives
# in the project's own code fails: the sanitizer build (unit tests and
# loader test) and the Octave modules with GCC and with clang, the fuzz
# targets with clang, the Windows build with MinGW-w64's GCC, and the Python
# extension with GCC and with clang. Each build is a fresh one in
# build/warnings/<name>, its log beside it. Prints "PASS warnings <name>" or
# "FAIL warnings <name>: why" with its first warnings, and ends with
# "N passed, N failed"; exits non-zero when a build failed.
#
# Usage: check-warnings.sh [NAME...]   (default: every build below)
# Settings (environment): KELVO_BUILD_JOBS (compilers at once, default the
# number of cores).
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1
JOBS=${KELVO_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
OUT=build/warnings
ALL=(gcc-asan gcc-release clang-asan clang-release clang-fuzz windows python-gcc python-clang)

# The CMake options of each CMake build.
cmake_options() {
  case "$1" in
    *-asan) echo "-DKELVO_SANITIZE=ON -DKELVO_OCTAVE=OFF -DKELVO_TESTS=ON" ;;
    *-release) echo "-DKELVO_SANITIZE=OFF -DKELVO_OCTAVE=ON -DKELVO_TESTS=OFF" ;;
    clang-fuzz) echo "-DKELVO_FUZZ=ON -DKELVO_OCTAVE=OFF -DKELVO_TESTS=OFF" ;;
    windows) echo "-DCMAKE_TOOLCHAIN_FILE=scripts/mingw-w64-x86_64.cmake -DKELVO_OCTAVE=OFF -DKELVO_TESTS=OFF" ;;
  esac
}

# The C and C++ compilers of a build (none for the Windows build, whose
# toolchain file names them).
compilers() {
  case "$1" in
    gcc-* | python-gcc) echo "gcc g++" ;;
    clang-* | python-clang) echo "clang clang++" ;;
    windows) echo "x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix" ;;
  esac
}

# Runs build $1 into $OUT/$1; its output goes to $OUT/$1.log.
run_build() {
  local name=$1 dir=$OUT/$1 cc cxx
  read -r cc cxx <<<"$(compilers "$name")"
  rm -rf "$dir"
  case "$name" in
    python-*)
      CC=$cc CXX=$cxx KELVO_WERROR=1 KELVO_BUILD_JOBS=$JOBS \
        /usr/bin/python3 setup.py -q build --build-base "$dir" --build-lib "$dir/lib" ;;
    windows)
      # shellcheck disable=SC2046
      cmake -S . -B "$dir" $(cmake_options "$name") -DKELVO_WERROR=ON &&
        cmake --build "$dir" -j"$JOBS" ;;
    *)
      # shellcheck disable=SC2046
      cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" $(cmake_options "$name") \
        -DKELVO_WERROR=ON && cmake --build "$dir" -j"$JOBS" ;;
  esac
}

names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${ALL[@]}")
passed=0 failed=0
mkdir -p "$OUT"
for name in "${names[@]}"; do
  if [ -z "$(compilers "$name")" ]; then
    echo "FAIL warnings $name: no such build (builds: ${ALL[*]})"
    failed=$((failed + 1))
    continue
  fi
  missing=''
  for tool in $(compilers "$name"); do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
  if [ -n "$missing" ]; then
    echo "FAIL warnings $name: not installed:$missing (scripts/install-deps.sh installs them)"
    failed=$((failed + 1))
    continue
  fi
  started=$(date +%s)
  run_build "$name" </dev/null >"$OUT/$name.log" 2>&1
  status=$?
  seconds=$(($(date +%s) - started))
  if [ "$status" -eq 0 ]; then
    echo "PASS warnings $name ($seconds s)"
    passed=$((passed + 1))
  else
    echo "FAIL warnings $name: the build failed (exit code $status; see $OUT/$name.log)"
    grep -m 5 -E 'warning:|error:' "$OUT/$name.log" | sed 's/^/    | /'
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
