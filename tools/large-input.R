# Grows a regression forest of 50 trees on 1,000,000 samples of 20
# predictors with the package's defaults and predicts the same samples;
# prints the time of each step and the session's resident memory after it,
# and the peak (VmHWM) at the end.
#
# Usage: Rscript tools/large-input.R [samples, default 1e6] [trees, default 50]
#        [threads, default 2]
library(quillmoor)

args <- commandArgs(trailingOnly = TRUE)
num_samples <- if (length(args) > 0) as.numeric(args[1]) else 1e6
num_trees <- if (length(args) > 1) as.integer(args[2]) else 50L
num_threads <- if (length(args) > 2) as.integer(args[3]) else 2L
num_predictors <- 20

memoryMib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub(".*:\\s*([0-9]+) kB$", "\\1", line)) / 1024
}

timed <- function(label, expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  cat(sprintf("%-12s %8.1f s   VmRSS %7.0f MiB   VmHWM %7.0f MiB\n", label, proc.time()[["elapsed"]] - started,
              memoryMib("VmRSS"), memoryMib("VmHWM")))
  value
}

cat(sprintf("%.0f samples x %d predictors, %d trees, %d threads\n", num_samples, num_predictors, num_trees,
            num_threads))
data <- timed("data", {
  set.seed(1)
  x <- matrix(runif(num_samples * num_predictors), num_samples, num_predictors,
              dimnames = list(NULL, paste0("x", seq_len(num_predictors))))
  y <- 10 * x[, 1] + 5 * (x[, 2] > 0.5) + 2 * x[, 3] * x[, 4] + rnorm(num_samples)
  list(x = x, y = y)
})
rf <- timed("training", quillmoor(x = data$x, y = data$y, num.trees = num_trees, num.threads = num_threads,
                                  seed = 1, verbose = FALSE))
predictions <- timed("prediction", predict(rf, data$x, num.threads = num_threads))
cat(sprintf("out-of-bag R squared %.3f, prediction R squared %.3f\n", 1 - rf$prediction.error / var(data$y),
            1 - mean((predictions - data$y)^2) / var(data$y)))
cat(sprintf("saved forest: %.0f MiB in R; peak resident memory (VmHWM): %.0f MiB\n",
            as.numeric(utils::object.size(rf$forest)) / 2^20, memoryMib("VmHWM")))
