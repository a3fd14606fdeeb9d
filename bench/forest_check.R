# What the check of a saved forest costs a prediction: predict() of 100,000
# new Friedman #1 rows with a forest grown on 10,000 rows (as the
# predict_100k scenario), with the check and with the check left out (the
# package's check replaced by one that accepts every forest), in interleaved
# runs of one process; and the check alone.
#
#   R_LIBS=build/rlib Rscript bench/forest_check.R [trees] [runs] [threads]
#
# Defaults: 500 trees, 5 runs, 2 threads. Prints the median seconds of each
# and the check's share of the prediction.

suppressPackageStartupMessages(library(quillmoor))

args <- commandArgs(trailingOnly = TRUE)
num_trees <- if (length(args) >= 1) as.integer(args[1]) else 500L
runs <- if (length(args) >= 2) as.integer(args[2]) else 5L
threads <- if (length(args) >= 3) as.integer(args[3]) else 2L

friedman <- function(n, seed) {
  set.seed(seed)
  x <- matrix(runif(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
  y <- 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5] + rnorm(n)
  list(x = x, y = y)
}

train <- friedman(10000, 1)
test <- friedman(100000, 2)
model <- quillmoor(x = train$x, y = train$y, num.trees = num_trees, mtry = 3, min.node.size = 5,
                   num.threads = threads, seed = 1, verbose = FALSE)
num_nodes <- sum(lengths(model$forest$split.varIDs))

namespace <- asNamespace("quillmoor")
checked <- get("checkForest", namespace)
unchecked <- function(model, prefix = "") invisible(model)
setCheck <- function(check) {
  unlockBinding("checkForest", namespace)
  assign("checkForest", check, envir = namespace)
  lockBinding("checkForest", namespace)
}

timed <- function(expr) system.time(expr)[["elapsed"]]
with_check <- without_check <- check_alone <- numeric(0)
reference <- predict(model, test$x, num.threads = threads)
for (run in seq_len(runs)) {
  setCheck(unchecked)
  without_check <- c(without_check, timed(p1 <- predict(model, test$x, num.threads = threads)))
  setCheck(checked)
  with_check <- c(with_check, timed(p2 <- predict(model, test$x, num.threads = threads)))
  check_alone <- c(check_alone, timed(checked(model)))
  stopifnot(identical(p1, reference), identical(p2, reference))
}

cat(sprintf("forest: %d trees, %d nodes; predict() of %d rows on %d threads, %d runs (median seconds)\n",
            num_trees, num_nodes, nrow(test$x), threads, runs))
cat(sprintf("  without the check: %.3f\n", stats::median(without_check)))
cat(sprintf("  with the check:    %.3f\n", stats::median(with_check)))
cat(sprintf("  the check alone:   %.3f (%.1f%% of the prediction with it)\n", stats::median(check_alone),
            100 * stats::median(check_alone) / stats::median(with_check)))
