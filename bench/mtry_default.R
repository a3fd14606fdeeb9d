#!/usr/bin/env Rscript
# Which default mtry suits regression forests better: floor(sqrt(p)) or
# max(floor(p / 3), 1) (randomForest's regression default)? Grows both on
# the benchmark data (Friedman #1 with p = 10 and p = 100), on Boston
# housing and air quality (few predictors), on wide data (n = 100,
# p = 5,000) and on sparse data, for several seeds, and prints the
# out-of-bag and held-out mean squared errors.
#
#   R_LIBS=build/rlib bench/mtry_default.R [trees] [repetitions] [data sets]
#
# data sets: comma-separated names (default: all).
#
# Each line: data set, n, p, the two mtry values, mean OOB MSE and mean
# held-out MSE for each, the held-out MSE of p/3 relative to sqrt(p), and
# the mean seconds of growing with each.

scriptDir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", file_arg[1])))
}
source(file.path(scriptDir(), "scenarios.R"))
suppressPackageStartupMessages(library(quillmoor))

args <- commandArgs(trailingOnly = TRUE)
trees <- if (length(args) >= 1) as.integer(args[1]) else 300
repetitions <- if (length(args) >= 2) as.integer(args[2]) else 3
threads <- 2

# Sparse regression data: 2% of the entries are non-zero; the response
# depends on the first ten columns.
sparseData <- function(n, p, seed) {
  set.seed(seed)
  x <- Matrix::rsparsematrix(n, p, density = 0.02, rand.x = stats::runif)
  x <- methods::as(x, "generalMatrix")
  colnames(x) <- paste0("x", seq_len(p))
  beta <- c(10, 8, 6, 5, 4, 3, 2, 2, 1, 1)
  list(x = x, y = as.vector(x[, 1:10] %*% beta) + stats::rnorm(n, sd = 0.5))
}

# A data frame split into two thirds for training and one third held out.
heldOutSplit <- function(data, response, seed) {
  set.seed(seed)
  test <- sample(nrow(data), round(nrow(data) / 3))
  x <- data[, setdiff(names(data), response)]
  y <- data[[response]]
  list(train = list(x = x[-test, ], y = y[-test]), test = list(x = x[test, ], y = y[test]))
}

bostonData <- function(seed) {
  data("BostonHousing", package = "mlbench", envir = environment())
  heldOutSplit(BostonHousing, "medv", seed)
}

dataSets <- list(
  friedman_p10 = function(seed) list(train = friedmanData(2000, 10, seed), test = friedmanData(5000, 10, seed + 1000)),
  friedman_p100 = function(seed) list(train = friedmanData(2000, 100, seed), test = friedmanData(5000, 100, seed + 1000)),
  boston = bostonData,
  airquality = function(seed) heldOutSplit(stats::na.omit(datasets::airquality), "Ozone", seed),
  wide_n100_p5000 = function(seed) list(train = friedmanData(100, 5000, seed), test = friedmanData(2000, 5000, seed + 1000)),
  sparse_n2000_p1000 = function(seed) {
    all <- sparseData(4000, 1000, seed)
    list(train = list(x = all$x[1:2000, ], y = all$y[1:2000]), test = list(x = all$x[2001:4000, ], y = all$y[2001:4000]))
  }
)

errors <- function(data, mtry, seed) {
  seconds <- system.time(
    rf <- quillmoor(x = data$train$x, y = data$train$y, num.trees = trees, mtry = mtry, num.threads = threads,
                    seed = seed, verbose = FALSE)
  )[["elapsed"]]
  c(oob = rf$prediction.error, test = mean((predict(rf, data$test$x, num.threads = threads) - data$test$y)^2),
    seconds = seconds)
}

chosen <- if (length(args) >= 3) strsplit(args[3], ",", fixed = TRUE)[[1]] else names(dataSets)
cat(sprintf("%-20s %5s %5s %5s %5s %10s %10s %10s %10s %10s %8s %8s\n", "data", "n", "p", "sqrt", "p/3",
            "oob(sqrt)", "oob(p/3)", "test(sqrt)", "test(p/3)", "test ratio", "s(sqrt)", "s(p/3)"))
for (name in chosen) {
  results <- lapply(seq_len(repetitions), function(r) {
    data <- dataSets[[name]](r)
    p <- ncol(data$train$x)
    mtry <- c(sqrt = max(1, floor(sqrt(p))), third = max(1, floor(p / 3)))
    c(errors(data, mtry[["sqrt"]], r), errors(data, mtry[["third"]], r), n = NROW(data$train$x), p = p, mtry)
  })
  m <- Reduce(`+`, results) / repetitions
  chosen <- if (length(args) >= 3) strsplit(args[3], ",", fixed = TRUE)[[1]] else names(dataSets)
cat(sprintf("%-20s %5d %5d %5d %5d %10.4g %10.4g %10.4g %10.4g %10.3f %8.2f %8.2f\n", name,
              as.integer(m[["n"]]), as.integer(m[["p"]]), as.integer(m[["sqrt"]]), as.integer(m[["third"]]),
              m[[1]], m[[4]], m[[2]], m[[5]], m[[5]] / m[[2]], m[[3]], m[[6]]))
}
