#!/usr/bin/env Rscript
# Which share of the root splits should the Merrow importance count as a
# variable's best splits by default (prop.best.splits)? The importance
# scores, per variable, the share prop.best.splits of its root splits with
# the highest split criterion, at least 5; where that share holds fewer than
# 5 splits, 5 are used and the engine's note (an R warning) says so. This
# script grows forests with the package's other defaults (500 trees,
# importance = "merrow") on the benchmark data sets, counts the root splits
# of every variable (with prop.best.splits = 1 every root split with a
# criterion value is counted as a best split, so is.in.best marks them all),
# and derives for each candidate share on how many forests the engine's note
# fires (a variable whose share of its n root splits rounds down to 4 or
# fewer, or which has fewer than 5), then grows the forests again with the
# chosen R default and counts what R reports.
#
#   R_LIBS=build/rlib bench/merrow_default.R [trees] [repetitions]
#
# Each line: data set, kind, n, p, root depth, root splits per variable
# (least, median, most, averaged over the repetitions), variables with
# fewer than 5 root splits, and the share of forests on which the engine's
# note fires for each candidate prop.best.splits; then the share of forests
# on which the share itself is too small, and what R reports at its
# default.

suppressPackageStartupMessages(library(quillmoor))

args <- commandArgs(trailingOnly = TRUE)
trees <- if (length(args) >= 1) as.integer(args[1]) else 500
repetitions <- if (length(args) >= 2) as.integer(args[2]) else 3
threads <- 2
candidates <- c(0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.5, 1)

mlbenchData <- function(name) {
  environment <- new.env()
  data(list = name, package = "mlbench", envir = environment)
  stats::na.omit(get(name, envir = environment))
}

dataSets <- list(
  BostonHousing = list(data = function() mlbenchData("BostonHousing"), response = "medv"),
  Glass = list(data = function() mlbenchData("Glass"), response = "Type"),
  Sonar = list(data = function() mlbenchData("Sonar"), response = "Class"),
  Vehicle = list(data = function() mlbenchData("Vehicle"), response = "Class"),
  Pima = list(data = function() mlbenchData("PimaIndiansDiabetes"), response = "diabetes"),
  mtcars = list(data = function() datasets::mtcars, response = "mpg")
)

# Root splits with a criterion value per variable: with prop.best.splits = 1
# they are the splits marked best.
rootSplitsPerVariable <- function(rf) {
  forest <- rf$forest
  variables <- unlist(Map(function(ids, best) ids[best], forest$split.varIDs, forest$is.in.best))
  # Column 0 is the response; the predictors follow in the model's order.
  counts <- tabulate(variables, nbins = length(rf$independent.variable.names))
  stats::setNames(counts, rf$independent.variable.names)
}

# Whether the note fires for the given share: a variable whose share of its
# n root splits rounds down to 4 or fewer.
noteFires <- function(counts, prop) {
  any(pmin(floor(counts * prop), counts) <= 4)
}

# Whether the share itself is too small: a variable with 5 or more root
# splits whose share rounds down to 4 or fewer (what R warns about).
shareTooSmall <- function(counts, prop) {
  any(counts >= 5 & floor(counts * prop) <= 4)
}

growForest <- function(data, response, seed, prop) {
  formula <- stats::as.formula(paste(response, "~ ."))
  warned <- FALSE
  rf <- withCallingHandlers(
    quillmoor(formula, data = data, num.trees = trees, importance = "merrow", prop.best.splits = prop,
              num.threads = threads, seed = seed, verbose = FALSE),
    warning = function(w) {
      if (grepl("prop.best.splits", conditionMessage(w))) {
        warned <<- TRUE
        invokeRestart("muffleWarning")
      }
    })
  list(rf = rf, warned = warned)
}

cat(sprintf("%-14s %-14s %5s %4s %5s %6s %6s %6s %5s  %s\n", "data", "kind", "n", "p", "depth", "least",
            "median", "most", "<5", paste(sprintf("%6s", candidates), collapse = " ")))
summary <- list()
for (name in names(dataSets)) {
  data <- dataSets[[name]]$data()
  response <- dataSets[[name]]$response
  runs <- lapply(seq_len(repetitions), function(r) growForest(data, response, r, 1))
  counts <- lapply(runs, function(run) rootSplitsPerVariable(run$rf))
  fires <- vapply(candidates, function(prop) mean(vapply(counts, noteFires, logical(1), prop)), numeric(1))
  too_small <- vapply(candidates, function(prop) mean(vapply(counts, shareTooSmall, logical(1), prop)), numeric(1))
  # The root splits the package counts from the saved forest include those
  # without a criterion value, which the engine leaves out.
  stopifnot(all(vapply(seq_along(runs), function(r) {
    all(quillmoor:::rootSplitCounts(runs[[r]]$rf) >= counts[[r]])
  }, logical(1))))
  rf <- runs[[1]]$rf
  cat(sprintf("%-14s %-14s %5d %4d %5d %6.1f %6.1f %6.1f %5.1f  %s\n", name, rf$kind, rf$num.samples,
              length(counts[[1]]), rf$max.depth.root, mean(vapply(counts, min, numeric(1))),
              mean(vapply(counts, stats::median, numeric(1))), mean(vapply(counts, max, numeric(1))),
              mean(vapply(counts, function(x) sum(x < 5), numeric(1))),
              paste(sprintf("%6.2f", fires), collapse = " ")))
  summary[[name]] <- list(data = data, response = response, too_small = too_small)
}

cat("\nShare of forests where the share is too small for a variable with 5 or more root splits:\n")
cat(sprintf("%-14s %s\n", "data", paste(sprintf("%6s", candidates), collapse = " ")))
for (name in names(summary)) {
  cat(sprintf("%-14s %s\n", name, paste(sprintf("%6.2f", summary[[name]]$too_small), collapse = " ")))
}

# The default chosen: the forests are grown again with it; counted are the
# forests on which R warned (the share too small for a variable with 5 or
# more root splits) and those listing variables with fewer than 5 root
# splits, which print() shows instead of a warning.
default <- eval(formals(quillmoor)$prop.best.splits)
shown <- if (is.null(default)) "NULL: 1 for roots of one split, 0.2 for deeper ones" else format(default)
cat(sprintf("\nprop.best.splits = %s (the R default):\nforests with a warning, forests listing variables",
            shown), "with fewer than 5 root splits\n")
for (name in names(summary)) {
  runs <- lapply(seq_len(repetitions), function(r) {
    growForest(summary[[name]]$data, summary[[name]]$response, r, default)
  })
  cat(sprintf("%-14s %d of %d  %d of %d\n", name, sum(vapply(runs, `[[`, logical(1), "warned")), repetitions,
              sum(vapply(runs, function(run) length(run$rf$merrow.few.splits) > 0, logical(1))), repetitions))
}
