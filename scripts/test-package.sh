#!/usr/bin/env bash
# Tests the Octave package as a user gets it: builds kelvo-<version>.tar.gz
# (scripts/build-package.sh), installs it with "pkg install" into a fresh
# Octave home (a temporary HOME, with the package prefix inside it), then in
# a new Octave runs "pkg load kelvo" and tests/package/package_checks.m:
# every function of the package comes from the package folders and has its
# help, kelvo and kelvo_cv work on the iris data the package holds (data/
# in its folder), and kelvo's first call gives the same bits as the tree's
# kelvo.mex (when there is one).
# Prints "PASS name" / "FAIL name: why" lines, as the Octave test scripts do,
# and exits non-zero when any check failed.
#
# Settings (environment): KELVO_MEX_DIR (the folder of the tree's kelvo.mex,
# default the repository root), KELVO_PACKAGE_JOBS (compile jobs of pkg
# install, default 4), KELVO_PACKAGE_KEEP (set: keep the temporary folder).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MEX_DIR=${KELVO_MEX_DIR:-$ROOT}
HARMLESS_EXIT_LINE='error: ignoring const execution_exception& while preparing to exit'

work=$(mktemp -d)
if [ -z "${KELVO_PACKAGE_KEEP:-}" ]; then
  trap 'rm -rf "$work"' EXIT
else
  echo "test-package: keeping $work"
fi
home=$work/home
prefix=$home/packages
mkdir -p "$home" "$prefix"

# Shows the tail of a log on stderr, without Octave's harmless closing
# notice.
show_log() {
  grep -vF -- "$HARMLESS_EXIT_LINE" "$1" | tail -n 40 | sed 's/^/    | /' >&2
}

# An Octave of its own: the temporary home, no user or site settings, the
# package folders set before anything else. pkg install runs make with as
# many jobs as nproc reports, which OMP_NUM_THREADS bounds.
fresh_octave() {
  (cd "$work" &&
   env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u OCTAVE_HOME \
     -u OCTAVE_PATH HOME="$home" OMP_NUM_THREADS="${KELVO_PACKAGE_JOBS:-4}" \
     octave-cli --no-gui --norc --quiet --eval \
     "crash_dumps_octave_core(false); pkg('prefix', '$prefix', '$prefix'); pkg('local_list', '$prefix/octave_packages'); $1" \
     </dev/null)
}

if ! tarball=$(bash "$ROOT/scripts/build-package.sh" "$work" 2>"$work/build.log"); then
  echo "FAIL package_build: scripts/build-package.sh failed"
  show_log "$work/build.log"
  exit 1
fi
echo "PASS package_build"

fresh_octave "pkg('install', '-local', '$tarball'); disp(pkg('list'){1}.dir)" \
  >"$work/install.log" 2>&1
status=$?
installed_dir=$(grep -F "$prefix/kelvo" "$work/install.log" | tail -n 1)
if [ "$status" -ne 0 ] || [ -z "$installed_dir" ]; then
  echo "FAIL pkg_install: pkg install exited with code $status"
  show_log "$work/install.log"
  exit 1
fi
echo "PASS pkg_install"

# The functions the package must hold: its MEX functions and the
# functions of package/files.txt (kelvo_cv, kelvo_cv_merge, kelvo_classes).
modules=$(tar -xzOf "$tarball" --wildcards '*/src/modules.mk' |
          sed -n 's/^MODULES := //p')
listed=$(bash "$ROOT/scripts/dist-files.sh" | sed -n 's|^\([^/]*\)\.m$|\1|p')
module_cell="{$(printf "'%s', " $modules | sed 's/, $//')}"
function_cell="{$(printf "'%s', " $modules $listed | sed 's/, $//')}"

# The tree's module, first call of a fresh process, for the bit comparison.
failed=0
reference=
if [ -f "$MEX_DIR/kelvo.mex" ]; then
  reference=$(cd "$work" && octave-cli --no-gui --norc --quiet --eval \
    "addpath('$MEX_DIR'); addpath('$ROOT/data'); addpath('$ROOT/tests/package'); [y, X] = load_iris(); disp(iris_fingerprint(y, X))" \
    </dev/null 2>"$work/reference.err" | tail -n 1)
  if [ -z "$reference" ]; then
    echo "FAIL tree_fingerprint: the tree's kelvo.mex gave no fingerprint"
    show_log "$work/reference.err"
    failed=1
  fi
fi

fresh_octave "pkg load kelvo; addpath('$ROOT/tests/octave'); addpath('$ROOT/tests/package'); package_checks('$prefix', $function_cell, $module_cell, '$installed_dir/data', '$reference', '$work')" \
  >"$work/checks.out" 2>"$work/checks.err"
status=$?
cat "$work/checks.out"
if [ "$status" -ne 0 ]; then
  echo "FAIL package_checks: octave exited with code $status"
  show_log "$work/checks.err"
  exit 1
fi
grep -q '^FAIL ' "$work/checks.out" && failed=1
exit "$failed"
