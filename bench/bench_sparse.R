# Sparse-data runner of bench/run.sh: the data (a random sparse matrix and
# a response), and one timed training of quillmoor on it, as a sparse
# matrix or as the same cells dense.
#
#   Rscript bench_sparse.R data <task> <n> <p> <density> <seed> <prefix>
#     writes <prefix>.rds (x as "dgCMatrix", y) and, for scikit-learn, the
#     CSC arrays <prefix>.indptr / .indices (int32), .values / .y (float64)
#   Rscript bench_sparse.R train <sparse|dense> <task> <prefix> <trees> <mtry> <nodesize> <threads> <seed>
#     prints RESULT <run> <seconds> <oob error> <peak MB> <baseline MB>
#
# The response depends on the first ten columns: regression the sum of
# their values plus noise, classification its sign (two classes).

scriptDir <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", arg[1])))
}
source(file.path(scriptDir(), "peak_memory.R"))

args <- commandArgs(TRUE)

if (args[1] == "data") {
  task <- args[2]
  n <- as.integer(args[3]); p <- as.integer(args[4]); density <- as.numeric(args[5])
  set.seed(as.integer(args[6]))
  prefix <- args[7]
  x <- Matrix::rsparsematrix(n, p, density, rand.x = function(k) round(stats::rnorm(k), 2))
  colnames(x) <- paste0("v", seq_len(p))
  signal <- as.numeric(x[, 1:10] %*% rep(1, 10))
  y <- signal + stats::rnorm(n, sd = 0.5)
  if (task == "classification") {
    y <- factor(ifelse(y > 0, "a", "b"))
  }
  saveRDS(list(x = x, y = y), paste0(prefix, ".rds"))
  writeBin(as.integer(x@p), paste0(prefix, ".indptr"), size = 4)
  writeBin(as.integer(x@i), paste0(prefix, ".indices"), size = 4)
  writeBin(as.double(x@x), paste0(prefix, ".values"), size = 8)
  writeBin(if (is.factor(y)) as.double(y == "a") else as.double(y), paste0(prefix, ".y"), size = 8)
  writeLines(as.character(c(n, p)), paste0(prefix, ".dims"))
  quit(status = 0)
}

if (args[1] == "train") {
  form <- args[2]; task <- args[3]; prefix <- args[4]
  trees <- as.integer(args[5]); mtry <- as.integer(args[6]); nodesize <- as.integer(args[7])
  threads <- as.integer(args[8]); seed <- as.integer(args[9])
  suppressPackageStartupMessages(library(quillmoor))
  data <- readRDS(paste0(prefix, ".rds"))
  x <- if (form == "dense") as.matrix(data$x) else data$x
  y <- data$y
  data <- NULL
  base <- resetPeakMemory()
  started <- proc.time()[["elapsed"]]
  model <- quillmoor(x = x, y = y, num.trees = trees, mtry = mtry, min.node.size = nodesize,
                     num.threads = threads, seed = seed)
  seconds <- proc.time()[["elapsed"]] - started
  peak <- statusMegabytes("VmHWM")
  cat(sprintf("RESULT\t%d\t%.4f\t%.8g\t%.1f\t%.1f\n", 1L, seconds, model$prediction.error, peak, base))
  quit(status = 0)
}

stop("usage: bench_sparse.R data ... | train ...")
