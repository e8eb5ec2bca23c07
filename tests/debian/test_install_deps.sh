#!/usr/bin/env bash
# scripts/install-deps.sh against a made-up archive: on a PATH that holds
# none of the commands it looks for, with apt-cache, apt-get, dpkg and id
# stood in for, it must choose the first package each release offers,
# name the optional ones nothing offers and go on without them, refuse a
# need nothing fills, and tell the archive's failures apart by exit code.
# Prints "PASS name" or "FAIL name: why" for each case.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The stand-ins: the archive offers every package but those listed in
# $WORK/unoffered; apt-get records its calls and fails where told.
mkdir -p "$WORK/bin"
for tool in sort bash grep cat; do ln -s "$(command -v "$tool")" "$WORK/bin/$tool"; done
cat >"$WORK/bin/apt-cache" <<'EOF'
#!/bin/bash
# apt-cache show --no-all-versions NAME: a record when NAME is offered.
name=${!#}
grep -qx "$name" "$FAKE/unoffered" 2>/dev/null || printf 'Package: %s\n' "$name"
EOF
cat >"$WORK/bin/apt-get" <<'EOF'
#!/bin/bash
echo "$*" >>"$FAKE/apt-get.calls"
[ "$1" = "$(cat "$FAKE/failing" 2>/dev/null)" ] && { echo "E: made-up failure"; exit 100; }
exit 0
EOF
printf '#!/bin/bash\nexit 1\n' >"$WORK/bin/dpkg"
printf '#!/bin/bash\necho "${FAKE_UID:-0}"\n' >"$WORK/bin/id"
chmod +x "$WORK/bin"/*

# Runs the script against the made-up archive; leaves its exit code in
# RC, its stderr in $WORK/err and apt-get's calls in $WORK/apt-get.calls.
run_case() {  # run_case UNOFFERED FAILING-APT-COMMAND [UID]
  rm -f "$WORK/apt-get.calls" "$WORK/err"
  printf '%s\n' $1 >"$WORK/unoffered"
  printf '%s' "$2" >"$WORK/failing"
  FAKE=$WORK FAKE_UID=${3:-0} PATH=$WORK/bin "$WORK/bin/bash" \
    "$ROOT/scripts/install-deps.sh" >/dev/null 2>"$WORK/err"
  RC=$?
}

installed() { grep '^install ' "$WORK/apt-get.calls" 2>/dev/null; }

check() {  # check NAME CONDITION-TEXT: passes when the last test held
  if [ "$2" = ok ]; then echo "PASS $1"; else echo "FAIL $1: $2"; fi
}

# Every release offers octave-dev: it is chosen, not liboctave-dev.
run_case "" ""
why=ok
[ "$RC" -eq 0 ] || why="exited with $RC"
installed | grep -qw octave-dev || why="octave-dev not installed: $(installed)"
installed | grep -qw liboctave-dev && why="both octave-dev and liboctave-dev installed"
installed | grep -qw wine || why="wine not installed though offered"
check install_deps_takes_the_first_offered_name "$why"

# An older release offers only the old name.
run_case "octave-dev" ""
why=ok
installed | grep -qw liboctave-dev || why="liboctave-dev not chosen: $(installed)"
check install_deps_falls_back_to_the_next_name "$why"

# A release without Wine (Debian testing at times): the rest installs, and
# the lack is said.
run_case "wine wine64" ""
why=ok
[ "$RC" -eq 0 ] || why="exited with $RC: $(cat "$WORK/err")"
installed | grep -qw wine && why="asked for wine, which is not offered"
installed | grep -qw octave || why="did not install the rest: $(installed)"
grep -q 'offers none of: wine ' "$WORK/err" || why="did not say that wine is missing: $(cat "$WORK/err")"
check install_deps_names_the_optional_packages_not_offered "$why"

# A required need that nothing offers is refused before any installation.
run_case "octave-dev liboctave-dev" ""
why=ok
[ "$RC" -eq 1 ] || why="exited with $RC, not 1"
installed >/dev/null && why="installed although a need is not met: $(installed)"
grep -q 'offers no package for: mkoctfile' "$WORK/err" || why="did not name the need: $(cat "$WORK/err")"
check install_deps_refuses_a_need_nothing_offers "$why"

# The archive's failures, each with its own exit code; and without root,
# the command to run instead, with the names offered.
for case in "update 3" "install 4"; do
  read -r failing expected <<<"$case"
  run_case "" "$failing"
  if [ "$RC" -eq "$expected" ]; then
    echo "PASS install_deps_apt_get_${failing}_failure_exits_$expected"
  else
    echo "FAIL install_deps_apt_get_${failing}_failure_exits_$expected: exited with $RC"
  fi
done
run_case "octave-dev" "" 1000
why=ok
[ "$RC" -eq 1 ] || why="exited with $RC, not 1"
[ -e "$WORK/apt-get.calls" ] && why="ran apt-get without root"
grep -q 'apt-get install -y .*liboctave-dev' "$WORK/err" || why="printed no command with liboctave-dev: $(cat "$WORK/err")"
check install_deps_without_root_prints_the_command "$why"
