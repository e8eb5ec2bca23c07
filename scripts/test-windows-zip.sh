#!/usr/bin/env bash
# Tests the Windows zip as a user unpacks it: kelvo-<version>-win64.zip (at
# the repository root, made by make windows) must hold exactly one folder
# with every module of gateway/modules.txt and its help file, the files of
# package/files.txt (scripts/dist-files.sh), README.md and LICENSE. Then,
# with the Linux modules (NAME.mex) copied beside its files, an Octave
# whose current folder is the unpacked folder and whose path holds nothing
# of the tree runs the README's first iris session (the indented lines
# after "The same with the bundled iris data and no files"), and the same
# grid as one saved share merged with kelvo_cv_merge; its best setting must
# be the bits the same session gives at the repository root.
# Prints "PASS name" / "FAIL name: why" lines and exits non-zero when any
# check failed.
#
# Settings (environment): KELVO_MEX_DIR (the folder of the Linux modules,
# default the repository root), KELVO_ZIP_KEEP (set: keep the temporary
# folder).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MEX_DIR=${KELVO_MEX_DIR:-$ROOT}
HARMLESS_EXIT_LINE='error: ignoring const execution_exception& while preparing to exit'
cd "$ROOT" || exit 1

work=$(mktemp -d)
if [ -z "${KELVO_ZIP_KEEP:-}" ]; then
  trap 'rm -rf "$work"' EXIT
else
  echo "test-windows-zip: keeping $work"
fi
failed=0

check() {  # check NAME OK WHY
  if [ "$2" -eq 0 ]; then
    echo "PASS $1"
  else
    echo "FAIL $1: $3"
    failed=1
  fi
}

# Shows the tail of a log on stderr, without Octave's harmless closing
# notice.
show_log() {
  grep -vF -- "$HARMLESS_EXIT_LINE" "$1" | tail -n 20 | sed 's/^/    | /' >&2
}

version=$(sed -n 's/^Version: *//p' package/DESCRIPTION)
name=kelvo-$version-win64
zip=$ROOT/$name.zip
if [ ! -f "$zip" ]; then
  echo "FAIL zip_unpacks: $zip is missing (run make windows)"
  exit 1
fi
mkdir "$work/unpacked"
if ! (cd "$work/unpacked" && cmake -E tar xf "$zip") 2>"$work/unpack.err"; then
  echo "FAIL zip_unpacks: cmake -E tar could not unpack $zip"
  show_log "$work/unpack.err"
  exit 1
fi
folder=$work/unpacked/$name

# What the zip must hold, file for file.
modules=$(awk '/^[A-Za-z_]/ { print $1 }' gateway/modules.txt)
if ! listed=$(bash scripts/dist-files.sh 2>"$work/list.err"); then
  echo "FAIL zip_holds_its_files: scripts/dist-files.sh failed"
  show_log "$work/list.err"
  exit 1
fi
{
  for module in $modules; do
    echo "$name/$module.mexw64"
    echo "$name/$module.m"
  done
  for file in $listed README.md LICENSE; do echo "$name/$file"; done
} | sort >"$work/expected"
(cd "$work/unpacked" && find . -type f | sed 's|^\./||' | sort) >"$work/held"
check zip_holds_its_files "$(cmp -s "$work/expected" "$work/held"; echo $?)" \
  "$(diff "$work/expected" "$work/held" | grep '^[<>]' | tr '\n' ' ')"

# The README's lines, without their indent.
awk '/The same with the bundled iris data and no files/ { found = 1; next }
     found && /^    / { print substr($0, 5); taken = 1; next }
     found && taken && !/^[[:space:]]*$/ { exit }' README.md >"$work/session.m"
check readme_has_iris_session "$([ -s "$work/session.m" ]; echo $?)" \
  "no indented lines after \"The same with the bundled iris data and no files\" in README.md"

for module in $modules; do
  if [ ! -f "$MEX_DIR/$module.mex" ]; then
    echo "FAIL zip_iris_session: $MEX_DIR/$module.mex is missing (run make mex)"
    exit 1
  fi
  cp "$MEX_DIR/$module.mex" "$folder/"
done

# Runs the session in folder, then the same grid as one saved share merged
# again; prints PASS/FAIL lines and "BEST <hex digits>" of best's accuracy,
# params and gamma.
run_session() {  # run_session FOLDER LOG_STEM
  (cd "$1" &&
   env -u OCTAVE_PATH -u OCTAVE_HOME octave-cli --no-gui --norc --quiet --eval "
     crash_dumps_octave_core(false);
     try
       source('$work/session.m');
       printf('PASS session_ran\n');
       printf('BEST %s\n', strjoin(cellstr(num2hex([best.accuracy, best.params, best.gamma])), ' '));
     catch err
       printf('FAIL session_ran: %s\n', err.message);
     end
     try
       share = fullfile('$work', 'share-$2.mat');
       kelvo_cv(y, X, params, '-k 2', 'gamma', [0.01 0.1 1 10], 'verbose', false, ...
                'shard', [1 1], 'save', share);
       merged = kelvo_cv_merge({share});
       if isequal(merged, best)
         printf('PASS merge_ran\n');
       else
         printf('FAIL merge_ran: kelvo_cv_merge gave another best setting\n');
       end
     catch err
       printf('FAIL merge_ran: %s\n', err.message);
     end" </dev/null >"$work/$2.out" 2>"$work/$2.err")
}

run_session "$folder" zip
for step in session_ran merge_ran; do
  grep -q "^PASS $step\$" "$work/zip.out"
  check "zip_iris_${step%_ran}" $? \
    "$(sed -n "s/^FAIL $step: //p" "$work/zip.out" | head -n 1)"
done
grep -q '^FAIL ' "$work/zip.out" && show_log "$work/zip.err"

# The tree's run needs the modules beside their help files at the root.
if [ ! -f "$ROOT/kelvo.mex" ]; then
  echo "SKIP zip_iris_same_best_as_tree: no kelvo.mex at the repository root"
  exit "$failed"
fi
run_session "$ROOT" tree
zip_best=$(sed -n 's/^BEST //p' "$work/zip.out")
tree_best=$(sed -n 's/^BEST //p' "$work/tree.out")
check zip_iris_same_best_as_tree \
  "$([ -n "$zip_best" ] && [ "$zip_best" = "$tree_best" ]; echo $?)" \
  "zip \"$zip_best\", tree \"$tree_best\""
exit "$failed"
