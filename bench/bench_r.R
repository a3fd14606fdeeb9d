#!/usr/bin/env Rscript
# Benchmark runner for the R systems (quillmoor and randomForest), called by
# bench/run.sh. Every timed call is wall time (elapsed) of the training or
# prediction call alone; loading the data is not timed. With the environment
# variable BENCH_CLOCK=cpu the time is the process's CPU time (user + system)
# instead: one-thread runs on small data last fractions of a second, and on a
# shared machine their wall time is mostly the waits for a core.
#
#   bench_r.R data <kind> <n> <p> <seed> <file>
#       writes a scenario's data (kind: friedman or twonorm) as CSV
#   bench_r.R train <system> <task> <train.csv> <trees> <mtry> <nodesize> <threads> <runs> <seed> [<model.rds>]
#       grows <runs> forests; quillmoor saves the first model to <model.rds> if given
#   bench_r.R predict <system> <train.csv> <test.csv> <trees> <mtry> <nodesize> <threads> <runs> <seed> [<model.rds>]
#       grows one forest with seed + 1 (untimed; quillmoor reads <model.rds>
#       when it exists) and predicts the test rows <runs> times
#
# system: quillmoor or randomForest; task: regression or classification.
# Each run prints one line:
#   RESULT <run> <seconds> <error> <peak MB> <baseline MB>
# Before the runs, a tiny untimed forest warms the system up (see warmUp).
# error: out-of-bag MSE (regression) or misclassification rate
# (classification) after training, test MSE after prediction. The peak is the
# process's VmHWM during the timed call, the baseline its resident size just
# before it, with the data (and model) loaded; the peak is reset before each
# run through /proc/self/clear_refs.

scriptDir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", file_arg[1])))
}
source(file.path(scriptDir(), "scenarios.R"))
source(file.path(scriptDir(), "peak_memory.R"))

printResult <- function(run, seconds, error, peak, base) {
  cat(sprintf("RESULT\t%d\t%.4f\t%.8g\t%.1f\t%.1f\n", run, seconds, error, peak, base))
}

responseFor <- function(y, task) {
  if (task == "classification") factor(y, levels = c(0, 1)) else y
}

growForest <- function(system, task, x, y, trees, mtry, nodesize, threads, seed) {
  if (system == "quillmoor") {
    quillmoor::quillmoor(x = x, y = y, num.trees = trees, mtry = mtry, min.node.size = nodesize,
                         num.threads = threads, seed = seed, verbose = FALSE)
  } else if (system == "randomForest") {
    set.seed(seed)
    randomForest::randomForest(x = x, y = y, ntree = trees, mtry = mtry, nodesize = nodesize)
  } else {
    stop("Unknown system: ", system)
  }
}

outOfBagError <- function(system, task, model) {
  if (system == "quillmoor") {
    return(model$prediction.error)
  }
  if (task == "classification") {
    return(model$err.rate[model$ntree, "OOB"])
  }
  model$mse[model$ntree]
}

predictRows <- function(system, model, x, threads) {
  if (system == "quillmoor") {
    return(stats::predict(model, x, num.threads = threads))
  }
  stats::predict(model, x)
}

loadSystem <- function(system) {
  suppressPackageStartupMessages(library(system, character.only = TRUE))
}

# One tiny untimed forest (and prediction) first, so that what the first call
# of a session loads (packages it uses, such as Matrix) counts neither in the
# time nor in the peak memory of the measured call.
warmUp <- function(system, task, x, y, threads) {
  rows <- seq_len(min(50, nrow(x)))
  model <- growForest(system, task, x[rows, , drop = FALSE], y[rows], 1, 1, 5, threads, 1)
  invisible(predictRows(system, model, x[rows, , drop = FALSE], threads))
}

# Seconds of a timing by the clock chosen for the run (BENCH_CLOCK).
timedSeconds <- function(timing) {
  if (identical(Sys.getenv("BENCH_CLOCK"), "cpu")) {
    return(timing[["user.self"]] + timing[["sys.self"]])
  }
  timing[["elapsed"]]
}

trainMode <- function(args) {
  system <- args[1]; task <- args[2]; train_file <- args[3]
  settings <- as.integer(args[4:9])
  names(settings) <- c("trees", "mtry", "nodesize", "threads", "runs", "seed")
  model_file <- if (length(args) >= 10) args[10] else ""
  loadSystem(system)
  data <- readBenchCsv(train_file)
  x <- data$x
  y <- responseFor(data$y, task)
  rm(data)
  warmUp(system, task, x, y, settings[["threads"]])
  for (run in seq_len(settings[["runs"]])) {
    base <- resetPeakMemory()
    seconds <- timedSeconds(system.time(
      model <- growForest(system, task, x, y, settings[["trees"]], settings[["mtry"]],
                          settings[["nodesize"]], settings[["threads"]], settings[["seed"]] + run)
    ))
    peak <- statusMegabytes("VmHWM")
    printResult(run, seconds, outOfBagError(system, task, model), peak, base)
    if (run == 1 && nzchar(model_file) && system == "quillmoor") {
      saveRDS(model, model_file)
    }
    rm(model)
  }
}

predictMode <- function(args) {
  system <- args[1]; train_file <- args[2]; test_file <- args[3]
  settings <- as.integer(args[4:9])
  names(settings) <- c("trees", "mtry", "nodesize", "threads", "runs", "seed")
  model_file <- if (length(args) >= 10) args[10] else ""
  loadSystem(system)
  if (system == "quillmoor" && nzchar(model_file) && file.exists(model_file)) {
    model <- readRDS(model_file)
  } else {
    train <- readBenchCsv(train_file)
    model <- growForest(system, "regression", train$x, train$y, settings[["trees"]], settings[["mtry"]],
                        settings[["nodesize"]], settings[["threads"]], settings[["seed"]] + 1)
    rm(train)
    if (system == "quillmoor" && nzchar(model_file)) saveRDS(model, model_file)
  }
  test <- readBenchCsv(test_file)
  warmUp(system, "regression", test$x, test$y, settings[["threads"]])
  for (run in seq_len(settings[["runs"]])) {
    base <- resetPeakMemory()
    seconds <- timedSeconds(system.time(predictions <- predictRows(system, model, test$x, settings[["threads"]])))
    peak <- statusMegabytes("VmHWM")
    printResult(run, seconds, mean((predictions - test$y)^2), peak, base)
    rm(predictions)
  }
}

dataMode <- function(args) {
  data <- benchData(args[1], as.numeric(args[2]), as.integer(args[3]), as.integer(args[4]))
  writeBenchCsv(data, args[5])
}

main <- function() {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) < 1) stop("usage: bench_r.R data|train|predict ...")
  switch(args[1],
         data = dataMode(args[-1]),
         train = trainMode(args[-1]),
         predict = predictMode(args[-1]),
         stop("Unknown mode: ", args[1]))
}

main()
