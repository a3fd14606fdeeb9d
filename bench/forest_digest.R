#!/usr/bin/env Rscript
# Digests of what quillmoor computes for fixed seeds on the benchmark
# scenarios' data (at reduced sizes): the saved forest, the out-of-bag
# predictions and error, the variable importance and the predictions for new
# rows. A change of the engine that keeps every result identical keeps every
# digest.
#
#   bench/forest_digest.R            prints the digests
#   bench/forest_digest.R --write    writes them to bench/digests.txt
#   bench/forest_digest.R --check    compares them with bench/digests.txt;
#                                    exit status 1 if any differs
#   --digests=<path>                 another digest file than bench/digests.txt
#
# Each digest is the MD5 of the object serialized in format 2 without the
# serialization header (which names the R version that wrote it).

scriptDir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", file_arg[1])))
}
source(file.path(scriptDir(), "scenarios.R"))
suppressPackageStartupMessages(library(quillmoor))

threads <- 2
seed <- 20240601

# name, data kind, training rows, predictors, new rows, trees, task,
# importance
digestScenarios <- list(
  list(name = "friedman_p10", kind = "friedman", n = 2000, p = 10, new_rows = 1000, trees = 50,
       task = "regression", importance = "impurity"),
  list(name = "friedman_p100", kind = "friedman", n = 1000, p = 100, new_rows = 500, trees = 30,
       task = "regression", importance = "merrow"),
  list(name = "twonorm", kind = "twonorm", n = 2000, p = 20, new_rows = 1000, trees = 50,
       task = "classification", importance = "impurity_corrected"),
  list(name = "twonorm_probability", kind = "twonorm", n = 2000, p = 20, new_rows = 1000, trees = 50,
       task = "probability", importance = "merrow"),
  # Tied integers and +0 / -0 (the R interface refuses NaN); 70,000 rows
  # pass the 65,536 from which the engine lays the random trees' codes out
  # by position.
  list(name = "edge_70k", kind = "edge", n = 70000, p = 6, new_rows = 2000, trees = 4,
       task = "regression", importance = "merrow"),
  list(name = "edge_classification", kind = "edge", n = 3000, p = 6, new_rows = 1000, trees = 30,
       task = "classification", importance = "impurity")
)

# x1 uniform, x2 integers -3 .. 3 with 0 stored as +0 or -0, x3 integers
# 10^6 .. 10^6 + 4, x4 normal with a fifth of its cells +0 or -0, x5 and x6
# integers 1 .. 6 and 0 / 1; y from x1, x2, x4 and x5 with noise, and a
# class 0 / 1 of its sign for classification.
edgeData <- function(n, seed) {
  set.seed(seed)
  signedZero <- function(k) ifelse(stats::runif(k) < 0.5, -0, 0)
  x1 <- stats::runif(n)
  x2 <- as.double(sample(-3:3, n, replace = TRUE))
  zeros <- which(x2 == 0)
  x2[zeros] <- signedZero(length(zeros))
  x3 <- 1e6 + as.double(sample(0:4, n, replace = TRUE))
  x4 <- stats::rnorm(n)
  zeros <- which(stats::runif(n) < 0.2)
  x4[zeros] <- signedZero(length(zeros))
  x5 <- as.double(sample(1:6, n, replace = TRUE))
  x6 <- as.double(stats::runif(n) < 0.3)
  x <- cbind(x1, x2, x3, x4, x5, x6)
  y <- 2 * x1 + 0.5 * x2 + x4 * (x5 > 3) + stats::rnorm(n, sd = 0.5)
  list(x = x, y = y)
}

scenarioData <- function(s, n, seed) {
  if (s$kind == "edge") {
    data <- edgeData(n, seed)
    if (s$task != "regression") data$y <- as.integer(data$y > 1)
    return(data)
  }
  benchData(s$kind, n, s$p, seed)
}

md5Of <- function(object) {
  bytes <- serialize(object, NULL, version = 2, xdr = TRUE)
  # "X\n", the format version, the writer's and the reader's R versions.
  bytes <- bytes[-seq_len(14)]
  file <- tempfile()
  on.exit(unlink(file))
  writeBin(bytes, file)
  unname(tools::md5sum(file))
}

responseFor <- function(y, task) {
  if (task == "regression") y else factor(y, levels = c(0, 1))
}

scenarioDigests <- function(s) {
  train <- scenarioData(s, s$n, 1)
  new_data <- scenarioData(s, s$new_rows, 2)
  # The engine's notes (warnings such as the one on few best splits for the
  # Merrow importance) are not part of the digests.
  model <- suppressWarnings(
    quillmoor(x = train$x, y = responseFor(train$y, s$task), num.trees = s$trees,
              mtry = floor(sqrt(s$p)), min.node.size = 5, importance = s$importance,
              probability = s$task == "probability", num.threads = threads, seed = seed,
              verbose = FALSE)
  )
  predictions <- predict(model, new_data$x, num.threads = threads, seed = seed)
  digests <- c(forest = md5Of(model$forest),
               oob.predictions = md5Of(model$predictions),
               prediction.error = md5Of(model$prediction.error),
               importance = md5Of(model$variable.importance),
               predictions = md5Of(predictions))
  sprintf("%s %s %s", s$name, names(digests), digests)
}

allDigests <- function() {
  unlist(lapply(digestScenarios, scenarioDigests))
}

readDigestFile <- function(path) {
  lines <- readLines(path)
  lines[nzchar(lines) & !startsWith(lines, "#")]
}

checkDigests <- function(current, path) {
  expected <- readDigestFile(path)
  key <- function(lines) sub(" [^ ]*$", "", lines)
  expected_by_key <- stats::setNames(expected, key(expected))
  differing <- 0
  for (line in current) {
    reference <- expected_by_key[key(line)]
    verdict <- if (is.na(reference)) "NEW" else if (identical(unname(reference), line)) "same" else "DIFFERENT"
    if (verdict != "same") differing <- differing + 1
    cat(sprintf("%-9s %s\n", verdict, line))
  }
  missing <- setdiff(key(expected), key(current))
  for (k in missing) cat(sprintf("%-9s %s\n", "MISSING", k))
  differing <- differing + length(missing)
  if (differing > 0) {
    cat(sprintf("%d of %d digests differ from %s\n", differing, length(expected), path))
    quit(status = 1)
  }
  cat(sprintf("all %d digests identical to %s\n", length(current), path))
}

main <- function() {
  args <- commandArgs(trailingOnly = TRUE)
  file_arg <- grep("^--digests=", args, value = TRUE)
  path <- if (length(file_arg) > 0) sub("^--digests=", "", file_arg[1]) else file.path(scriptDir(), "digests.txt")
  current <- allDigests()
  if ("--check" %in% args) {
    checkDigests(current, path)
  } else if ("--write" %in% args) {
    writeLines(c("# bench/forest_digest.R: MD5 of the forest, out-of-bag predictions and error,",
                 "# importance and new-data predictions per scenario; check with --check.",
                 current), path)
    cat(sprintf("wrote %d digests to %s\n", length(current), path))
  } else {
    writeLines(current)
  }
}

main()
