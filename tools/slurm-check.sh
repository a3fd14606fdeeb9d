#!/usr/bin/env bash
# Starts a one-node Slurm cluster on this machine (munged, slurmctld and
# slurmd as this user, their state under $BUILD_DIR/slurm), runs the R checks
# of the package's Slurm path against it (tools/slurm-check.R) and stops the
# daemons it started. Where Slurm cannot run here it says why and fails.
# With a command after BUILD_DIR, runs that command instead of the checks
# while the cluster is up (the Slurm benchmark does).
#   tools/slurm-check.sh [BUILD_DIR [COMMAND ...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build}")
shift || true
state="$build_dir/slurm"
host=$(hostname -s)
fail() { echo "slurm-check: $*" >&2; exit 1; }

for tool in munged slurmctld slurmd sbatch squeue scancel; do
  command -v "$tool" > /dev/null || fail "$tool is not installed (make slurm-check installs slurm-wlm and munge)"
done
[ "$(id -u)" = 0 ] || fail "the daemons are started as root here; run as root"
[ -n "${R_LIBS:-}" ] || fail "R_LIBS must name the library holding quillmoor (make slurm-check sets it)"

pids=()
stop_daemons() {
  # The jobs first, then the daemons this script started, each by its id.
  if [ -f "$state/slurm.conf" ]; then
    SLURM_CONF="$state/slurm.conf" scancel --quiet --user=root 2> /dev/null || true
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2> /dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null || true
  done
}
trap stop_daemons EXIT

rm -rf "$state"
mkdir -p "$state/munge" "$state/ctld" "$state/d" "$state/work"
chmod 755 "$state/munge"
dd if=/dev/urandom of="$state/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$state/munge/munge.key"

memory=$(awk '/^MemTotal:/ { print int($2 / 1024 / 2) }' /proc/meminfo)
# Ports of their own, so that the check does not meet another Slurm here.
ctld_port=${SLURM_CHECK_PORT:-16817}
sed -e "s|@HOST@|$host|g" -e "s|@STATE@|$state|g" -e "s|@CTLD_PORT@|$ctld_port|" \
    -e "s|@SLURMD_PORT@|$((ctld_port + 1))|" -e "s|@MEMORY@|$memory|" \
    tools/slurm/slurm.conf.in > "$state/slurm.conf"
: > "$state/plugstack.conf"
echo "PlugStackConfig=$state/plugstack.conf" >> "$state/slurm.conf"
export SLURM_CONF="$state/slurm.conf"

munged --foreground --force --key-file="$state/munge/munge.key" --socket="$state/munge/munge.socket" \
  --pid-file="$state/munge/munged.pid" --log-file="$state/munge/munged.log" --seed-file="$state/munge/seed" > "$state/munge/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$state/munge/munge.socket" ] && break; sleep 0.1; done
[ -S "$state/munge/munge.socket" ] || fail "munged did not start: $(cat "$state/munge/munged.log" 2> /dev/null)"

slurmctld -D -c -f "$SLURM_CONF" > "$state/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" > "$state/slurmd.out" 2>&1 &
pids+=($!)

# The node is up when sinfo shows it idle.
ready=0
for _ in $(seq 150); do
  if sinfo -h -N -o '%T' 2> /dev/null | grep -q '^idle'; then ready=1; break; fi
  sleep 0.2
done
if [ $ready = 0 ]; then
  tail -n 20 "$state/slurmctld.log" "$state/slurmd.log" "$state/slurmctld.out" "$state/slurmd.out" 2> /dev/null >&2 || true
  fail "the local Slurm did not come up (logs above, under $state)"
fi
echo "slurm-check: one-node Slurm on $host (2 CPUs), state in $state"

# batchtools asks squeue for the jobs of $USER.
export USER=${USER:-$(id -un)}
repo=$(pwd)
cd "$state/work"
if [ $# -gt 0 ]; then
  "$@"
else
  Rscript "$repo/tools/slurm-check.R" "$repo"
fi
