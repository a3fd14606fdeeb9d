#!/usr/bin/env Rscript
# A distributed forest kept in files where it was grown (forest.dir) against
# one process and against the distributed forest gathered in the caller, on
# Friedman #1 data of 10 predictors, regression with the default node size,
# on plan(multisession) with 2 workers of one thread each (this machine's
# cores). Every grown forest is grown in a fresh process, so that the peak
# memory is the caller's own.
#
#   Rscript bench/bench_kept_forest.R memory <rows> <trees>
#       the caller's peak memory (above its memory before the call) growing
#       the forest in one process, gathered from the workers and kept in
#       files, with the size of the forest in the caller's memory.
#   Rscript bench/bench_kept_forest.R large <rows> <trees> <newrows>
#       grows a kept forest of <rows> rows from a data file read by the
#       workers, then predicts <newrows> rows with it (the rows sent to the
#       chunks), and compares its out-of-bag error and predictions with
#       those of the forest gathered by collectForest().
#
# Output: lines "name value" for bench/README.md.

args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]

scriptDir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", file_arg[1])))
}
source(file.path(scriptDir(), "peak_memory.R"))

friedman <- function(n, seed) {
  set.seed(seed)
  x <- matrix(runif(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
  data.frame(y = 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5] + rnorm(n), x)
}

# One growth in a fresh R process: its seconds, peak memory above the start
# and the size of the model it holds.
childGrowth <- function(how, rows, trees) {
  code <- sprintf('
    suppressPackageStartupMessages(library(quillmoor))
    source(%s)
    friedman <- %s
    data <- friedman(%d, 1)
    how <- "%s"
    dir <- tempfile("kept-"); dir.create(dir)
    if (how != "one") {
      future::plan(future::multisession, workers = 2)
      invisible(quillmoor(y ~ ., data = data[1:200, ], num.trees = 2, num.threads = 1, seed = 1, verbose = FALSE,
                          distribute = TRUE))
    }
    base <- resetPeakMemory()
    seconds <- system.time(rf <- quillmoor(y ~ ., data = data, num.trees = %d, seed = 1, verbose = FALSE,
      num.threads = if (how == "one") 2 else 1, distribute = how != "one",
      forest.dir = if (how == "kept") dir))[["elapsed"]]
    peak <- statusMegabytes("VmHWM")
    forest_mb <- if (is.null(rf$forest)) sum(rf$kept.forest$chunks$bytes) / 1e6 else
      as.numeric(object.size(rf$forest)) / 1e6
    cat(sprintf("RESULT %%s %%.1f %%.1f %%.1f %%.1f %%.10g\\n", how, seconds, peak - base, peak,
                forest_mb, rf$prediction.error))
    unlink(dir, recursive = TRUE)
  ', deparse(file.path(scriptDir(), "peak_memory.R")), paste(deparse(friedman), collapse = "\n"), rows, how, trees)
  out <- system2("Rscript", c("-e", shQuote(code)), stdout = TRUE)
  fields <- strsplit(grep("^RESULT", out, value = TRUE), " ")[[1]]
  data.frame(how = fields[2], seconds = as.numeric(fields[3]), peak.above.start.mb = as.numeric(fields[4]),
             peak.mb = as.numeric(fields[5]), forest.mb = as.numeric(fields[6]), oob.error = as.numeric(fields[7]))
}

if (mode == "memory") {
  rows <- as.numeric(args[2])
  trees <- as.numeric(args[3])
  result <- do.call(rbind, lapply(c("one", "gathered", "kept"), childGrowth, rows = rows, trees = trees))
  cat(sprintf("Caller's peak memory, %g rows x 10 predictors, %g trees, multisession 2 workers:\n", rows, trees))
  print(result, row.names = FALSE)
  cat(sprintf("kept below one process by %.0f MB; the forest is %.0f MB\n",
              result$peak.above.start.mb[1] - result$peak.above.start.mb[3], result$forest.mb[1]))
} else if (mode == "large") {
  suppressPackageStartupMessages(library(quillmoor))
  rows <- as.numeric(args[2])
  trees <- as.numeric(args[3])
  new_rows <- as.numeric(args[4])
  dir <- tempfile("kept-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  file <- file.path(dir, "data.rds")
  saveRDS(friedman(rows, 1), file, compress = FALSE)
  newdata <- friedman(new_rows, 2)
  future::plan(future::multisession, workers = 2)
  base <- resetPeakMemory()
  grow <- system.time(kept <- quillmoor(y ~ ., data = file, num.trees = trees, seed = 1, num.threads = 1,
                                        verbose = FALSE, distribute = TRUE, forest.dir = dir))[["elapsed"]]
  peak_grow <- statusMegabytes("VmHWM") - base
  predict_seconds <- system.time(kept_pred <- predict(kept, newdata))[["elapsed"]]
  collect_seconds <- system.time(gathered <- collectForest(kept))[["elapsed"]]
  gathered_mb <- as.numeric(object.size(gathered$forest)) / 1e6
  local_seconds <- system.time(gathered_pred <- predict(gathered, newdata, num.threads = 2))[["elapsed"]]
  cat(sprintf("Kept forest: %g rows x 10 predictors, %g trees, multisession 2 workers of 1 thread\n", rows, trees))
  cat(sprintf("grow.seconds %.1f\n", grow))
  cat(sprintf("caller.peak.above.start.mb.while.growing %.0f\n", peak_grow))
  cat(sprintf("chunk.files.mb %.0f\n", sum(kept$kept.forest$chunks$bytes) / 1e6))
  cat(sprintf("gathered.forest.mb %.0f\n", gathered_mb))
  cat(sprintf("oob.error %.10g\n", kept$prediction.error))
  cat(sprintf("predict.seconds.%g.rows %.1f\n", new_rows, predict_seconds))
  cat(sprintf("predict.seconds.gathered.in.caller.2.threads %.1f\n", local_seconds))
  cat(sprintf("collect.seconds %.1f\n", collect_seconds))
  cat(sprintf("predictions.identical.to.gathered %s\n", identical(kept_pred, gathered_pred)))
  cat(sprintf("launch.grow.merge.seconds %s\n", paste(sprintf("%.1f", kept$distribution$seconds), collapse = " ")))
} else {
  stop("mode must be memory or large")
}
