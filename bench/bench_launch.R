#!/usr/bin/env Rscript
# The cost of scheduling a chunk: the same small forest grown in chunks as
# jobs of the local Slurm (future.batchtools, the shipped template) and on
# plan(multisession) workers, in one run, so that the ratio compares the two
# under the same load. Run with the cluster of make slurm-check up:
#
#   tools/slurm-check.sh build Rscript "$PWD/bench/bench_launch.R" [chunks] [repeats]
#
# Prints per plan: seconds to launch the futures (submit the jobs / send the
# data), seconds from the call to all results back, both per chunk, and the
# ratio Slurm / multisession. The forest is small (100 rows, 1 tree per
# chunk), so the times are those of scheduling, not growth; every forest is
# checked against that of one process.
args <- commandArgs(trailingOnly = TRUE)
num_chunks <- if (length(args) >= 1) as.integer(args[1]) else 4L
repeats <- if (length(args) >= 2) as.integer(args[2]) else 2L
suppressPackageStartupMessages({
  library(quillmoor)
  library(future)
  library(future.batchtools)
})
set.seed(1)
data <- data.frame(x1 = runif(100), x2 = runif(100))
data$y <- data$x1 + rnorm(100, sd = 0.1)
grow <- function(...) quillmoor(y ~ ., data, num.trees = num_chunks, num.threads = 1, seed = 1, verbose = FALSE, ...)
one <- grow()

measure <- function(name, set_plan) {
  set_plan()
  on.exit(plan(sequential))
  invisible(grow(distribute = TRUE, num.chunks = min(2L, num_chunks)))  # warm-up: workers started
  rows <- lapply(seq_len(repeats), function(r) {
    started <- proc.time()[["elapsed"]]
    rf <- grow(distribute = TRUE, num.chunks = num_chunks)
    elapsed <- proc.time()[["elapsed"]] - started
    stopifnot(identical(rf$forest, one$forest))
    c(launch = rf$distribution$seconds[["launch"]], total = elapsed,
      futures = nrow(rf$distribution$workers))
  })
  m <- do.call(rbind, rows)
  data.frame(plan = name, chunks = num_chunks, futures = m[1, "futures"],
             launch.per.future = median(m[, "launch"]) / m[1, "futures"],
             total.per.chunk = median(m[, "total"]) / num_chunks)
}

slurm <- measure("slurm", function() {
  plan(batchtools_slurm, template = system.file("templates", "slurm.tmpl", package = "quillmoor"),
       resources = list(ncpus = 1, memory = "500M", walltime = 600))
})
multisession <- measure("multisession (2 workers)", function() plan(multisession, workers = 2))
result <- rbind(slurm, multisession)
result$launch.per.future <- round(result$launch.per.future, 3)
result$total.per.chunk <- round(result$total.per.chunk, 3)
print(result, row.names = FALSE)
cat(sprintf("Slurm / multisession per chunk: %.1fx (launch per future %.1fx)\n",
            slurm$total.per.chunk / multisession$total.per.chunk,
            slurm$launch.per.future / multisession$launch.per.future))
