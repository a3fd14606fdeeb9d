#!/usr/bin/env bash
# Benchmarks quillmoor against randomForest and scikit-learn on the same
# generated data and prints one line per scenario (bench/report.R).
#
# Scenarios (all with mtry = floor(sqrt(p)) and minimum node size 5):
#   friedman_10k       regression, Friedman #1 (noise sd 1), n = 10,000,  p = 10
#   friedman_100k      regression, Friedman #1,              n = 100,000, p = 10
#   friedman_10k_p100  regression, Friedman #1 + 90 noise columns, n = 10,000, p = 100
#   twonorm_10k        classification, two classes,          n = 10,000,  p = 20
#   small              small data, quillmoor and randomForest with one thread
#                      each, CPU time (user + system) of the training call:
#                      small_200 and small_1k (Friedman #1, n = 200 and 1,000,
#                      p = 10), small_200_class and small_1k_class (twonorm,
#                      n = 200 and 1,000, p = 10); the rows stay as they are
#                      with QUICK=1
#   predict_100k       prediction of 100,000 new Friedman #1 rows with a forest
#                      grown on the friedman_10k data
#   scaling            quillmoor alone, p = 10, SCALE_TREES trees, at n = 1,000
#                      (scale_1k), 10,000 (scale_10k), 100,000 (scale_100k) and
#                      1,000,000 (scale_1m)
#   threads            quillmoor alone, n = 10,000, p = 10, 1 thread vs THREADS
#   distributed        quillmoor alone, Friedman #1, n = 100,000, p = 10, DIST_TREES
#                      trees: one process with THREADS threads against
#                      plan(multisession, workers = 2) with 1 thread each, in
#                      DIST_CHUNKS chunks; overhead, bytes sent and peak memory
#                      per worker, and the time projected for 8 and 32 workers
#                      (bench/bench_distributed.R)
#   sparse_reg, sparse_class
#                      regression / classification on a random sparse matrix,
#                      n = 100,000, p = 10,000, 0.1% non-zero, SPARSE_TREES
#                      trees: quillmoor on the "dgCMatrix" against scikit-learn
#                      on the same matrix in CSC form, run by run
#                      (bench/bench_sparse.R)
#   sparse_dense_reg, sparse_dense_class
#                      the same with p = 1,000 (the dense copy of p = 10,000,
#                      8 GB, does not fit a small machine): quillmoor sparse,
#                      quillmoor on the same cells dense, scikit-learn CSC
#   sparse_huge        quillmoor alone: 65,535 x 32,767 cells with 2 non-zeros
#                      (regression), 2 trees
#
# The report ends with the performance targets, each met or not: training
# at most 0.5x scikit-learn's time (friedman_10k, friedman_100k,
# friedman_10k_p100), on small data at most 2x randomForest's CPU time at
# n = 200 and at most 1x at n = 1,000, time per tree / (n log2 n) rising at
# most 1.4x from scale_10k to scale_1m, prediction at most 0.3x
# scikit-learn's time with a peak at most 64 MB above the data and the
# forest, 2 threads at least 1.8x one thread.
#
# Duration on 2 cores: the full run (3 runs, 500 trees) takes about an hour,
# most of it randomForest on friedman_100k and the scale_1m runs;
# SKIP="friedman_100k:randomForest" shortens it by half. QUICK=1 takes a few
# minutes; its scaling goes from 100 to 100,000 rows, so its scaling target
# compares 1,000 with 100,000 rows.
#
# Settings (environment):
#   QUICK=1        development mode: rows / 10, 50 trees (20 for scaling), 1 run
#   RUNS           timed runs per system and scenario (default 3; median shown)
#   TREES          trees of the comparison scenarios (default 500)
#   SCALE_TREES    trees of the scaling and threads scenarios (default 100)
#   THREADS        threads of quillmoor and n_jobs of scikit-learn (default 2)
#   DIST_TREES     trees of the distributed scenario (default 1000)
#   DIST_CHUNKS    chunk counts of the distributed scenario (default "2 4 8")
#   SPARSE_TREES   trees of the sparse scenarios (default 50)
#   SCENARIOS      space-separated scenarios to run (default: all of the above)
#   SKIP           space-separated entries to leave out: a scenario
#                  (scale_1m), a system (randomForest) or a scenario:system
#                  pair (friedman_100k:randomForest)
#   TIMEOUT        seconds after which one system's process on one scenario is
#                  stopped (default 0: none); its runs so far are kept
#   RESULTS        output folder (default bench/results): data/ (CSV files,
#                  kept and reused), logs/, raw.tsv (every run), report.txt
#   SEED           base seed (default 42)
#
# Examples:
#   QUICK=1 bench/run.sh
#   SCENARIOS="friedman_10k twonorm_10k" RUNS=3 bench/run.sh
#   SKIP="friedman_100k:randomForest scale_1m" bench/run.sh
#
# quillmoor runs every timed call in a fresh Rscript process so that its peak
# memory (VmHWM) is that of one training or prediction.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3

if [ "${QUICK:-0}" = "1" ]; then
  default_runs=1; default_trees=50; default_scale_trees=20; default_dist_trees=50; default_sparse_trees=10
  row_divisor=10
else
  default_runs=3; default_trees=500; default_scale_trees=100; default_dist_trees=1000; default_sparse_trees=50
  row_divisor=1
fi
SPARSE_TREES=${SPARSE_TREES:-$default_sparse_trees}
RUNS=${RUNS:-$default_runs}
TREES=${TREES:-$default_trees}
SCALE_TREES=${SCALE_TREES:-$default_scale_trees}
THREADS=${THREADS:-2}
DIST_TREES=${DIST_TREES:-$default_dist_trees}
DIST_CHUNKS=${DIST_CHUNKS:-"2 4 8"}
SCENARIOS=${SCENARIOS:-"friedman_10k friedman_100k friedman_10k_p100 twonorm_10k small predict_100k scaling threads distributed sparse_reg sparse_class sparse_dense_reg sparse_dense_class sparse_huge"}
SKIP=${SKIP:-}
TIMEOUT=${TIMEOUT:-0}
RESULTS=${RESULTS:-$here/results}
SEED=${SEED:-42}
NODESIZE=5

mkdir -p "$RESULTS/data" "$RESULTS/logs" "$RESULTS/models"
raw=$RESULTS/raw.tsv
scenarios_file=$RESULTS/scenarios.tsv
printf 'scenario\tsystem\trun\tseconds\terror\tpeak_mb\tbase_mb\n' > "$raw"
printf 'scenario\ttype\ttask\tn\tp\ttrees\tmtry\tthreads\n' > "$scenarios_file"
rm -f "$RESULTS"/models/*.rds

log() { echo "$*" >&2; }

rows() { echo $(( $1 / row_divisor )); }

mtry_for() { awk -v p="$1" 'BEGIN { print int(sqrt(p) + 1e-9) }'; }

# True when SKIP names the scenario, the system or the pair.
skipped() {
  local scenario=$1 system=${2:-} entry
  for entry in $SKIP; do
    if [ "$entry" = "$scenario" ] || { [ -n "$system" ] && { [ "$entry" = "$system" ] || [ "$entry" = "$scenario:$system" ]; }; }; then
      return 0
    fi
  done
  return 1
}

# Writes the data of kind, n, p and seed once and prints the file name.
data_file() {
  local kind=$1 n=$2 p=$3 seed=$4
  local file=$RESULTS/data/${kind}_n${n}_p${p}_s${seed}.csv
  if [ ! -s "$file" ]; then
    log "  generating $(basename "$file")"
    Rscript "$here/bench_r.R" data "$kind" "$n" "$p" "$seed" "$file.tmp" && mv "$file.tmp" "$file"
  fi
  echo "$file"
}

# Runs one benchmark process and appends its RESULT lines to raw.tsv under
# the given scenario and system label; RUN_OFFSET is added to the run numbers
# (for processes that make one run each).
record() {
  local scenario=$1 label=$2; shift 2
  local logfile=$RESULTS/logs/${scenario}.${label}.log offset=${RUN_OFFSET:-0}
  timeout "$TIMEOUT" "$@" 2>>"$logfile" | tee -a "$logfile" | while IFS=$'\t' read -r tag run seconds error peak base; do
    [ "$tag" = "RESULT" ] || continue
    run=$((run + offset))
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$label" "$run" "$seconds" "$error" "$peak" "$base" >> "$raw"
    log "  $scenario $label run $run: ${seconds} s, error $error, peak ${peak} MB"
  done
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    log "  $scenario $label: exit status $status (see $logfile)"
  fi
}

describe() {  # scenario type task n p trees mtry threads
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >> "$scenarios_file"
}

# quillmoor: one fresh process per timed run; run 1 saves its forest to
# the optional model file.
quillmoor_train_run() {
  local run=$1 scenario=$2 label=$3 task=$4 file=$5 trees=$6 mtry=$7 threads=$8 model=${9:-}
  if [ "$run" -gt 1 ]; then model=""; fi
  RUN_OFFSET=$((run - 1)) record "$scenario" "$label" Rscript "$here/bench_r.R" train quillmoor "$task" "$file" \
    "$trees" "$mtry" "$NODESIZE" "$threads" 1 $((SEED + run - 1)) $model
}

# quillmoor and scikit-learn take turns run by run (so that other work on a
# shared machine slows both alike); randomForest, single-threaded and much
# slower, runs after them.
train_scenario() {
  local scenario=$1 task=$2 kind=$3 n=$4 p=$5 model=${6:-}
  skipped "$scenario" && return
  local mtry file run
  mtry=$(mtry_for "$p")
  log "[$scenario] $task, n = $n, p = $p, $TREES trees, mtry $mtry"
  describe "$scenario" train "$task" "$n" "$p" "$TREES" "$mtry" "$THREADS"
  file=$(data_file "$kind" "$n" "$p" 1)
  for run in $(seq 1 "$RUNS"); do
    skipped "$scenario" quillmoor ||
      quillmoor_train_run "$run" "$scenario" quillmoor "$task" "$file" "$TREES" "$mtry" "$THREADS" "$model"
    skipped "$scenario" sklearn ||
      RUN_OFFSET=$((run - 1)) record "$scenario" sklearn "$python" "$here/bench_sklearn.py" train "$task" "$file" \
        "$TREES" "$mtry" "$NODESIZE" "$THREADS" 1 $((SEED + run - 1))
  done
  skipped "$scenario" randomForest ||
    record "$scenario" randomForest Rscript "$here/bench_r.R" train randomForest "$task" "$file" \
      "$TREES" "$mtry" "$NODESIZE" 1 "$RUNS" "$SEED"
}

# Small data: quillmoor and randomForest, one thread each, take turns run by
# run, each run a fresh process timed by its CPU time (BENCH_CLOCK=cpu): the
# fixed costs per tree count here, and a fraction of a second of wall time
# on a shared machine is mostly waiting.
small_scenario() {
  local scenario=$1 task=$2 kind=$3 n=$4 p=10 mtry file run system
  skipped "$scenario" && return
  mtry=$(mtry_for "$p")
  log "[$scenario] $task, n = $n, p = $p, $TREES trees, mtry $mtry, one thread, CPU time"
  describe "$scenario" small "$task" "$n" "$p" "$TREES" "$mtry" 1
  file=$(data_file "$kind" "$n" "$p" 1)
  for run in $(seq 1 "$RUNS"); do
    for system in quillmoor randomForest; do
      skipped "$scenario" "$system" && continue
      BENCH_CLOCK=cpu RUN_OFFSET=$((run - 1)) record "$scenario" "$system" Rscript "$here/bench_r.R" train "$system" \
        "$task" "$file" "$TREES" "$mtry" "$NODESIZE" 1 1 $((SEED + run - 1))
    done
  done
}

predict_scenario() {
  local scenario=predict_100k
  skipped "$scenario" && return
  local n_train n_new p=10 mtry train test model run
  n_train=$(rows 10000); n_new=$(rows 100000); mtry=$(mtry_for $p)
  log "[$scenario] predicting $n_new new rows, forest of $TREES trees grown on $n_train rows"
  describe "$scenario" predict regression "$n_new" "$p" "$TREES" "$mtry" "$THREADS"
  train=$(data_file friedman "$n_train" "$p" 1)
  test=$(data_file friedman "$n_new" "$p" 2)
  model=$RESULTS/models/friedman_n${n_train}_t${TREES}.rds
  # scikit-learn grows its forest (untimed) in each process: all its runs in
  # one process, between quillmoor's first and further runs.
  local sklearn_done=0
  for run in $(seq 1 "$RUNS"); do
    skipped "$scenario" quillmoor ||
      RUN_OFFSET=$((run - 1)) record "$scenario" quillmoor Rscript "$here/bench_r.R" predict quillmoor "$train" \
        "$test" "$TREES" "$mtry" "$NODESIZE" "$THREADS" 1 "$SEED" "$model"
    if [ "$sklearn_done" = 0 ] && ! skipped "$scenario" sklearn; then
      record "$scenario" sklearn "$python" "$here/bench_sklearn.py" predict "$train" "$test" \
        "$TREES" "$mtry" "$NODESIZE" "$THREADS" "$RUNS" "$SEED"
      sklearn_done=1
    fi
  done
  skipped "$scenario" randomForest ||
    record "$scenario" randomForest Rscript "$here/bench_r.R" predict randomForest "$train" "$test" \
      "$TREES" "$mtry" "$NODESIZE" 1 "$RUNS" "$SEED"
}

# The sizes take turns run by run (1k, 10k, 100k, 1m, then again), so that
# a change in the machine's speed during the minutes of the scenario slows
# every size alike instead of one size's runs: the ratio between sizes is
# the figure that counts.
scale_scenarios() {
  local scenario n p=10 mtry run entry
  local -a todo=()
  mtry=$(mtry_for $p)
  for entry in "$@"; do
    scenario=${entry%%:*}; n=${entry#*:}
    skipped "$scenario" && continue
    log "[$scenario] quillmoor, n = $n, p = $p, $SCALE_TREES trees"
    describe "$scenario" scale regression "$n" "$p" "$SCALE_TREES" "$mtry" "$THREADS"
    todo+=("$scenario:$(data_file friedman "$n" "$p" 1)")
  done
  for run in $(seq 1 "$RUNS"); do
    for entry in "${todo[@]}"; do
      quillmoor_train_run "$run" "${entry%%:*}" quillmoor regression "${entry#*:}" "$SCALE_TREES" "$mtry" "$THREADS"
    done
  done
}

threads_scenario() {
  local scenario=threads n p=10 mtry file
  skipped "$scenario" && return
  n=$(rows 10000); mtry=$(mtry_for $p)
  log "[$scenario] quillmoor, n = $n, p = $p, $SCALE_TREES trees, 1 vs $THREADS threads"
  describe "$scenario" threads regression "$n" "$p" "$SCALE_TREES" "$mtry" "$THREADS"
  file=$(data_file friedman "$n" "$p" 1)
  # One thread and THREADS threads take turns run by run, so that a change
  # in the machine's speed during the scenario slows both alike.
  local run
  for run in $(seq 1 "$RUNS"); do
    quillmoor_train_run "$run" "$scenario" "quillmoor@1" regression "$file" "$SCALE_TREES" "$mtry" 1
    quillmoor_train_run "$run" "$scenario" "quillmoor@$THREADS" regression "$file" "$SCALE_TREES" "$mtry" "$THREADS"
  done
}

# One run each (DIST_TREES trees take minutes): the forest of one process,
# then of two multisession workers with one thread each, per chunk count.
distributed_scenario() {
  local scenario=distributed n p=10 mtry file details chunks
  skipped "$scenario" && return
  n=$(rows 100000); mtry=$(mtry_for $p)
  log "[$scenario] quillmoor, n = $n, p = $p, $DIST_TREES trees: $THREADS threads vs 2 workers x 1 thread, chunks $DIST_CHUNKS"
  describe "$scenario" distributed regression "$n" "$p" "$DIST_TREES" "$mtry" "$THREADS"
  file=$(data_file friedman "$n" "$p" 1)
  details=$RESULTS/distributed.tsv
  rm -f "$details" "${details%.tsv}.reference.rds"
  record "$scenario" "quillmoor@$THREADS" Rscript "$here/bench_distributed.R" run "$file" "$DIST_TREES" "$mtry" \
    "$NODESIZE" "$THREADS" 0 0 "$SEED" "$details"
  for chunks in $DIST_CHUNKS; do
    record "$scenario" "multisession2x1@${chunks}chunks" Rscript "$here/bench_distributed.R" run "$file" "$DIST_TREES" \
      "$mtry" "$NODESIZE" 1 2 "$chunks" "$SEED" "$details"
  done
}

# Writes the sparse data once and prints its file prefix.
sparse_data() {
  local task=$1 n=$2 p=$3 density=$4 seed=$5
  local prefix=$RESULTS/data/sparse_${task}_n${n}_p${p}_d${density}_s${seed}
  if [ ! -s "$prefix.rds" ]; then
    log "  generating $(basename "$prefix")"
    Rscript "$here/bench_sparse.R" data "$task" "$n" "$p" "$density" "$seed" "$prefix"
  fi
  echo "$prefix"
}

# quillmoor on the sparse matrix, optionally on its dense copy, and
# scikit-learn on CSC input take turns run by run.
sparse_scenario() {
  local scenario=$1 task=$2 n=$3 p=$4 density=$5 with_dense=$6 trees=${7:-$SPARSE_TREES}
  skipped "$scenario" && return
  local mtry prefix run
  mtry=$(mtry_for "$p")
  log "[$scenario] $task, sparse n = $n, p = $p, density $density, $trees trees, mtry $mtry"
  describe "$scenario" sparse "$task" "$n" "$p" "$trees" "$mtry" "$THREADS"
  prefix=$(sparse_data "$task" "$n" "$p" "$density" 1)
  for run in $(seq 1 "$RUNS"); do
    skipped "$scenario" quillmoor ||
      RUN_OFFSET=$((run - 1)) record "$scenario" quillmoor Rscript "$here/bench_sparse.R" train sparse "$task" \
        "$prefix" "$trees" "$mtry" "$NODESIZE" "$THREADS" $((SEED + run - 1))
    if [ "$with_dense" = 1 ] && ! skipped "$scenario" "quillmoor_dense"; then
      RUN_OFFSET=$((run - 1)) record "$scenario" quillmoor_dense Rscript "$here/bench_sparse.R" train dense "$task" \
        "$prefix" "$trees" "$mtry" "$NODESIZE" "$THREADS" $((SEED + run - 1))
    fi
    [ "$with_dense" = huge ] && continue
    skipped "$scenario" sklearn ||
      RUN_OFFSET=$((run - 1)) record "$scenario" sklearn "$python" "$here/bench_sklearn.py" train_csc "$task" \
        "$prefix" "$trees" "$mtry" "$NODESIZE" "$THREADS" 1 $((SEED + run - 1))
  done
}

log "quillmoor benchmark: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), runs $RUNS, trees $TREES, scaling trees $SCALE_TREES, threads $THREADS${QUICK:+, QUICK=$QUICK}"
started=$(date +%s)
for scenario in $SCENARIOS; do
  case $scenario in
    friedman_10k)
      train_scenario friedman_10k regression friedman "$(rows 10000)" 10 \
        "$RESULTS/models/friedman_n$(rows 10000)_t${TREES}.rds" ;;
    friedman_100k) train_scenario friedman_100k regression friedman "$(rows 100000)" 10 ;;
    friedman_10k_p100) train_scenario friedman_10k_p100 regression friedman "$(rows 10000)" 100 ;;
    twonorm_10k) train_scenario twonorm_10k classification twonorm "$(rows 10000)" 20 ;;
    small)
      small_scenario small_200 regression friedman 200
      small_scenario small_200_class classification twonorm 200
      small_scenario small_1k regression friedman 1000
      small_scenario small_1k_class classification twonorm 1000 ;;
    small_200) small_scenario small_200 regression friedman 200 ;;
    small_200_class) small_scenario small_200_class classification twonorm 200 ;;
    small_1k) small_scenario small_1k regression friedman 1000 ;;
    small_1k_class) small_scenario small_1k_class classification twonorm 1000 ;;
    predict_100k) predict_scenario ;;
    scaling)
      scale_scenarios "scale_1k:$(rows 1000)" "scale_10k:$(rows 10000)" "scale_100k:$(rows 100000)" \
        "scale_1m:$(rows 1000000)" ;;
    scale_1k) scale_scenarios "scale_1k:$(rows 1000)" ;;
    scale_10k) scale_scenarios "scale_10k:$(rows 10000)" ;;
    scale_100k) scale_scenarios "scale_100k:$(rows 100000)" ;;
    scale_1m) scale_scenarios "scale_1m:$(rows 1000000)" ;;
    threads) threads_scenario ;;
    distributed) distributed_scenario ;;
    sparse_reg) sparse_scenario sparse_reg regression "$(rows 100000)" 10000 0.001 0 ;;
    sparse_class) sparse_scenario sparse_class classification "$(rows 100000)" 10000 0.001 0 ;;
    sparse_dense_reg) sparse_scenario sparse_dense_reg regression "$(rows 100000)" 1000 0.001 1 ;;
    sparse_dense_class) sparse_scenario sparse_dense_class classification "$(rows 100000)" 1000 0.001 1 ;;
    sparse_huge) sparse_scenario sparse_huge regression 65535 32767 0.000000001 huge 2 ;;
    *) log "Unknown scenario: $scenario"; exit 2 ;;
  esac
done
log "benchmark time: $(( $(date +%s) - started )) s, load $(cut -d' ' -f1-3 /proc/loadavg)"

Rscript "$here/report.R" "$scenarios_file" "$raw" | tee "$RESULTS/report.txt"
if [ -s "$RESULTS/distributed.tsv" ]; then
  Rscript "$here/bench_distributed.R" report "$RESULTS/distributed.tsv" "$DIST_TREES" | tee -a "$RESULTS/report.txt"
fi
