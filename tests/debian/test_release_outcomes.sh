#!/usr/bin/env bash
# How a Debian release's stage (tests/debian/test_release.sh) reports what
# the archive does: out of reach is a failure, for a moving release too; a
# day when testing's packages cannot be installed is SKIP with apt's own
# error, never a pass, while the same in Debian 13, or a failure of the
# project's own script in testing, is a failure.
# Prints "PASS name" or "FAIL name: why" for each case.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=test_release.sh
source "$ROOT/tests/debian/test_release.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# install-deps in the root stood in for: its output and exit code.
FAKE_OUTPUT=''
FAKE_RC=0
in_root() { echo "$FAKE_OUTPUT"; return "$FAKE_RC"; }

# release, install-deps's exit code, the line the stage must print first
# (its start), and a text that must follow it.
cases=(
  "trixie|0|PASS trixie_install_deps|"
  "trixie|3|FAIL trixie_install_deps: the archive|could not be reached"
  "testing|3|FAIL testing_install_deps: the archive|could not be reached"
  "trixie|4|FAIL trixie_install_deps: the archive's packages|E: Unable to satisfy dependencies"
  "testing|4|SKIP testing_stage: the archive's packages|E: Unable to satisfy dependencies"
  "testing|1|FAIL testing_install_deps: scripts/install-deps.sh exited with code 1|"
)
FAKE_OUTPUT=$'Solving dependencies...\nE: Unable to satisfy dependencies. Reached two conflicting decisions'
for case in "${cases[@]}"; do
  IFS='|' read -r release FAKE_RC first after <<<"$case"
  name=release_stage_install_deps_exit_${FAKE_RC}_in_$release
  out=$(install_deps "$WORK" "$release" "$WORK/log")
  if [[ $(head -n 1 <<<"$out") != "$first"* ]]; then
    echo "FAIL $name: began with '$(head -n 1 <<<"$out")', not '$first'"
  elif [ -n "$after" ] && [[ $out != *"$after"* ]]; then
    echo "FAIL $name: did not show '$after': $(tr '\n' ' ' <<<"$out")"
  else
    echo "PASS $name"
  fi
done

# The archive out of reach when a root older than a week is to be made
# anew: a failure for a moving release too, the old root stays for the
# next try, and nothing half made is left.
if [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null 2>&1; then
  ROOTS_DIR=$WORK/roots
  MIRROR=http://127.0.0.1:9/debian
  for release in trixie testing; do
    DIR=$ROOTS_DIR/$release
    mkdir -p "$DIR/etc" "$WORK/logs-$release"
    touch -d '8 days ago' "$DIR/$STAMP"
    out=$(prepare_root "$release" "$WORK/logs-$release")
    name=release_stage_unreachable_archive_fails_$release
    if [[ $out != *"FAIL ${release}_root: the archive $MIRROR cannot be reached"* ]]; then
      echo "FAIL $name: said '$(tr '\n' ' ' <<<"$out")'"
    elif [[ $out != *"older than"* ]]; then
      echo "FAIL $name: did not say that the root was too old: $(tr '\n' ' ' <<<"$out")"
    elif [ ! -f "$DIR/$STAMP" ] || [ -e "$DIR.part" ]; then
      echo "FAIL $name: the old root went, or $DIR.part was left behind"
    else
      echo "PASS $name"
    fi
  done
else
  echo "SKIP release_stage_unreachable_archive_fails: needs root and debootstrap"
fi
