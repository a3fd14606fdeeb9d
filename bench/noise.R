#!/usr/bin/env Rscript
# Accuracy when most predictors are noise. Grows quillmoor with several
# settings of its random tree roots, and randomForest and scikit-learn with
# their defaults, on data where few predictors carry signal (Friedman #1
# with 95 noise columns, wide Friedman #1 and Sonar with thousands of noise
# columns, simulated genotypes) and on the benchmark's other data, and
# prints the held-out error, the out-of-bag error and the seconds of
# growing, averaged over the seeds. A hand-run script: it takes long.
#
#   R_LIBS=build/rlib bench/noise.R [trees] [seeds] [data sets] [settings] [peers]
#
# data sets, settings: comma-separated names (default: all; see dataSets and
# rootSettings below). peers: comma-separated among randomForest, sklearn
# (default both; "none" for neither); "randomForest:25" grows randomForest
# with 25 trees whatever [trees] says, for data where it is too slow (the
# genotypes: about 5 minutes per 100 trees).
#
# Errors: mean squared error for regression, misclassification rate for
# classes. Every system grows on the same rows with its default mtry (a
# third of the predictors for regression, the square root for classes) and
# node size, quillmoor on 2 threads, randomForest on one (it has no
# threads), scikit-learn on 2.

scriptDir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", file_arg[1])))
}
source(file.path(scriptDir(), "scenarios.R"))
suppressPackageStartupMessages(library(quillmoor))

args <- commandArgs(trailingOnly = TRUE)
trees <- if (length(args) >= 1) as.integer(args[1]) else 500
seeds <- if (length(args) >= 2) as.integer(args[2]) else 3
threads <- 2
python <- "/usr/bin/python3"

# A data frame split into two thirds for training and one third held out.
heldOutSplit <- function(data, response, seed, train_fraction = 2 / 3) {
  set.seed(seed)
  train <- sample(nrow(data), round(nrow(data) * train_fraction))
  x <- data[, setdiff(names(data), response), drop = FALSE]
  y <- data[[response]]
  list(train = list(x = x[train, , drop = FALSE], y = y[train]),
       test = list(x = x[-train, , drop = FALSE], y = y[-train]))
}

mlbenchData <- function(name) {
  env <- new.env()
  utils::data(list = name, package = "mlbench", envir = env)
  env[[name]]
}

# Sonar (60 predictors) with uniform noise columns up to p = 3,000; 70% of
# the rows (146) train.
sonarNoise <- function(seed) {
  sonar <- mlbenchData("Sonar")
  set.seed(seed + 500)
  noise <- matrix(stats::runif(nrow(sonar) * 2940), nrow(sonar))
  colnames(noise) <- paste0("noise", seq_len(ncol(noise)))
  heldOutSplit(cbind(sonar, noise), "Class", seed, 0.7)
}

# Genotypes of n people at p SNPs (minor allele frequencies uniform on
# 0.05 .. 0.5, Hardy-Weinberg), 10 causal SNPs with additive effects. The
# regression response is the genetic value plus noise (heritability about
# one half); the case/control status is the upper half of that response.
# One noise covariate goes in x, the genotypes in snp.data.
genotypeData <- function(n, p, seed, classes) {
  set.seed(seed)
  maf <- stats::runif(p, 0.05, 0.5)
  snps <- matrix(stats::rbinom(n * p, 2, rep(maf, each = n)), n, p)
  colnames(snps) <- paste0("snp", seq_len(p))
  causal <- seq_len(10)
  effect <- rep(c(1, -1), 5) * seq(1, 0.5, length.out = 10)
  genetic <- as.vector(scale(snps[, causal] %*% effect))
  y <- genetic + stats::rnorm(n)
  if (classes) {
    y <- factor(ifelse(y > stats::median(y), "case", "control"))
  }
  train <- seq_len(round(n * 0.7))
  part <- function(rows) list(x = data.frame(covariate = stats::runif(length(rows))), y = y[rows],
                              snps = snps[rows, , drop = FALSE])
  list(train = part(train), test = part(setdiff(seq_len(n), train)))
}

friedmanSplit <- function(n, p, n_test) {
  function(seed) list(train = friedmanData(n, p, seed), test = friedmanData(n_test, p, seed + 1000))
}

twonormSplit <- function(seed) {
  all <- twonormData(2000, 20, seed)
  all$y <- factor(all$y)
  rows <- seq_len(1000)
  list(train = list(x = all$x[rows, ], y = all$y[rows]), test = list(x = all$x[-rows, ], y = all$y[-rows]))
}

dataSets <- list(
  friedman_p100 = friedmanSplit(10000, 100, 5000),
  wide_friedman = friedmanSplit(100, 5000, 2000),
  sonar_noise = sonarNoise,
  genotype_regr = function(seed) genotypeData(500, 20000, seed, classes = FALSE),
  genotype_class = function(seed) genotypeData(500, 20000, seed, classes = TRUE),
  friedman_p10 = friedmanSplit(2000, 10, 5000),
  friedman_p100_n2000 = friedmanSplit(2000, 100, 5000),
  boston = function(seed) heldOutSplit(mlbenchData("BostonHousing"), "medv", seed),
  ozone = function(seed) {
    ozone <- stats::na.omit(mlbenchData("Ozone"))
    ozone[1:3] <- lapply(ozone[1:3], function(v) as.numeric(as.character(v)))
    heldOutSplit(ozone, "V4", seed)
  },
  sonar = function(seed) heldOutSplit(mlbenchData("Sonar"), "Class", seed),
  glass = function(seed) heldOutSplit(mlbenchData("Glass"), "Type", seed),
  vehicle = function(seed) heldOutSplit(mlbenchData("Vehicle"), "Class", seed),
  twonorm = twonormSplit
)

# Settings of the random tree roots tried; each is a function of the number
# of predictors giving the quillmoor arguments added to the call. "default"
# is the package's default; "depth3" is the engine's own (roots of depth 3
# on the larger of 0.1 and one over the square root of the predictors), the
# package's default before the roots were measured here; the others change
# that one in the ways named.
enginePropVarRoot <- function(p) max(0.1, 1 / sqrt(p))
fromEngine <- function(...) {
  changes <- list(...)
  function(p) utils::modifyList(list(max.depth.root = 3, prop.var.root = enginePropVarRoot(p)), changes)
}
rootSettings <- list(
  default = function(p) list(),
  depth3 = fromEngine(),
  depth1 = fromEngine(max.depth.root = 1),
  depth2 = fromEngine(max.depth.root = 2),
  var1 = fromEngine(prop.var.root = 1),
  var1_depth1 = fromEngine(prop.var.root = 1, max.depth.root = 1),
  var1_depth2 = fromEngine(prop.var.root = 1, max.depth.root = 2),
  var0.3_depth1 = fromEngine(prop.var.root = 0.3, max.depth.root = 1),
  var0.5_depth1 = fromEngine(prop.var.root = 0.5, max.depth.root = 1),
  cand20 = fromEngine(num.root.candidates = 20),
  cand1000 = fromEngine(num.root.candidates = 1000),
  cand1 = fromEngine(num.root.candidates = 1),
  node20 = fromEngine(min.node.size.root = 20),
  depth1_cand1000 = fromEngine(max.depth.root = 1, num.root.candidates = 1000),
  var1_depth1_cand1000 = fromEngine(prop.var.root = 1, max.depth.root = 1, num.root.candidates = 1000),
  # The roots scored out of bag, on the package's default roots and on the
  # engine's; "oob_none" also lets the unsplit top node win.
  oob = function(p) list(root.score = "oob"),
  oob_none = function(p) list(root.score = "oob.or.none"),
  oob_var1 = function(p) list(root.score = "oob", prop.var.root = 1),
  oob_cand1000 = function(p) list(root.score = "oob", num.root.candidates = 1000),
  depth3_oob = fromEngine(root.score = "oob"),
  depth3_oob_none = fromEngine(root.score = "oob.or.none")
)

errorOf <- function(predicted, truth) {
  if (is.factor(truth)) mean(as.character(predicted) != as.character(truth)) else mean((predicted - truth)^2)
}

runQuillmoor <- function(data, setting, seed) {
  call_args <- c(list(x = data$train$x, y = data$train$y, num.trees = trees, num.threads = threads, seed = seed,
                      verbose = FALSE, snp.data = data$train$snps),
                 setting(ncol(data$train$x) + if (is.null(data$train$snps)) 0 else ncol(data$train$snps)))
  seconds <- system.time(rf <- do.call(quillmoor, call_args))[["elapsed"]]
  predicted <- predict(rf, data$test$x, snp.data = data$test$snps, num.threads = threads)
  c(test = errorOf(predicted, data$test$y), oob = rf$prediction.error, seconds = seconds)
}

# The other systems see the genotypes as numeric columns.
numericPredictors <- function(part) {
  if (is.null(part$snps)) part$x else cbind(part$x, part$snps)
}

runRandomForest <- function(data, seed, ntree = trees) {
  set.seed(seed)
  x <- numericPredictors(data$train)
  seconds <- system.time(rf <- randomForest::randomForest(x, data$train$y, ntree = ntree))[["elapsed"]]
  oob <- if (is.factor(data$train$y)) mean(rf$predicted != data$train$y) else mean((rf$predicted - data$train$y)^2)
  c(test = errorOf(predict(rf, numericPredictors(data$test)), data$test$y), oob = oob, seconds = seconds)
}

# scikit-learn reads the rows from CSV files (factors as their codes).
SKLEARN <- "
import sys, time
import numpy as np
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
train, test, task, trees, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
a = np.loadtxt(train, delimiter=',', ndmin=2); b = np.loadtxt(test, delimiter=',', ndmin=2)
if task == 'classification':
    f = RandomForestClassifier(n_estimators=trees, max_features='sqrt', oob_score=True, n_jobs=2, random_state=seed)
else:
    f = RandomForestRegressor(n_estimators=trees, max_features=1.0 / 3, min_samples_split=6, oob_score=True,
                              n_jobs=2, random_state=seed)
start = time.perf_counter(); f.fit(a[:, 1:], a[:, 0]); seconds = time.perf_counter() - start
p = f.predict(b[:, 1:])
if task == 'classification':
    test_error = np.mean(p != b[:, 0])
    oob = np.mean(f.classes_[np.argmax(f.oob_decision_function_, axis=1)] != a[:, 0])
else:
    test_error = np.mean((p - b[:, 0]) ** 2); oob = np.mean((f.oob_prediction_ - a[:, 0]) ** 2)
print('RESULT %.8g %.8g %.4f' % (test_error, oob, seconds))
"

runSklearn <- function(data, seed) {
  files <- c(tempfile(fileext = ".csv"), tempfile(fileext = ".csv"))
  on.exit(unlink(files))
  write <- function(part, file) {
    x <- data.matrix(numericPredictors(part))
    utils::write.table(cbind(as.numeric(part$y), x), file, sep = ",", row.names = FALSE, col.names = FALSE)
  }
  write(data$train, files[1])
  write(data$test, files[2])
  task <- if (is.factor(data$train$y)) "classification" else "regression"
  out <- system2(python, c("-c", shQuote(SKLEARN), files, task, trees, seed), stdout = TRUE)
  values <- as.numeric(strsplit(sub("^RESULT ", "", grep("^RESULT", out, value = TRUE)), " ")[[1]])
  c(test = values[1], oob = values[2], seconds = values[3])
}

chosenNames <- function(position, all) {
  if (length(args) >= position && args[position] != "all") strsplit(args[position], ",", fixed = TRUE)[[1]] else all
}
chosen_sets <- chosenNames(3, names(dataSets))
chosen_settings <- chosenNames(4, names(rootSettings))
peers <- chosenNames(5, c("randomForest", "sklearn"))

cat(sprintf("# %d trees, seeds 1..%d, means over the seeds\n", trees, seeds))
cat(sprintf("%-20s %-22s %10s %10s %9s %8s\n", "data", "system/setting", "test", "oob", "seconds", "vs rf"))
for (set in chosen_sets) {
  data_by_seed <- lapply(seq_len(seeds), dataSets[[set]])
  meanOver <- function(run) Reduce(`+`, lapply(seq_len(seeds), function(s) run(data_by_seed[[s]], s))) / seeds
  rows <- list()
  if ("randomForest" %in% peers) rows$randomForest <- meanOver(runRandomForest)
  for (reduced in grep("^randomForest:[0-9]+$", peers, value = TRUE)) {
    ntree <- as.integer(sub("^randomForest:", "", reduced))
    rows[[reduced]] <- meanOver(function(data, seed) runRandomForest(data, seed, ntree))
  }
  if ("sklearn" %in% peers) rows$sklearn <- meanOver(runSklearn)
  for (setting in chosen_settings) {
    rows[[paste0("qm:", setting)]] <- meanOver(function(data, seed) runQuillmoor(data, rootSettings[[setting]], seed))
  }
  peer_rows <- grep("^randomForest", names(rows), value = TRUE)
  reference <- if (length(peer_rows) > 0) rows[[peer_rows[1]]][["test"]] else NA
  for (name in names(rows)) {
    r <- rows[[name]]
    cat(sprintf("%-20s %-22s %10.4g %10.4g %9.2f %8.3f\n", set, name, r[["test"]], r[["oob"]], r[["seconds"]],
                r[["test"]] / reference))
  }
  flush(stdout())
}
