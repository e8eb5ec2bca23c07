#!/usr/bin/env bash
# The Slurm stage: scripts/kelvo-cv-slurm against a one-node Slurm cluster
# started here, as root, from a configuration in a temporary folder (munged
# with its own key and socket, slurmctld and slurmd with their own state,
# spool, logs and free ports, so nothing of the machine's own is used).
#   1. the submitter refuses bad arguments before it writes or submits
#      anything, and a refused submission leaves no folder (no cluster
#      needed: an sbatch that fails stands in for Slurm);
#   2. the cluster starts and its node comes up idle;
#   3. three grids on the bundled iris data run at once: a 4-share RBF grid
#      (.mat data) and a 3-share linear grid (a kelvo_read file, no gamma),
#      each of whose merged outputs must equal a single-process kelvo_cv run
#      of the whole grid (isequal), and a grid that kelvo rejects, whose
#      shares fail and whose merge job must be cancelled, not left waiting;
#   4. the daemons this script started are stopped by their process ids:
#      no process of this cluster is left, and processes that merely bear
#      the daemons' names (decoys started for the check) are left running.
# Every process of the cluster carries KELVO_SLURM_TEST_RUN=<its folder> in
# its environment (slurmstepd and the jobs inherit it), which is how the
# stop finds them and checks that a recorded process id is still ours. The
# stop runs on any exit (a trap) and, should this script be killed, from a
# watcher in a session of its own that outlives it.
#
# Prints "PASS name" / "FAIL name: why" lines, "NOTE ..." lines worth
# showing, and "SKIP ..." when not root outside CI (CI set: a failure).
# Settings (environment): KELVO_MEX_DIR (the modules, default the
# repository root), KELVO_SLURM_LOG_DIR (where the daemons' and jobs' logs
# are copied at the end; default: not kept), KELVO_SLURM_WAIT (seconds the
# grids may take, default 180).
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
MEX_DIR=${KELVO_MEX_DIR:-$ROOT}
LOG_COPY=${KELVO_SLURM_LOG_DIR:-}
GRID_WAIT=${KELVO_SLURM_WAIT:-180}
SUBMIT=$ROOT/scripts/kelvo-cv-slurm
MARK=KELVO_SLURM_TEST_RUN
# Seconds for one daemon to come up or go, and for one client command.
START_WAIT=30
STOP_WAIT=10
CLIENT_TIMEOUT=10

pass() { echo "PASS $1"; }
fail() { echo "FAIL $1: $2"; }

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

octave_run() {  # octave_run FILE.m: in a fresh octave-cli, bounded
  timeout -k 5 120 octave-cli --no-gui --norc --quiet "$1" </dev/null
}

# --- The stop, shared by the trap and the watcher ----------------------

# True when process $2 carries the mark of cluster folder $1.
is_ours() {
  grep -qzxF "$MARK=$1" "/proc/$2/environ" 2>/dev/null
}

# Every process carrying the mark of folder $1.
marked_processes() {
  local entry pid
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    is_ours "$1" "$pid" && echo "$pid"
  done
}

# Sends TERM to the processes given, waits up to STOP_WAIT seconds, then
# KILL to those left; only those still carrying the mark of folder $1.
end_processes() {
  local dir=$1 pid left tries
  shift
  for pid in "$@"; do is_ours "$dir" "$pid" && kill -TERM "$pid" 2>/dev/null; done
  for tries in $(seq $((STOP_WAIT * 5))); do
    left=()
    for pid in "$@"; do is_ours "$dir" "$pid" && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && return 0
    sleep 0.2
  done
  for pid in "${left[@]}"; do
    is_ours "$dir" "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  sleep 0.2
}

# Stops the cluster of folder $1: cancels its jobs, stops slurmd,
# slurmctld and munged by the ids recorded at their start, then whatever
# else carries the mark (job steps, jobs). Returns non-zero when some
# process of it is left.
stop_cluster() {
  local dir=$1 name pid
  [ -f "$dir/pids" ] || return 0
  if is_ours "$dir" "$(awk '$1 == "slurmctld" { print $2 }' "$dir/pids")"; then
    SLURM_CONF=$dir/slurm.conf timeout "$CLIENT_TIMEOUT" \
      scancel --quiet --user="$(id -un)" >/dev/null 2>&1
  fi
  for name in slurmd slurmctld munged; do
    pid=$(awk -v n="$name" '$1 == n { print $2 }' "$dir/pids")
    [ -n "$pid" ] && end_processes "$dir" "$pid"
  done
  local rest
  mapfile -t rest < <(marked_processes "$dir")
  [ ${#rest[@]} -gt 0 ] && end_processes "$dir" "${rest[@]}"
  [ -z "$(marked_processes "$dir")" ]
}

# The watcher: waits for the test's process to end, then stops its cluster
# and removes its folder (nothing to do when the test did so itself).
if [ "${1:-}" = --watch ]; then
  dir=$2 parent=$3
  echo $$ >"$dir/watcher.pid"
  while kill -0 "$parent" 2>/dev/null; do sleep 1; done
  if [ -d "$dir" ]; then
    echo "kelvo slurm test: process $parent ended without stopping its cluster; stopping it"
    stop_cluster "$dir"
    rm -rf "$dir"
  fi
  exit 0
fi

# --- 1. The submitter's refusals ---------------------------------------

# Each case: what the message must hold, then the arguments. "OUT" is a
# fresh folder name, which a refused call must not create. The sbatch found
# first on the path fails (the last case): nothing is ever submitted, and a
# failed submission must leave no folder behind either.
check_submitter_refusals() {
  local work=$1 data=$1/refusals.txt
  printf '1 1:0.5\n2 1:1.5\n' >"$data"
  mkdir -p "$work/full" "$work/failing"
  touch "$work/full/shard-1-of-2.mat"
  printf '#!/bin/sh\necho "sbatch: error: refused by the test" >&2\nexit 1\n' >"$work/failing/sbatch"
  chmod +x "$work/failing/sbatch"
  local cases=(
    "--data is required|--params '1 1 .5' --shards 2 --out OUT"
    "cannot read|--data $work/none.txt --params '1 1 .5' --shards 2 --out OUT"
    "each row needs 3 numbers|--data $data --params '1 1 .5; 2 1' --shards 2 --out OUT"
    "is not a number|--data $data --params '1 1 x' --shards 2 --out OUT"
    "--gamma: 'abc' is not a number|--data $data --params '1 1 .5' --gamma '0.1 abc' --shards 2 --out OUT"
    "--shards|--data $data --params '1 1 .5' --shards 0 --out OUT"
    "--folds|--data $data --params '1 1 .5' --folds 1 --shards 2 --out OUT"
    "is not empty|--data $data --params '1 1 .5' --shards 2 --out $work/full"
    "holds a space|--data $data --params '1 1 .5' --shards 2 --out OUT --sbatch '--comment=a b'"
    "unknown option|--data $data --params '1 1 .5' --shards 2 --out OUT --shard 3"
    "sbatch failed|--data $data --params '1 1 .5' --shards 2 --out OUT"
  )
  local entry expected args out problems=() index=0
  for entry in "${cases[@]}"; do
    index=$((index + 1))
    expected=${entry%%|*}
    out=$work/out$index
    args=${entry#*|}
    args=${args//OUT/$out}
    local message rc
    message=$(PATH=$work/failing:$PATH eval "bash \"\$SUBMIT\" $args" 2>&1 </dev/null)
    rc=$?
    if [ "$rc" -ne 2 ]; then
      problems+=("case $index ($expected) exited with $rc")
    elif [[ $message != *"$expected"* ]]; then
      problems+=("case $index said '$message', not '$expected'")
    elif [ -e "$out" ]; then
      problems+=("case $index ($expected) left $out behind")
    fi
  done
  if [ ${#problems[@]} -eq 0 ]; then
    pass submitter_refuses_bad_arguments
  else
    fail submitter_refuses_bad_arguments "$(printf '%s; ' "${problems[@]}")"
  fi
}

# --- 2. The cluster ------------------------------------------------------

# A TCP port that no socket of this machine uses now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    # /proc/net/tcp* show addresses as HEXADDR:HEXPORT.
    grep -q ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null ||
      { echo "$port"; return; }
  done
}

write_slurm_conf() {
  local dir=$1 node=$2 ctld_port=$3 slurmd_port memory
  # Half the machine's memory in MiB: a node reporting less than its
  # configured memory would be drained.
  memory=$(awk '/^MemTotal:/ { printf "%d", $2 / 2048 }' /proc/meminfo)
  slurmd_port=$(free_port)
  while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
  cat >"$dir/slurm.conf" <<EOF
# A one-node cluster for kelvo's tests; every file of it is under $dir.
ClusterName=kelvotest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/run/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=600
KillWait=2
NodeName=$node NodeHostname=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=kelvo Nodes=ALL Default=YES MaxTime=30 State=UP
EOF
  : >"$dir/plugstack.conf"
  # slurmd of Slurm 24.05 and later starts its cgroup plugin whatever the
  # other plugins are, and fails where no cgroup file system is mounted (a
  # chroot); those versions accept the plugin disabled, which 22.05 and
  # 23.11 refuse. slurmd reads cgroup.conf beside slurm.conf.
  if [ "$CGROUP_PLUGIN" = disabled ]; then
    echo "CgroupPlugin=disabled" >"$dir/cgroup.conf"
  fi
}

# "disabled" when the installed slurmd takes CgroupPlugin=disabled, "kept"
# when it does not (by its package's version, compared by dpkg itself);
# fails when slurmd is no package dpkg knows.
cgroup_plugin_setting() {
  local status version
  status=$(dpkg-query -W -f '${db:Status-Status}' slurmd 2>/dev/null)
  version=$(dpkg-query -W -f '${Version}' slurmd 2>/dev/null)
  [ "$status" = installed ] && [ -n "$version" ] || return 1
  if dpkg --compare-versions "$version" ge 24.05~; then
    echo disabled
  else
    echo kept
  fi
}

# Starts a daemon in the foreground of a background process, with the
# cluster's mark, and records its process id.
start_daemon() {  # start_daemon DIR NAME COMMAND...
  local dir=$1 name=$2
  shift 2
  env "$MARK=$dir" "$@" </dev/null >"$dir/log/$name.out" 2>&1 &
  echo "$name $!" >>"$dir/pids"
}

# Polls COMMAND... every 0.2 s until it succeeds or SECONDS pass.
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1 tries
  shift
  for tries in $(seq $((limit * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

daemon_alive() {  # daemon_alive DIR NAME
  local pid
  pid=$(awk -v n="$2" '$1 == n { print $2 }' "$1/pids")
  is_ours "$1" "$pid"
}

munge_works() {
  [ -S "$1/run/munge.socket" ] &&
    munge -n -S "$1/run/munge.socket" 2>/dev/null |
      unmunge -S "$1/run/munge.socket" >/dev/null 2>&1
}

controller_up() {
  timeout "$CLIENT_TIMEOUT" scontrol ping 2>/dev/null | grep -q 'is UP'
}

node_idle() {
  [ "$(timeout "$CLIENT_TIMEOUT" sinfo -h -n "$1" -o %T 2>/dev/null)" = idle ]
}

# Starts munged, slurmctld and slurmd in folder $1; on failure prints why.
start_cluster() {
  local dir=$1 node
  node=$(uname -n | cut -d. -f1)
  mkdir -p "$dir/key" "$dir/run" "$dir/state" "$dir/spool" "$dir/log"
  # munged wants its socket's folders searchable by everyone, its key
  # readable by itself alone.
  chmod 755 "$dir" "$dir/run"
  chmod 700 "$dir/key"
  if ! mungekey --create --keyfile="$dir/key/munge.key" >"$dir/log/mungekey.out" 2>&1; then
    echo "mungekey could not write a key: $(tail -n 1 "$dir/log/mungekey.out")"
    return 1
  fi
  write_slurm_conf "$dir" "$node" "$(free_port)"
  export SLURM_CONF=$dir/slurm.conf

  start_daemon "$dir" munged munged --foreground --force \
    --socket="$dir/run/munge.socket" --key-file="$dir/key/munge.key" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/key/munged.seed"
  if ! wait_for "$START_WAIT" munge_works "$dir"; then
    echo "munged did not start: $(tail -n 2 "$dir/log/munged.out" | tr '\n' ' ')"
    return 1
  fi
  start_daemon "$dir" slurmctld slurmctld -D -f "$SLURM_CONF"
  if ! wait_for "$START_WAIT" controller_up; then
    echo "slurmctld did not come up: $(grep -i 'error\|fatal' "$dir/log/slurmctld.out" | tail -n 2 | tr '\n' ' ')"
    return 1
  fi
  start_daemon "$dir" slurmd slurmd -D -f "$SLURM_CONF" -N "$node"
  if ! wait_for "$START_WAIT" node_idle "$node"; then
    echo "node $node did not come up idle: $(grep -i 'error\|fatal' "$dir/log/slurmd.out" | tail -n 2 | tr '\n' ' ')"
    return 1
  fi
}

# --- 3. The grids ---------------------------------------------------------

job_state() {  # job_state ID: the state of a job, or of each array task
  timeout "$CLIENT_TIMEOUT" scontrol show job -o "$1" 2>/dev/null |
    grep -o 'JobState=[A-Z_]*' | cut -d= -f2
}

is_final_state() {
  case "$1" in
    COMPLETED|FAILED|CANCELLED|TIMEOUT|NODE_FAIL|OUT_OF_MEMORY|BOOT_FAIL|DEADLINE|PREEMPTED) return 0 ;;
    *) return 1 ;;
  esac
}

all_final() {  # all_final ID...
  local id
  for id in "$@"; do is_final_state "$(job_state "$id")" || return 1; done
}

tasks_final() {  # tasks_final ARRAY_ID: every task of the array has ended
  local states state
  states=$(job_state "$1")
  [ -n "$states" ] || return 1
  for state in $states; do is_final_state "$state" || return 1; done
}


# Submits one grid through the submitter; prints "array_id merge_id".
submit_grid() {  # submit_grid DIR NAME ARGS...
  local dir=$1 name=$2
  shift 2
  local reply
  reply=$(env "$MARK=$dir" timeout 60 bash "$SUBMIT" --out "$dir/$name" \
            --path "$MEX_DIR" \
            --partition kelvo --time 10 --mem 200M --name "$name" "$@" \
            2>"$dir/log/submit_$name.err" </dev/null) || {
    echo "- -"
    return 1
  }
  echo "$(awk '/^shard job array:/ { print $4 }' <<<"$reply")" \
       "$(awk '/^merge job:/ { print $3 }' <<<"$reply")"
}

# The first error line in the logs of a grid's jobs, with its file.
first_error() {
  grep -m 1 -i 'error' "$1"/shard-*.log "$1"/merge.log 2>/dev/null | head -n 1 |
    sed "s|^$1/||"
}

# The grids: [lambda mu theta] rows, gammas, and how each is run.
RBF_PARAMS='0.1 1 0.5; 1 1 0.5; 10 1 0.5'
RBF_GAMMA='0.01 0.1 1 10'
LINEAR_PARAMS='0.5 1 0.5; 5 1 0.2'
# Job ids: "array merge" of each grid, set by submit_grids.
RBF_JOBS=() LINEAR_JOBS=() REJECTED_JOBS=()

# The data files, and each good grid run in one process: each in a fresh
# process, as kelvo's own calls draw from the C library's sequence.
prepare_single_runs() {
  local dir=$1 script
  cat >"$dir/prepare.m" <<EOF
addpath('$MEX_DIR'); addpath('$ROOT/data');
[label, instance] = load_iris();
save('-v7', '$dir/iris.mat', 'label', 'instance');
kelvo_write('$dir/iris.txt', label, instance);
EOF
  cat >"$dir/single_rbf.m" <<EOF
addpath('$MEX_DIR'); addpath('$ROOT/data');
[label, instance] = load_iris();
[best, acc_grid, result] = kelvo_cv(label, instance, [$RBF_PARAMS], '-k 2', ...
    'gamma', [$RBF_GAMMA], 'folds', 5, 'seed', 7, 'verbose', false);
save('-v7', '$dir/single_rbf.mat', 'best', 'acc_grid', 'result');
EOF
  cat >"$dir/single_linear.m" <<EOF
addpath('$MEX_DIR');
[label, instance] = kelvo_read('$dir/iris.txt');
[best, acc_grid, result] = kelvo_cv(label, instance, [$LINEAR_PARAMS], '', ...
    'folds', 3, 'seed', 2, 'verbose', false);
save('-v7', '$dir/single_linear.mat', 'best', 'acc_grid', 'result');
EOF
  for script in prepare single_rbf single_linear; do
    if ! octave_run "$dir/$script.m" >"$dir/log/$script.out" 2>&1; then
      fail slurm_grids "$script.m failed: $(tail -n 3 "$dir/log/$script.out" | tr '\n' ' ')"
      return 1
    fi
  done
}

# Submits the three grids at once; fails when one was not submitted.
submit_grids() {
  local dir=$1 grid ids
  read -r -a RBF_JOBS < <(submit_grid "$dir" rbf --data "$dir/iris.mat" \
    --params "$RBF_PARAMS" --options '-k 2' --gamma "$RBF_GAMMA" --folds 5 \
    --seed 7 --shards 4)
  read -r -a LINEAR_JOBS < <(submit_grid "$dir" linear --data "$dir/iris.txt" \
    --params "$LINEAR_PARAMS" --folds 3 --seed 2 --shards 3)
  read -r -a REJECTED_JOBS < <(submit_grid "$dir" rejected --data "$dir/iris.mat" \
    --params '-1 1 0.5' --options '-k 2' --shards 2)
  for grid in rbf linear rejected; do
    case $grid in
      rbf) ids=("${RBF_JOBS[@]}") ;;
      linear) ids=("${LINEAR_JOBS[@]}") ;;
      rejected) ids=("${REJECTED_JOBS[@]}") ;;
    esac
    if ! [[ ${ids[0]} =~ ^[0-9]+$ && ${ids[1]} =~ ^[0-9]+$ ]]; then
      fail slurm_grids "kelvo-cv-slurm did not submit the $grid grid: $(tail -n 2 "$dir/log/submit_$grid.err" | tr '\n' ' ')"
      return 1
    fi
  done
}

# The merges of the two good grids and the shares of the rejected one.
grids_done() {
  all_final "${RBF_JOBS[1]}" "${LINEAR_JOBS[1]}" && tasks_final "${REJECTED_JOBS[0]}"
}

# Each good grid's merge job must have completed, and its result must be
# the single run's.
check_good_grids() {
  local dir=$1 grid ids state name
  echo "addpath('$ROOT/tests/slurm');" >"$dir/compare.m"
  for grid in rbf linear; do
    [ $grid = rbf ] && ids=("${RBF_JOBS[@]}") || ids=("${LINEAR_JOBS[@]}")
    name=slurm_${grid}_grid_matches_single_run
    state=$(job_state "${ids[1]}")
    if [ "$state" = COMPLETED ]; then
      echo "compare_with_single_run('$name', '$dir/$grid/result.mat', '$dir/single_$grid.mat');" >>"$dir/compare.m"
    else
      fail "$name" "merge job ${ids[1]} ended $state; shares:$(job_state "${ids[0]}" | sort | uniq -c | tr -s ' \n' ' '); $(first_error "$dir/$grid/logs")"
    fi
  done
  octave_run "$dir/compare.m" 2>"$dir/log/compare.err" ||
    fail slurm_compare "compare.m failed: $(tail -n 3 "$dir/log/compare.err" | tr '\n' ' ')"
}

# The rejected grid: every share failed, so its merge job can never run
# and must be gone rather than waiting for ever.
check_rejected_grid() {
  local dir=$1 share_states merge_state
  share_states=$(job_state "${REJECTED_JOBS[0]}" | sort -u | tr '\n' ' ')
  wait_for 30 all_final "${REJECTED_JOBS[1]}"
  merge_state=$(timeout "$CLIENT_TIMEOUT" scontrol show job -o "${REJECTED_JOBS[1]}" 2>/dev/null |
                grep -o 'JobState=[A-Z_]* Reason=[^ ]*')
  if [ "$share_states" = "FAILED " ] && [[ $merge_state == JobState=CANCELLED* ]] &&
     [ ! -e "$dir/rejected/result.mat" ] &&
     grep -qi 'lambda' "$dir/rejected/logs/shard-1.log"; then
    pass slurm_failed_shares_cancel_the_merge
  else
    fail slurm_failed_shares_cancel_the_merge \
      "shares $share_states, merge job $merge_state; $(first_error "$dir/rejected/logs")"
  fi
}

run_grids() {
  local dir=$1 started
  prepare_single_runs "$dir" || return 1
  started=$(now)
  submit_grids "$dir" || return 1
  if ! wait_for "$GRID_WAIT" grids_done; then
    fail slurm_grids "the grids were not done within $GRID_WAIT s (merge jobs: rbf $(job_state "${RBF_JOBS[1]}"), linear $(job_state "${LINEAR_JOBS[1]}"); rejected shares: $(job_state "${REJECTED_JOBS[0]}" | sort -u | tr '\n' ' '))"
    return 1
  fi
  echo "NOTE slurm: the two grids took $(seconds_since "$started") s from submission to their merge"
  check_good_grids "$dir"
  check_rejected_grid "$dir"
}

# --- 4. The stop -----------------------------------------------------------

# Processes of this machine named as the daemons are (their comm and their
# command line), but not of this cluster: the stop must leave them alone.
start_decoys() {
  local dir=$1 name
  mkdir -p "$dir/decoy"
  for name in munged slurmctld slurmd slurmstepd; do
    cp "$(command -v sleep)" "$dir/decoy/$name"
    "$dir/decoy/$name" 60 </dev/null >/dev/null 2>&1 &
    echo "$!" >>"$dir/decoys"
  done
}

# The decoys still running (checked by their command line).
live_decoys() {
  local pid
  [ -f "$1/decoys" ] || return 0
  while read -r pid; do
    grep -qzF "$1/decoy/" "/proc/$pid/cmdline" 2>/dev/null && echo "$pid"
  done <"$1/decoys"
}

stop_decoys() {
  local pid
  for pid in $(live_decoys "$1"); do kill "$pid" 2>/dev/null; done
}

check_stop() {
  local dir=$1 started
  start_decoys "$dir"
  started=$(now)
  if ! stop_cluster "$dir"; then
    fail slurm_cluster_stopped "processes left: $(marked_processes "$dir" | tr '\n' ' ')"
  elif [ "$(live_decoys "$dir" | wc -l)" -ne 4 ]; then
    fail slurm_cluster_stopped "it also ended processes named munged, slurmctld, slurmd or slurmstepd that were not its own"
  else
    pass slurm_cluster_stopped
  fi
  echo "NOTE slurm: the cluster stopped in $(seconds_since "$started") s"
  stop_decoys "$dir"
}

# --- Main ----------------------------------------------------------------

WORK=''
WATCHER_STARTED=false
keep_logs() {
  [ -n "$LOG_COPY" ] && [ -d "$WORK" ] || return 0
  mkdir -p "$LOG_COPY"
  cp -r "$WORK/log" "$LOG_COPY/daemons" 2>/dev/null
  local grid
  for grid in rbf linear rejected; do
    [ -d "$WORK/$grid/logs" ] && cp -r "$WORK/$grid/logs" "$LOG_COPY/$grid"
  done
}
cleanup() {
  [ -n "$WORK" ] && [ -d "$WORK" ] || return
  if ! stop_cluster "$WORK"; then
    fail slurm_cluster_stopped "processes left: $(marked_processes "$WORK" | tr '\n' ' ')"
  fi
  stop_decoys "$WORK"
  if $WATCHER_STARTED && [ -f "$WORK/watcher.pid" ]; then
    kill "$(cat "$WORK/watcher.pid")" 2>/dev/null
  fi
  keep_logs
  rm -rf "$WORK"
}
trap cleanup EXIT
# Settings for another cluster (this may run inside a Slurm job) must not
# reach this one's clients.
for variable in $(compgen -e | grep -E '^(SLURM|SBATCH|SQUEUE|SINFO|SCONTROL)_'); do
  unset "$variable"
done
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

WORK=$(mktemp -d /tmp/kelvo-slurm.XXXXXX) || { fail slurm_stage "mktemp failed"; exit 0; }
check_submitter_refusals "$WORK"

if [ "$(id -u)" -ne 0 ]; then
  if [ -n "${CI:-}" ]; then
    fail slurm_cluster "the stage must run as root (slurmctld and slurmd run as root); CI runs as root"
  else
    echo "SKIP slurm cluster: not root, so no cluster was started; 'sudo make slurm-test' runs it"
  fi
  exit 0
fi
for command in munged mungekey munge unmunge slurmctld slurmd sbatch scontrol scancel sinfo octave-cli; do
  if ! command -v "$command" >/dev/null 2>&1; then
    fail slurm_cluster "$command is not installed (scripts/install-deps.sh installs slurm-wlm and munge)"
    exit 0
  fi
done

if ! CGROUP_PLUGIN=$(cgroup_plugin_setting); then
  fail slurm_cluster "dpkg knows no installed slurmd package, so whether its cgroup plugin can be disabled is unknown"
  exit 0
fi

setsid bash "${BASH_SOURCE[0]}" --watch "$WORK" $$ </dev/null >/dev/null 2>&1 &
WATCHER_STARTED=true

started=$(now)
mkdir -p "$WORK/log"
if ! start_cluster "$WORK" >"$WORK/log/start.why"; then
  fail slurm_cluster_started "$(cat "$WORK/log/start.why")"
  exit 0
fi
pass slurm_cluster_started
echo "NOTE slurm: the cluster was up after $(seconds_since "$started") s"

run_grids "$WORK"

check_stop "$WORK"
exit 0
