#!/usr/bin/env bash
# kelvo in another Debian release, as a user there gets it: a root file
# system of that release made with debootstrap from Debian's archive, into
# which go a clean copy of this checkout's tracked files; there the
# checkout's own scripts/install-deps.sh installs what it needs, then run
# make demo, the suites whose outcome depends on the release (Octave's
# tests and package, the Python tests with scikit-learn's check_estimator
# and the README's session, the Windows modules' check with that release's
# objdump and their tests under its Wine, the Slurm stage against its
# Slurm) and the builds of the unit tests by that release's gcc and clang,
# whose unit tests run too (that release's C library and compilers must
# give the same digests).
#
#   bash tests/debian/test_release.sh RELEASE    (e.g. trixie, testing)
#
# Prints "PASS name", "FAIL name: why", "SKIP name: why" and "NOTE ..." for
# its own steps, the inner runs' stage and failure lines prefixed with
# "[RELEASE] ", and last "INNER N passed, N failed, N skipped", the inner
# runs' closing counts summed. It runs as root (debootstrap, chroot, mounts); not
# root, it reports SKIP, or FAIL under CI.
#
# The roots are kept between runs, outside the checkout (CI works in a
# fresh clone), and made anew when older than a week. The archive out of
# reach is a failure. A release that moves every day (testing) sometimes
# offers a package that cannot be installed: then its installation's own
# error is shown and the whole stage is SKIP, never a pass; a failure of
# kelvo's own there still fails it.
#
# Everything runs in a mount and process namespace of its own, so that
# what it mounts (proc, sys, dev under the root) is seen by no one else
# and every process started inside (daemons of packages, Slurm's, Wine's
# server) ends with it; the mounts are also undone by a trap.
#
# Settings (environment): KELVO_ROOTS_DIR (/var/cache/kelvo-roots, one
# folder per release), KELVO_DEBIAN_MIRROR (http://deb.debian.org/debian),
# KELVO_ROOT_MAX_DAYS (7), KELVO_RELEASE_LOG_DIR (where the logs are
# copied; nowhere when empty), KELVO_RELEASE_JOBS (cores the builds and
# the Octave scripts there use; nproc).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ROOTS_DIR=${KELVO_ROOTS_DIR:-/var/cache/kelvo-roots}
MIRROR=${KELVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
MAX_DAYS=${KELVO_ROOT_MAX_DAYS:-7}
LOG_COPY=${KELVO_RELEASE_LOG_DIR:-}
JOBS=${KELVO_RELEASE_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Where the checkout goes inside the root.
INNER_TREE=/kelvo
# The inner run's stages (scripts/run-tests.sh's KELVO_STAGES).
INNER_STAGES="octave package windows python slurm"

pass() { echo "PASS $1"; }
fail() { echo "FAIL $1: $2"; }
skip() { echo "SKIP $1: $2"; }
note() { echo "NOTE $1"; }
now() { date +%s; }
seconds_since() { echo $(($(now) - $1)); }

# Shows the last lines of a log, indented.
show_tail() {  # show_tail LOG [LINES]
  tail -n "${2:-10}" "$1" 2>/dev/null | sed 's/^/    | /'
}

# The release's archive moves every day and is sometimes broken for one.
release_moves() {
  case $1 in testing|unstable|sid) return 0 ;; *) return 1 ;; esac
}

# --- Inside the namespaces -------------------------------------------------

# The folders mounted under the root, in the order they are mounted.
MOUNTED=()

unmount_all() {
  local index
  for ((index = ${#MOUNTED[@]} - 1; index >= 0; index--)); do
    umount "${MOUNTED[index]}" 2>/dev/null || umount -l "${MOUNTED[index]}"
  done
  MOUNTED=()
}

mount_one() {  # mount_one TARGET MOUNT-ARGUMENTS...
  local target=$1
  shift
  mount "$@" "$target" || return 1
  MOUNTED+=("$target")
}

# proc for this process namespace; sys (Slurm's node reads its processors
# there); a dev of its own with the few devices a build and the tests use,
# pseudo-terminals (tmux) and shared memory (Python's semaphores).
mount_root() {  # mount_root DIR
  local dir=$1 device
  mount_one "$dir/proc" -t proc proc &&
    mount_one "$dir/sys" -t sysfs -o ro sysfs &&
    mount_one "$dir/dev" -t tmpfs -o mode=755,nosuid tmpfs || return 1
  for device in null zero full random urandom tty; do
    touch "$dir/dev/$device" && mount_one "$dir/dev/$device" --bind "/dev/$device" ||
      return 1
  done
  mkdir -p "$dir/dev/pts" "$dir/dev/shm"
  mount_one "$dir/dev/pts" -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts &&
    ln -s pts/ptmx "$dir/dev/ptmx" &&
    mount_one "$dir/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev tmpfs || return 1
  ln -s /proc/self/fd "$dir/dev/fd"
  ln -s /proc/self/fd/0 "$dir/dev/stdin"
  ln -s /proc/self/fd/1 "$dir/dev/stdout"
  ln -s /proc/self/fd/2 "$dir/dev/stderr"
}

# Runs a shell command in the checkout inside the root, with a clean
# environment (the host's settings are not the release's).
in_root() {  # in_root DIR COMMAND
  local dir=$1 variable passed=()
  # OpenBLAS's processor settings guard against faults of this machine's
  # processor; proxies reach the archive.
  for variable in OPENBLAS_CORETYPE OPENBLAS_L2_SIZE http_proxy https_proxy no_proxy \
                  HTTP_PROXY HTTPS_PROXY NO_PROXY CI; do
    [ -n "${!variable:-}" ] && passed+=("$variable=${!variable}")
  done
  chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    "${passed[@]}" /bin/bash -c "cd $INNER_TREE && $2" </dev/null
}

# Installs the checkout's dependencies with its own script; 0 when done,
# 1 when the stage must stop (its outcome already reported).
install_deps() {  # install_deps DIR RELEASE LOG
  local dir=$1 release=$2 log=$3 started rc
  started=$(now)
  in_root "$dir" "bash scripts/install-deps.sh" >"$log" 2>&1
  rc=$?
  case $rc in
    0)
      pass "${release}_install_deps"
      note "$release: install-deps took $(seconds_since "$started") s"
      grep "^install-deps: not installed" "$log" | sed "s/^/NOTE $release: /"
      return 0 ;;
    3)
      fail "${release}_install_deps" "the archive $MIRROR could not be reached or refused its lists"
      show_tail "$log" ;;
    4)
      if release_moves "$release"; then
        skip "${release}_stage" "the archive's packages cannot be installed today; apt-get said:"
      else
        fail "${release}_install_deps" "the archive's packages could not be installed; apt-get said:"
      fi
      # apt's own error lines, else the end of its output.
      if grep -q '^E: ' "$log"; then
        grep -B 12 '^E: ' "$log" | tail -n 25 | sed 's/^/    | /'
      else
        show_tail "$log" 20
      fi ;;
    *)
      fail "${release}_install_deps" "scripts/install-deps.sh exited with code $rc"
      show_tail "$log" ;;
  esac
  return 1
}

# One make command in the root, as a step of its own.
make_step() {  # make_step DIR RELEASE NAME LOG COMMAND
  local dir=$1 release=$2 name=$3 log=$4 started
  started=$(now)
  if in_root "$dir" "$5" >"$log" 2>&1; then
    pass "${release}_$name"
    note "$release: $name took $(seconds_since "$started") s"
    return 0
  fi
  fail "${release}_$name" "'$5' failed after $(seconds_since "$started") s"
  show_tail "$log"
  return 1
}

# The inner runs' closing counts, summed.
INNER_PASSED=0
INNER_FAILED=0
INNER_SKIPPED=0

# The project's own test runner in the root, with the given settings; its
# stage and failure lines are shown, its closing counts summed.
inner_run() {  # inner_run DIR LABEL LOG SETTINGS
  local dir=$1 label=$2 log=$3 closing counts
  in_root "$dir" "$4 KELVO_TEST_JOBS=$JOBS bash scripts/run-tests.sh" >"$log" 2>&1
  # The next run starts with an empty build/test-logs: keep this one's.
  cp -r "$dir$INNER_TREE/build/test-logs" "${log%.log}-logs" 2>/dev/null
  grep -E '^(FAIL|SKIP) |^\[|: [0-9]+ passed, [0-9]+ failed' "$log" | sed "s/^/[$label] /"
  closing=$(grep -E '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$' "$log" | tail -n 1)
  if [ -z "$closing" ]; then
    fail "${label// /_}_suites" "scripts/run-tests.sh ($4) ended without its closing line"
    show_tail "$log"
    return
  fi
  read -r -a counts <<<"${closing//[^0-9]/ }"
  INNER_PASSED=$((INNER_PASSED + counts[0]))
  INNER_FAILED=$((INNER_FAILED + counts[1]))
  INNER_SKIPPED=$((INNER_SKIPPED + ${counts[2]:-0}))
}

# Builds the unit tests and the loader test with one compiler, warnings as
# errors where the tree offers it, and runs them (the digests among them).
compiler_build() {  # compiler_build DIR RELEASE COMPILER LOGS
  local dir=$1 release=$2 compiler=$3 logs=$4 build=build/unit-$3 werror=''
  # HOOK: the build's option that makes every warning an error. Until the
  # tree has one, the build runs without it and the step reports SKIP.
  if grep -q '^option(KELVO_WERROR' "$dir$INNER_TREE/CMakeLists.txt"; then
    werror=-DKELVO_WERROR=ON
  else
    skip "${release}_${compiler}_no_warnings" "this tree has no KELVO_WERROR option yet; $compiler's warnings are not errors here"
  fi
  make_step "$dir" "$release" "${compiler}_build" "$logs/build-$compiler.log" \
    "cmake -S . -B $build -DCMAKE_CXX_COMPILER=$compiler -DKELVO_OCTAVE=OFF -DKELVO_TESTS=ON \
       -DKELVO_SANITIZE=OFF $werror && cmake --build $build -j$JOBS" || return
  inner_run "$dir" "$release $compiler" "$logs/run-tests-$compiler.log" \
    "KELVO_STAGES='unit loader' KELVO_ASAN_DIR=$build"
}

inside() {  # inside DIR RELEASE LOGS (as process 1 of new namespaces)
  local dir=$1 release=$2 logs=$3
  # From here on every outcome is reported; the host checks it got here.
  : >"$logs/inside-started"
  trap unmount_all EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  if ! mount_root "$dir" 2>"$logs/mount.log"; then
    fail "${release}_mounts" "$(tr '\n' ' ' <"$logs/mount.log")"
    return
  fi
  install_deps "$dir" "$release" "$logs/install-deps.log" || return
  # A failed step leaves the others to say more: the suites report the
  # modules that are missing.
  make_step "$dir" "$release" demo "$logs/demo.log" "make demo"
  make_step "$dir" "$release" builds "$logs/builds.log" "make mex python"
  # As make test builds it on the host: MinGW's warnings are errors where
  # the tree has that option (KELVO_WERROR; make ignores it elsewhere).
  make_step "$dir" "$release" windows_build "$logs/windows-build.log" \
    "make windows KELVO_WERROR=ON"
  inner_run "$dir" "$release" "$logs/run-tests.log" "KELVO_STAGES='$INNER_STAGES'"
  compiler_build "$dir" "$release" g++ "$logs"
  compiler_build "$dir" "$release" clang++ "$logs"
  echo "INNER $INNER_PASSED passed, $INNER_FAILED failed, $INNER_SKIPPED skipped"
}

# --- On the host -----------------------------------------------------------

# The root's stamp, touched when it was made.
STAMP=etc/kelvo-root-made

# Whether a fetch of the release's signed index from the archive works.
archive_reachable() {
  wget -q -O /dev/null --timeout=30 --tries=2 "$MIRROR/dists/$1/InRelease"
}

# Anything mounted at or below a folder (in this namespace).
mounts_below() {
  findmnt -rn -o TARGET | awk -v d="$1" '$0 == d || index($0, d "/") == 1'
}

# Processes whose root is the folder or below.
processes_in() {
  local link pid target
  for link in /proc/[0-9]*/root; do
    target=$(readlink "$link" 2>/dev/null) || continue
    if [ "$target" = "$1" ] || [[ $target == "$1"/* ]]; then
      pid=${link#/proc/}
      echo "${pid%/root}"
    fi
  done
}

# Apt and dpkg in the new root: nothing that a package installs starts as
# a service (the tests start their own daemons), dpkg skips the syncs of a
# throw-away system, apt keeps no copy of the packages it installed (a
# gigabyte or two), and the archive's lists are taken past their date.
# That date (Valid-Until) guards a machine against a mirror that replays
# stale lists; CI may reach a frozen copy of the archive, whose lists of a
# moving release (testing) have expired although their signatures, still
# checked, hold.
configure_root() {  # configure_root DIR
  local dir=$1
  printf '#!/bin/sh\n# No service starts in this root.\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
  echo force-unsafe-io >"$dir/etc/dpkg/dpkg.cfg.d/kelvo-unsafe-io"
  echo 'APT::Keep-Downloaded-Packages "false";' >"$dir/etc/apt/apt.conf.d/99kelvo-no-archives"
  cat >"$dir/etc/apt/apt.conf.d/99kelvo-valid-until" <<'EOF'
// kelvo's CI root: lists past their Valid-Until date are taken (a frozen
// copy of the archive); their signatures are checked as always.
Acquire::Check-Valid-Until "false";
EOF
}

# Makes the root anew when it is missing, unfinished or older than
# MAX_DAYS; reports how long that took or that it was kept.
prepare_root() {  # prepare_root RELEASE LOGS
  local release=$1 logs=$2 started made
  started=$(now)
  if [ -f "$DIR/$STAMP" ] && [ -n "$(find "$DIR/$STAMP" -mtime -"$MAX_DAYS")" ]; then
    made=$(date -u -r "$DIR/$STAMP" '+%Y-%m-%d %H:%M UTC')
    note "$release: the root $DIR made $made was kept"
    return 0
  fi
  if [ -f "$DIR/$STAMP" ]; then
    note "$release: the root $DIR made $(date -u -r "$DIR/$STAMP" '+%Y-%m-%d %H:%M UTC') is older than $MAX_DAYS days: it is made anew"
  fi
  if [ -n "$(mounts_below "$DIR")$(mounts_below "$DIR.part")" ]; then
    fail "${release}_root" "$DIR has something mounted, so it is not replaced: $(mounts_below "$DIR" | tr '\n' ' ')"
    return 1
  fi
  # The old root goes only once the new one is made.
  rm -rf "$DIR.part"
  mkdir -p "$ROOTS_DIR"
  if ! debootstrap --variant=minbase "$release" "$DIR.part" "$MIRROR" >"$logs/debootstrap.log" 2>&1; then
    if ! archive_reachable "$release"; then
      fail "${release}_root" "the archive $MIRROR cannot be reached (its $release index could not be fetched)"
    elif release_moves "$release"; then
      skip "${release}_stage" "debootstrap could not make a $release root from today's archive; it said:"
    else
      fail "${release}_root" "debootstrap could not make a $release root; it said:"
    fi
    show_tail "$logs/debootstrap.log"
    rm -rf "$DIR.part"
    return 1
  fi
  touch "$DIR.part/$STAMP"
  rm -rf "$DIR"
  mv "$DIR.part" "$DIR"
  note "$release: the root $DIR was made in $(seconds_since "$started") s"
}

# Copies the tracked files of the checkout, as they are now, into the root.
copy_checkout() {  # copy_checkout RELEASE
  local tree=$DIR$INNER_TREE
  rm -rf "$tree"
  mkdir -p "$tree"
  if ! git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
    fail "${1}_copy" "$ROOT is not a git checkout, so its tracked files are not known"
    return 1
  fi
  (cd "$ROOT" && git ls-files -z | tar --null --no-recursion --ignore-failed-read -T - -cf -) |
    tar -xf - -C "$tree" || { fail "${1}_copy" "the checkout could not be copied into $tree"; return 1; }
  # The machine's own name resolution for the archive and the Slurm node,
  # and the settings of this script's day (a kept root gets them too).
  cp /etc/resolv.conf /etc/hosts "$DIR/etc/"
  configure_root "$DIR"
}

# After the run: nothing mounted below the root, no process inside it.
check_left_clean() {  # check_left_clean RELEASE
  local mounts processes
  mounts=$(mounts_below "$DIR" | tr '\n' ' ')
  processes=$(processes_in "$DIR" | tr '\n' ' ')
  if [ -n "$mounts" ]; then
    fail "${1}_left_clean" "still mounted: $mounts"
  elif [ -n "$processes" ]; then
    fail "${1}_left_clean" "processes still running in the root: $processes"
  else
    pass "${1}_left_clean"
  fi
}

main() {  # main RELEASE
  local release=$1 logs command started status
  DIR=$ROOTS_DIR/$release
  started=$(now)
  if [ "$(id -u)" -ne 0 ]; then
    if [ -n "${CI:-}" ]; then
      fail "${release}_stage" "the stage must run as root (debootstrap, chroot, mounts); CI runs as root"
    else
      skip "${release}_stage" "not root, so no $release root was made; run it as root"
    fi
    return
  fi
  for command in debootstrap unshare chroot git wget findmnt flock; do
    if ! command -v "$command" >/dev/null 2>&1; then
      fail "${release}_stage" "$command is not installed (scripts/install-deps.sh installs it)"
      return
    fi
  done
  mkdir -p "$ROOTS_DIR"
  # One run at a time uses a root of this machine.
  exec 9>"$ROOTS_DIR/$release.lock"
  if ! flock -w 3600 9; then
    fail "${release}_stage" "another run held $ROOTS_DIR/$release.lock for an hour"
    return
  fi
  logs=$(mktemp -d)
  # Stopped (a timeout), the temporary logs go too; unshare ends the
  # namespaces' processes as it goes (--kill-child).
  trap 'rm -rf "${logs:-}"' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  if prepare_root "$release" "$logs" && copy_checkout "$release"; then
    unshare --mount --pid --fork --kill-child --propagation private \
      bash "${BASH_SOURCE[0]}" --inside "$DIR" "$release" "$logs"
    status=$?
    # Where unshare refused (a chroot has no mount of its own at /, say),
    # nothing ran and nothing was reported.
    [ -e "$logs/inside-started" ] ||
      fail "${release}_stage" "the run in new namespaces did not start (unshare's exit code $status)"
    check_left_clean "$release"
  fi
  if [ -n "$LOG_COPY" ]; then
    mkdir -p "$LOG_COPY"
    cp -r "$logs"/. "$LOG_COPY/" 2>/dev/null
  fi
  rm -rf "$logs"
  note "$release: the stage took $(seconds_since "$started") s"
}

# Sourced (by the stage's own tests), it only defines its functions. Each
# call and its exit share a line: bash reads no further in this file, which
# may have changed meanwhile.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
if [ "${1:-}" = --inside ]; then
  inside "$2" "$3" "$4"; exit 0
fi
main "${1:?usage: test_release.sh RELEASE}"; exit 0
