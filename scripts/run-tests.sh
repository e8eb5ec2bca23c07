#!/usr/bin/env bash
# Runs every test suite of kelvo and sums the results:
#   1. the GoogleTest unit tests of the sanitizer build (build/asan/unit_tests);
#   2. the leak probe: the unit tests' deliberate leak must be reported, so
#      that LeakSanitizer is known to watch the unit tests;
#   3. the loader test, which loads the module as a shared library through
#      its exported entry points (build/asan/loader_test);
#   4. every fuzz target's committed inputs (tests/fuzz/<target>/seeds and
#      tests/fuzz/<target>/regressions), each replayed once by
#      build/fuzz/<target>, one test per file;
#   5. every tests/octave/test_*.m script, each in its own octave-cli process,
#      against the modules (kelvo.mex, kelvo_read.mex, kelvo_write.mex,
#      kelvo_predict.mex) at the repository root;
#   6. the Octave package (scripts/test-package.sh): built, installed with
#      pkg install into a fresh Octave home, loaded and called;
#   7. every tests/interactive/test_*.sh script, one at a time (they time
#      what a person at an interactive Octave session sees);
#   8. the Windows build (build/windows/bin, made by make windows): each
#      .mexw64's exports and imports (scripts/check-windows-module.sh),
#      and that check's refusal of the build's broken stand-in modules
#      (tests/windows/test_module_check.sh), then under Wine, in a fresh WINEPREFIX in a temporary folder, the
#      cross-built unit tests, the digest tests of the AVX2 copy (where the
#      processor has AVX2) and the loader test of kelvo.mexw64 and
#      kelvo_cv_grid.mexw64 against the test host's libmx.dll, libmex.dll
#      and libut.dll, with the copy the processor picks and with
#      KELVO_LANES=baseline; then the zip (scripts/test-windows-zip.sh):
#      unpacked, with the Linux modules beside its files, it runs the
#      README's iris session in Octave;
#   9. the Python tests (tests/python, pytest) against the extension built
#      in build/python/lib by make python, the Octave modules beside them;
#  10. the Slurm stage (tests/slurm/test_slurm.sh): scripts/kelvo-cv-slurm
#      against a one-node Slurm cluster that the script starts as root and
#      stops again; its NOTE lines are shown here;
#  11. scripts/install-deps.sh against a made-up archive
#      (tests/debian/test_install_deps.sh), and how a release's stage
#      reports the archive's failures (tests/debian/test_release_outcomes.sh);
#  12. one stage for each other Debian release, Debian 13 (trixie) and
#      testing (tests/debian/test_release.sh, as root): in a root file
#      system of that release made with debootstrap and kept in
#      /var/cache/kelvo-roots, a copy of this checkout installs its
#      dependencies, runs make demo, stages 5, 6, 8, 9 and 10 of this
#      script, and the unit tests built by that release's g++ and clang++.
#      Its NOTE lines (how long the root and each step took) and the inner
#      run's stage and failure lines are shown here; the inner tests count
#      here. The releases run one after the other, or at once from 8 cores
#      on. A day when testing's archive cannot install its packages makes
#      that stage SKIP, with apt's error.
# Prints every failing and every skipped line, each stage's counts and
# seconds, and ends with one closing line "N passed, N failed" (followed by
# ", N skipped" when tests could not run here; those are never passes);
# exits non-zero when anything failed or nothing ran. Full logs are kept in
# build/test-logs/ (each release's in build/test-logs/debian-RELEASE/).
#
# Settings (environment): KELVO_ASAN_DIR (build/asan), KELVO_FUZZ_DIR
# (build/fuzz), KELVO_WINDOWS_DIR (build/windows), KELVO_MEX_DIR (the
# repository root), KELVO_UNIT_TIMEOUT
# (1800 s), KELVO_OCTAVE_TIMEOUT (600 s per script), KELVO_TEST_JOBS (Octave scripts run at once, default nproc),
# KELVO_SLURM_TIMEOUT (600 s for the Slurm stage), KELVO_PYTHON_LIB
# (build/python/lib), KELVO_PYTHON_TIMEOUT (1200 s for the Python tests),
# KELVO_RELEASE_TIMEOUT (3600 s for each Debian release's stage),
# KELVO_RELEASES (trixie testing; empty for none), KELVO_STAGES (the stages
# to run, by these names: unit leak loader fuzz octave package interactive
# windows python slurm deps debian; all by default), and the release stage's own
# (tests/debian/test_release.sh: KELVO_ROOTS_DIR, KELVO_DEBIAN_MIRROR,
# KELVO_ROOT_MAX_DAYS).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1

ASAN_DIR=${KELVO_ASAN_DIR:-build/asan}
FUZZ_DIR=${KELVO_FUZZ_DIR:-build/fuzz}
WINDOWS_DIR=${KELVO_WINDOWS_DIR:-build/windows}
WINDOWS_BIN=$WINDOWS_DIR/bin
MEX_DIR=${KELVO_MEX_DIR:-$ROOT}
UNIT_TIMEOUT=${KELVO_UNIT_TIMEOUT:-1800}
OCTAVE_TIMEOUT=${KELVO_OCTAVE_TIMEOUT:-600}
SLURM_TIMEOUT=${KELVO_SLURM_TIMEOUT:-600}
PYTHON_LIB=${KELVO_PYTHON_LIB:-build/python/lib}
PYTHON_TIMEOUT=${KELVO_PYTHON_TIMEOUT:-1200}
JOBS=${KELVO_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
RELEASE_TIMEOUT=${KELVO_RELEASE_TIMEOUT:-3600}
RELEASES=${KELVO_RELEASES-trixie testing}
STAGES=${KELVO_STAGES:-unit leak loader fuzz octave package interactive windows python slurm deps debian}
LOG_DIR=build/test-logs
HARMLESS_EXIT_LINE='error: ignoring const execution_exception& while preparing to exit'

passed=0
failed=0
skipped=0
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"

# Counts one failure and shows it.
fail() {
  echo "FAIL $1"
  failed=$((failed + 1))
}

# Counts one test that could not run here and shows why; never a pass.
skip() {
  echo "SKIP $1"
  skipped=$((skipped + 1))
}

# Describes how a process ended, from its exit code.
exit_text() {
  case "$1" in
    124) echo "timed out" ;;
    *) echo "exited with code $1" ;;
  esac
}

# Shows the last lines a process wrote to stderr, without Octave's harmless
# closing notice.
show_stderr_tail() {
  [ -s "$1" ] || return 0
  grep -vF -- "$HARMLESS_EXIT_LINE" "$1" | tail -n 15 | sed 's/^/    | /'
}

# Counts the "PASS name" / "FAIL name: why" lines of one test process and
# shows its failures. Arguments: label, stdout log, stderr log, exit code.
count_check_lines() {
  local label=$1 out=$2 err=$3 rc=$4
  local npass nfail nskip
  npass=$(grep -c '^PASS ' "$out")
  nfail=$(grep -c '^FAIL ' "$out")
  nskip=$(grep -c '^SKIP ' "$out")
  passed=$((passed + npass))
  failed=$((failed + nfail))
  skipped=$((skipped + nskip))
  grep -E '^(FAIL|SKIP) ' "$out" | sed "s|^|[$label] |"
  if [ "$rc" -ne 0 ]; then
    fail "$label: $(exit_text "$rc")"
    show_stderr_tail "$err"
  elif [ $((npass + nfail + nskip)) -eq 0 ]; then
    fail "$label: printed no PASS, FAIL or SKIP line"
    show_stderr_tail "$err"
  fi
}

run_unit_tests() {
  local binary=$ASAN_DIR/unit_tests out=$LOG_DIR/unit_tests.log
  if [ ! -x "$binary" ]; then
    fail "unit_tests: $binary is missing (build $ASAN_DIR first)"
    return
  fi
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    timeout "$UNIT_TIMEOUT" "$binary" --gtest_color=no </dev/null >"$out" 2>&1
  count_gtest_log unit_tests "$out" $?
}

# Counts the tests of one GoogleTest run from its log and shows its
# failures. Arguments: label, log, exit code.
count_gtest_log() {
  local label=$1 out=$2 rc=$3
  local npass nfail
  npass=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\..*/\1/p' "$out" | tail -n 1)
  nfail=$(sed -n 's/^\[  FAILED  \] \([0-9][0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$out" | tail -n 1)
  if [ -z "$npass" ]; then
    # No summary: the run crashed, hung or was stopped by a sanitizer.
    fail "$label: $(exit_text "$rc") before its summary (see $out)"
    grep -E '^\[ RUN      \]|ERROR: |runtime error:|SUMMARY: ' "$out" | tail -n 5 | sed 's/^/    | /'
    return
  fi
  passed=$((passed + npass))
  failed=$((failed + ${nfail:-0}))
  # The names of the failed tests, listed once after the summary.
  sed -n '/^\[  FAILED  \] [0-9]* tests\{0,1\}, listed below:/,$p' "$out" |
    sed -n "s/^\[  FAILED  \] \([^ ]*\)\(.*\)\$/[$label] FAIL \1\2/p" | grep -v ' listed below:'
  if [ "$rc" -ne 0 ] && [ "${nfail:-0}" -eq 0 ]; then
    # Every test passed, yet the process failed: a leak or sanitizer report
    # at exit.
    fail "$label: $(exit_text "$rc") after all tests passed (see $out)"
    grep -E 'ERROR: |SUMMARY: ' "$out" | tail -n 5 | sed 's/^/    | /'
  fi
}

# The leak probe must fail the process with a LeakSanitizer report: else a
# clean unit-test run would prove nothing about leaks.
run_leak_probe() {
  local binary=$ASAN_DIR/unit_tests out=$LOG_DIR/leak_probe.log
  if [ ! -x "$binary" ]; then
    fail "leak probe: $binary is missing (build $ASAN_DIR first)"
    return
  fi
  KELVO_LEAK_PROBE=1 ASAN_OPTIONS=detect_leaks=1 \
    timeout "$UNIT_TIMEOUT" "$binary" --gtest_color=no \
    --gtest_filter='LeakProbe.*' </dev/null >"$out" 2>&1
  local rc=$?
  if [ "$rc" -ne 0 ] && grep -q 'LeakSanitizer: detected memory leaks' "$out"; then
    passed=$((passed + 1))
  else
    fail "leak probe: a deliberate leak went unreported (exit code $rc, see $out)"
  fi
}

run_loader_test() {
  local binary=$ASAN_DIR/loader_test
  if [ ! -x "$binary" ]; then
    fail "loader_test: $binary is missing (build $ASAN_DIR first)"
    return
  fi
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    timeout "$UNIT_TIMEOUT" "$binary" </dev/null \
    >"$LOG_DIR/loader_test.out" 2>"$LOG_DIR/loader_test.err"
  count_check_lines loader_test "$LOG_DIR/loader_test.out" \
    "$LOG_DIR/loader_test.err" $?
}

# Replays the committed inputs of one fuzz target (a folder of tests/fuzz
# named after it) once each; a crash, a sanitizer report, a leak or a
# broken invariant makes the target exit non-zero.
run_fuzz_target() {
  local target=$1 binary=$FUZZ_DIR/$1 file name log
  if [ ! -x "$binary" ]; then
    fail "fuzz $target: $binary is missing (build it with make fuzz-build)"
    return
  fi
  local files=("tests/fuzz/$target"/seeds/* "tests/fuzz/$target"/regressions/*)
  local count=0
  mkdir -p "$LOG_DIR/fuzz"
  for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    count=$((count + 1))
    name=${target}_$(basename "$(dirname "$file")")_$(basename "$file")
    log=$LOG_DIR/fuzz/$name.log
    ASAN_OPTIONS=detect_leaks=1 timeout "$UNIT_TIMEOUT" "$binary" \
      -timeout=60 "$file" </dev/null >"$log" 2>&1
    local rc=$?
    if [ "$rc" -eq 0 ]; then
      passed=$((passed + 1))
    else
      fail "fuzz $file: $(exit_text "$rc") (see $log)"
      grep -E 'invariant violated|ERROR: |runtime error:|SUMMARY: ' "$log" |
        tail -n 5 | sed 's/^/    | /'
    fi
  done
  [ "$count" -eq 0 ] && fail "fuzz $target: no input files under tests/fuzz/$target"
}

run_fuzz_corpus() {
  local folder count=0
  for folder in tests/fuzz/*/; do
    [ -d "$folder" ] || continue
    count=$((count + 1))
    run_fuzz_target "$(basename "$folder")"
  done
  [ "$count" -eq 0 ] && fail "fuzz corpus: no target folders under tests/fuzz"
}

# Runs one Octave test script; leaves its output and exit code in the logs.
run_octave_script() {
  local name=$1
  local base=$LOG_DIR/octave_$name
  # A script stopped by the timeout must not leave a workspace dump behind.
  timeout -k 10 "$OCTAVE_TIMEOUT" octave-cli --no-gui --norc --quiet --eval \
    "crash_dumps_octave_core(false); addpath('$MEX_DIR'); addpath('$ROOT/tests/octave'); $name" \
    </dev/null >"$base.out" 2>"$base.err"
  echo $? >"$base.rc"
}

run_octave_tests() {
  local scripts=() file name
  for file in tests/octave/test_*.m; do
    [ -e "$file" ] && scripts+=("$(basename "$file" .m)")
  done
  [ ${#scripts[@]} -eq 0 ] && return
  local module
  for module in $(awk '/^[A-Za-z_]/ { print $1 }' gateway/modules.txt); do
    if [ ! -f "$MEX_DIR/$module.mex" ]; then
      fail "octave: $MEX_DIR/$module.mex is missing (run make mex)"
      return
    fi
  done
  for name in "${scripts[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
    run_octave_script "$name" &
  done
  wait
  for name in "${scripts[@]}"; do
    local base=$LOG_DIR/octave_$name
    count_check_lines "$name" "$base.out" "$base.err" "$(cat "$base.rc" 2>/dev/null || echo 1)"
  done
}

run_package_test() {
  local base=$LOG_DIR/package_test
  KELVO_MEX_DIR=$MEX_DIR timeout -k 10 "$OCTAVE_TIMEOUT" bash scripts/test-package.sh \
    </dev/null >"$base.out" 2>"$base.err"
  local rc=$?
  if [ "$rc" -ne 0 ] && grep -q '^FAIL ' "$base.out"; then
    # The script reported its failure as a FAIL line: count it once.
    count_check_lines package_test "$base.out" "$base.err" 0
    show_stderr_tail "$base.err"
  else
    count_check_lines package_test "$base.out" "$base.err" "$rc"
  fi
}

run_interactive_tests() {
  local file name base
  for file in tests/interactive/test_*.sh; do
    [ -e "$file" ] || continue
    name=$(basename "$file" .sh)
    base=$LOG_DIR/interactive_$name
    KELVO_MEX_DIR=$MEX_DIR timeout -k 10 "$OCTAVE_TIMEOUT" bash "$file" \
      </dev/null >"$base.out" 2>"$base.err"
    count_check_lines "$name" "$base.out" "$base.err" $?
  done
}

# Runs a Windows program under Wine in the stage's prefix; the command line
# follows, the environment is passed on as is.
# Each program, then the wait for the prefix's wine server to go: a program
# started while the last one's server is on its way out fails ("recvmsg:
# Connection reset by peer").
wine_run() {
  local status
  WINEPREFIX=$WINE_PREFIX WINEDEBUG=-all timeout "$UNIT_TIMEOUT" wine "$@" </dev/null
  status=$?
  WINEPREFIX=$WINE_PREFIX timeout 60 wineserver -w </dev/null >/dev/null 2>&1
  return "$status"
}

run_windows_tests() {
  local module
  for module in $(awk '/^[A-Za-z_]/ { print $1 }' gateway/modules.txt); do
    if [ ! -f "$WINDOWS_BIN/$module.mexw64" ]; then
      fail "windows: $WINDOWS_BIN/$module.mexw64 is missing (run make windows)"
      return
    fi
    bash scripts/check-windows-module.sh \
      "$WINDOWS_BIN/$module.mexw64" >"$LOG_DIR/windows_$module.out" 2>&1
    count_check_lines "windows $module.mexw64" "$LOG_DIR/windows_$module.out" \
      /dev/null 0
  done
  # The check itself: it refuses the build's broken stand-in modules.
  bash tests/windows/test_module_check.sh "$WINDOWS_DIR" \
    >"$LOG_DIR/windows_module_check.out" 2>"$LOG_DIR/windows_module_check.err"
  count_check_lines "windows module check" "$LOG_DIR/windows_module_check.out" \
    "$LOG_DIR/windows_module_check.err" $?
  if command -v wine >/dev/null 2>&1; then
    run_wine_tests
  elif [ -z "$(apt-cache show --no-all-versions wine 2>/dev/null)" ]; then
    skip "windows under wine: this release's archive offers no wine package, so the unit tests, digests and loader tests of the Windows build did not run"
  else
    fail "windows under wine: wine is not installed (scripts/install-deps.sh installs it)"
  fi
  run_windows_zip_test
}

# The cross-built unit tests, the AVX2 copy's digests and the loader test
# of the Windows modules, under Wine.
run_wine_tests() {
  WINE_PREFIX=$(mktemp -d)
  # The unit tests' relative paths and the DLLs are found from the
  # programs' folder.
  (cd "$WINDOWS_BIN" && wine_run unit_tests.exe --gtest_color=no) \
    >"$LOG_DIR/wine_unit_tests.log" 2>&1
  count_gtest_log "wine unit_tests" "$LOG_DIR/wine_unit_tests.log" $?
  if grep -qw avx2 /proc/cpuinfo; then
    (cd "$WINDOWS_BIN" && wine_run unit_tests_wide.exe --gtest_color=no) \
      >"$LOG_DIR/wine_unit_tests_wide.log" 2>&1
    count_gtest_log "wine unit_tests_wide" "$LOG_DIR/wine_unit_tests_wide.log" $?
  else
    echo "windows: no AVX2 here, the wide copy's digests are not checked"
  fi
  local lanes
  for lanes in picked baseline; do
    local base=$LOG_DIR/wine_loader_test_$lanes
    (cd "$WINDOWS_BIN" &&
     KELVO_LANES=$lanes wine_run loader_test.exe kelvo.mexw64 kelvo_cv_grid.mexw64) \
      >"$base.out" 2>"$base.err"
    count_check_lines "wine loader_test ($lanes)" "$base.out" "$base.err" $?
  done
  # The prefix's own wine server ends before its folder goes.
  WINEPREFIX=$WINE_PREFIX wineserver -k >/dev/null 2>&1
  rm -rf "$WINE_PREFIX"
}

run_windows_zip_test() {
  local base=$LOG_DIR/windows_zip
  KELVO_MEX_DIR=$MEX_DIR timeout -k 10 "$OCTAVE_TIMEOUT" bash scripts/test-windows-zip.sh \
    </dev/null >"$base.out" 2>"$base.err"
  local rc=$?
  # A failure the script reported as a FAIL line counts once.
  [ "$rc" -ne 0 ] && grep -q '^FAIL ' "$base.out" && rc=0
  count_check_lines "windows zip" "$base.out" "$base.err" "$rc"
}

# pytest's exit codes beyond 0 (every test passed) and 1 (some failed,
# each then a FAIL line).
pytest_exit_text() {
  case "$1" in
    2) echo "pytest was interrupted" ;;
    3) echo "pytest failed inside" ;;
    4) echo "pytest was called wrongly" ;;
    5) echo "pytest collected no tests" ;;
    *) exit_text "$1" ;;
  esac
}

# The Python tests, one PASS, FAIL or SKIP line per test from pytest's
# report.
run_python_tests() {
  local base=$LOG_DIR/python
  if ! compgen -G "$PYTHON_LIB/kelvo/_core*.so" >/dev/null; then
    fail "python: $PYTHON_LIB holds no built extension (run make python)"
    return
  fi
  KELVO_MEX_DIR=$MEX_DIR PYTHONPATH=$ROOT/$PYTHON_LIB:$ROOT/tests/python \
    PYTHONDONTWRITEBYTECODE=1 timeout -k 10 "$PYTHON_TIMEOUT" \
    /usr/bin/python3 -m pytest -p no:cacheprovider -q --junitxml="$base.xml" \
    tests/python </dev/null >"$base.log" 2>&1
  local rc=$?
  if [ -s "$base.xml" ]; then
    /usr/bin/python3 tests/python/report_lines.py "$base.xml" >"$base.out"
  else
    : >"$base.out"
  fi
  # Exit code 1 is the failed tests, counted from their FAIL lines.
  count_check_lines python "$base.out" "$base.log" 0
  if [ "$rc" -gt 1 ]; then
    fail "python: $(pytest_exit_text "$rc") (see $base.log)"
    tail -n 15 "$base.log" | sed 's/^/    | /'
  fi
}

# Runs one stage and reports its own counts.
# The Slurm stage bounds each of its own waits; the timeout here is a last
# resort, whose TERM the script answers by stopping its cluster (the long
# grace before KILL leaves it the time to).
run_slurm_test() {
  local base=$LOG_DIR/slurm
  KELVO_MEX_DIR=$MEX_DIR KELVO_SLURM_LOG_DIR=$LOG_DIR/slurm \
    timeout -k 60 "$SLURM_TIMEOUT" bash tests/slurm/test_slurm.sh \
    </dev/null >"$base.out" 2>"$base.err"
  local rc=$?
  grep '^NOTE ' "$base.out" | sed 's/^/[slurm] /'
  count_check_lines slurm "$base.out" "$base.err" "$rc"
}

# scripts/install-deps.sh against a made-up archive (its choice of names,
# what it does when a release lacks a package, its exit codes), and how a
# release's stage reports the archive's failures.
run_install_deps_tests() {
  local name base
  for name in test_install_deps test_release_outcomes; do
    base=$LOG_DIR/$name
    timeout 300 bash "tests/debian/$name.sh" </dev/null >"$base.out" 2>"$base.err"
    count_check_lines "$name" "$base.out" "$base.err" $?
  done
}

# The stage of one other Debian release (tests/debian/test_release.sh):
# a root made with debootstrap, where the checkout's copy installs its
# dependencies and runs its suites. Writes its logs; its exit code goes to
# $base.rc and its seconds to $base.seconds.
run_release_script() {  # run_release_script RELEASE JOBS
  local base=$LOG_DIR/debian_$1 started
  started=$(date +%s)
  KELVO_RELEASE_LOG_DIR=$LOG_DIR/debian-$1 KELVO_RELEASE_JOBS=$2 \
    timeout -k 120 "$RELEASE_TIMEOUT" bash tests/debian/test_release.sh "$1" \
    </dev/null >"$base.out" 2>"$base.err"
  echo $? >"$base.rc"
  echo $(($(date +%s) - started)) >"$base.seconds"
}

# Counts one release's stage from its logs: its own steps' lines, and the
# closing counts of the suites run inside it.
count_release_stage() {  # count_release_stage RELEASE
  local base=$LOG_DIR/debian_$1 inner
  grep -E '^(NOTE|\[)' "$base.out"
  inner=$(sed -n 's/^INNER \([0-9]*\) passed, \([0-9]*\) failed\(, \([0-9]*\) skipped\)\{0,1\}$/\1 \2 \4/p' "$base.out" | tail -n 1)
  if [ -n "$inner" ]; then
    read -r inner_pass inner_fail inner_skip <<<"$inner"
    passed=$((passed + inner_pass))
    failed=$((failed + inner_fail))
    skipped=$((skipped + ${inner_skip:-0}))
  fi
  count_check_lines "debian $1" "$base.out" "$base.err" "$(cat "$base.rc" 2>/dev/null || echo 1)"
  STAGE_SECONDS=$(cat "$base.seconds" 2>/dev/null)
}

# The releases' stages run one after the other on a small machine, at once
# (each with half the cores) where there are cores enough for both.
RELEASE_PIDS=()
start_release_stages() {
  local release count
  read -r -a release_list <<<"$RELEASES"
  count=${#release_list[@]}
  [ "$count" -eq 0 ] && return
  if [ "$JOBS" -ge $((4 * count)) ]; then
    for release in "${release_list[@]}"; do
      run_release_script "$release" $((JOBS / count)) &
      RELEASE_PIDS+=("$!")
    done
  fi
}

run_release_stage() {  # run_release_stage RELEASE
  if [ ${#RELEASE_PIDS[@]} -eq 0 ]; then
    run_release_script "$1" "$JOBS"
  else
    wait "${RELEASE_PIDS[@]}"
  fi
  count_release_stage "$1"
}

# Runs one stage and reports its own counts and the seconds it took (or,
# when the stage ran beside others, the seconds it says it took).
stage() {
  local before_pass=$passed before_fail=$failed before_skip=$skipped started seconds
  started=$(date +%s.%N)
  STAGE_SECONDS=''
  "${@:2}"
  seconds=${STAGE_SECONDS:-$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')}
  local counts="$((passed - before_pass)) passed, $((failed - before_fail)) failed"
  [ "$skipped" -ne "$before_skip" ] && counts+=", $((skipped - before_skip)) skipped"
  echo "$1: $counts ($seconds s)"
}

# Whether a stage was chosen (KELVO_STAGES).
chosen() {
  [[ " $STAGES " == *" $1 "* ]]
}

chosen unit && stage "unit tests" run_unit_tests
chosen leak && stage "leak probe" run_leak_probe
chosen loader && stage "loader test" run_loader_test
chosen fuzz && stage "fuzz corpus" run_fuzz_corpus
chosen octave && stage "octave tests" run_octave_tests
chosen package && stage "package test" run_package_test
chosen interactive && stage "interactive tests" run_interactive_tests
chosen windows && stage "windows tests (wine)" run_windows_tests
chosen python && stage "python tests" run_python_tests
chosen slurm && stage "slurm stage" run_slurm_test
chosen deps && stage "install-deps tests" run_install_deps_tests
if chosen debian; then
  start_release_stages
  for release in $RELEASES; do
    stage "debian $release root" run_release_stage "$release"
  done
fi

closing="$passed passed, $failed failed"
[ "$skipped" -ne 0 ] && closing+=", $skipped skipped"
echo "$closing"
if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
  exit 1
fi
exit 0
