#!/bin/sh
# veltrax sweep on a real Slurm: a single-node cluster of this machine's own (munged, slurmctld
# and slurmd with a generated slurm.conf, in a folder of the test's), the study's job array
# submitted with --submit, collected, and compared with the same study run locally: the same
# figures. The daemons started here are stopped at the end. Without Slurm the test fails.
# Usage: SweepSlurmTest.sh VELTRAX SCENARIOS_DIR
set -u
veltrax=$1
scenarios=$2
for tool in munged mungekey slurmctld slurmd sbatch squeue sinfo; do
    command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
    command -v "$tool" >/dev/null 2>&1 || {
        echo "FAIL: $tool is missing (scripts/setup installs slurm-wlm and munge)" >&2
        exit 1
    }
done
work=$(mktemp -d /tmp/veltrax-slurm-XXXXXX)
chmod 0755 "$work"
fail() {
    echo "FAIL: $*" >&2
    for log in munged.log slurmctld.log slurmd.log; do
        [ -f "$work/$log" ] && { echo "--- $log" >&2; tail -n 20 "$work/$log" >&2; }
    done
    exit 1
}
stop() {
    for pidfile in slurmd.pid slurmctld.pid munged.pid; do
        if [ -f "$work/$pidfile" ]; then
            pid=$(cat "$work/$pidfile")
            kill "$pid" 2>/dev/null
            for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
        fi
    done
    rm -rf "$work"
}
trap stop EXIT

# munge with a key and a socket of the test's own.
mungekey --create --keyfile="$work/munge.key" >/dev/null 2>&1 || fail "mungekey"
chmod 0600 "$work/munge.key"
munged --key-file="$work/munge.key" --socket="$work/munge.socket" \
    --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed" \
    --force || fail "munged does not start"

node=$(hostname -s)
user=$(id -un)
cpus=$(nproc)
# Ports from the process id, away from the usual 6817/6818 of an installed cluster.
base=$((20000 + $$ % 20000))
mkdir -p "$work/state" "$work/spool"
cat > "$work/slurm.conf" <<CONF
ClusterName=veltraxtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
slurmctld -f "$SLURM_CONF" -i || fail "slurmctld does not start"
slurmd -f "$SLURM_CONF" || fail "slurmd does not start"
for _ in $(seq 1 60); do
    state=$(sinfo -h -o %T 2>/dev/null)
    [ "$state" = "idle" ] && break
    sleep 0.5
done
[ "$state" = "idle" ] || fail "the node is not idle after 30 s (sinfo: '$state')"

# A small study: 2 x 3 cases of a short start-up, in 3 tasks of 2 cases, 2 at once.
cat > "$work/study.toml" <<STUDY
scenario = "$scenarios/balanced-startup.toml"
[[axis]]
key = "grid.r"
values = [0.02, 0.2]
[[axis]]
key = "grid.voltage"
values = [220, 230, 240]
STUDY
job=$("$veltrax" sweep "$work/study.toml" -o "$work/cluster" --slurm --array-size 3 \
      --concurrency 2 --submit | tail -n 1) || fail "sweep --slurm --submit"
case "$job" in
    [0-9]*) ;;
    *) fail "sbatch gave no job id: '$job'" ;;
esac
grep -q '^#SBATCH --array=0-2%2$' "$work/cluster/sweep.sbatch" || fail "the array's size"
for _ in $(seq 1 240); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
    sleep 0.5
done
[ -z "$(squeue -h -j "$job" 2>/dev/null)" ] || fail "job $job still runs after 120 s"
"$veltrax" sweep "$work/study.toml" --collect "$work/cluster" > "$work/collect.txt" ||
    fail "collect: $(cat "$work/collect.txt")"
grep -q "^6 of 6 cases collected (0 failed)" "$work/collect.txt" || fail "$(cat "$work/collect.txt")"
[ "$(ls "$work/cluster/tasks" | grep -c '^task-[0-2].csv$')" -eq 3 ] || fail "one table per task"

"$veltrax" sweep "$work/study.toml" -o "$work/local" -j 2 >/dev/null || fail "the local run"
# The same rows but for the wall time (column 6), in case order.
figures() { cut -d, -f1-5,7- "$1" | sort -t, -k1,1n; }
figures "$work/cluster/results.csv" > "$work/cluster.txt"
figures "$work/local/results.csv" > "$work/local.txt"
[ "$(wc -l < "$work/local.txt")" -eq 7 ] || fail "the local table has no 6 rows"
cmp -s "$work/cluster.txt" "$work/local.txt" || {
    diff "$work/cluster.txt" "$work/local.txt" | head -5 >&2
    fail "the cluster's table differs from the local one"
}
echo "PASS: a Slurm job array of 6 cases in 3 tasks equals the local study"
