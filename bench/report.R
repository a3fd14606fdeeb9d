#!/usr/bin/env Rscript
# Prints the benchmark table from bench/run.sh's scenarios.tsv and raw.tsv:
# one line per scenario with each system's median wall time, the ratio
# quillmoor / peer, each system's error (median over the runs) and
# quillmoor's largest peak memory; the small-data scenarios by CPU time
# against randomForest; the scaling per n log2 n; each target of the
# performance work, met or not.
#
#   report.R <scenarios.tsv> <raw.tsv>

args <- commandArgs(trailingOnly = TRUE)
scenarios <- utils::read.delim(args[1], stringsAsFactors = FALSE)
raw <- utils::read.delim(args[2], stringsAsFactors = FALSE)

runsOf <- function(scenario, system) raw[raw$scenario == scenario & raw$system == system, , drop = FALSE]

medianTime <- function(scenario, system) {
  runs <- runsOf(scenario, system)
  if (nrow(runs) == 0) NA_real_ else stats::median(runs$seconds)
}

medianError <- function(scenario, system) {
  runs <- runsOf(scenario, system)
  if (nrow(runs) == 0) NA_real_ else stats::median(runs$error)
}

runCount <- function(scenario, system) nrow(runsOf(scenario, system))

formatNumber <- function(value, format) ifelse(is.na(value), "-", sprintf(format, value))

formatSeconds <- function(value) formatNumber(value, "%.2f")

formatRatio <- function(numerator, denominator) formatNumber(numerator / denominator, "%.3f")

formatError <- function(value) formatNumber(value, "%.4g")

dataMegabytes <- function(n, p) n * (p + 1) * 8 / 2^20

# "peak 123 MB (+45 over 78 base)" for the run with the largest increase.
memoryText <- function(scenario, system) {
  runs <- runsOf(scenario, system)
  if (nrow(runs) == 0) return("-")
  increase <- runs$peak_mb - runs$base_mb
  worst <- which.max(increase)
  sprintf("%.0f MB (+%.0f over %.0f)", runs$peak_mb[worst], increase[worst], runs$base_mb[worst])
}

scenarioLabel <- function(s) sprintf("%-18s %8d %4d %5d", s$scenario, s$n, s$p, s$trees)

header <- sprintf("%-18s %8s %4s %5s", "scenario", "n", "p", "trees")
cat("Wall time in seconds (median of runs); ratio = quillmoor / peer; error = out-of-bag MSE\n",
    "(regression), out-of-bag misclassification rate (classification), test MSE (prediction);\n",
    "qm peak = quillmoor's peak resident memory during the call (increase over the resident size\n",
    "with the data loaded); data = n x (p + 1) doubles.\n\n", sep = "")

comparisons <- scenarios[scenarios$type %in% c("train", "predict"), , drop = FALSE]
if (nrow(comparisons) > 0) {
  cat(sprintf("%s | %9s %9s %9s | %7s %7s | %9s %9s %9s | %-30s %s\n", header,
              "quillmoor", "randomFo", "sklearn", "qm/rF", "qm/sk", "err qm", "err rF", "err sk",
              "qm peak", "data"))
  for (i in seq_len(nrow(comparisons))) {
    s <- comparisons[i, ]
    times <- vapply(c("quillmoor", "randomForest", "sklearn"), function(system) medianTime(s$scenario, system),
                    numeric(1))
    errors <- vapply(c("quillmoor", "randomForest", "sklearn"), function(system) medianError(s$scenario, system),
                     numeric(1))
    runs <- vapply(c("quillmoor", "randomForest", "sklearn"), function(system) runCount(s$scenario, system),
                   integer(1))
    cat(sprintf("%s | %9s %9s %9s | %7s %7s | %9s %9s %9s | %-30s %.1f MB   runs %s\n", scenarioLabel(s),
                formatSeconds(times[1]), formatSeconds(times[2]), formatSeconds(times[3]),
                formatRatio(times[1], times[2]), formatRatio(times[1], times[3]),
                formatError(errors[1]), formatError(errors[2]), formatError(errors[3]),
                memoryText(s$scenario, "quillmoor"), dataMegabytes(s$n, s$p),
                paste(runs, collapse = "/")))
  }
  cat("\n")
}

# Small data: CPU time of one thread each, quillmoor against randomForest.
small <- scenarios[scenarios$type == "small", , drop = FALSE]
if (nrow(small) > 0) {
  cat("Small data, one thread each: CPU time (user + system) in seconds, median of runs\n")
  cat(sprintf("%s | %-14s | %9s %9s | %7s | %9s %9s\n", header, "task", "quillmoor", "randomFo", "qm/rF",
              "err qm", "err rF"))
  for (i in seq_len(nrow(small))) {
    s <- small[i, ]
    qm <- medianTime(s$scenario, "quillmoor")
    rf <- medianTime(s$scenario, "randomForest")
    cat(sprintf("%s | %-14s | %9s %9s | %7s | %9s %9s   runs %d/%d\n", scenarioLabel(s), s$task,
                formatSeconds(qm), formatSeconds(rf), formatRatio(qm, rf),
                formatError(medianError(s$scenario, "quillmoor")), formatError(medianError(s$scenario, "randomForest")),
                runCount(s$scenario, "quillmoor"), runCount(s$scenario, "randomForest")))
  }
  cat("\n")
}

# Scaling: time per tree, per tree / (n log2 n), and their growth per
# tenfold n.
scaling <- scenarios[scenarios$type == "scale", , drop = FALSE]
scaling <- scaling[order(scaling$n), , drop = FALSE]
perNLogN <- function(seconds, s) seconds / s$trees / (s$n * log2(s$n)) * 1e9
if (nrow(scaling) > 0) {
  cat(sprintf("%s | %9s %10s %12s | %-32s | %-30s %s\n", header, "quillmoor", "s/tree", "ns/(n log2n)",
              "growth per tenfold n", "qm peak", "data"))
  previous <- NULL
  for (i in seq_len(nrow(scaling))) {
    s <- scaling[i, ]
    seconds <- medianTime(s$scenario, "quillmoor")
    per_tree <- seconds / s$trees
    normalised <- perNLogN(seconds, s)
    growth <- "-"
    if (!is.null(previous) && s$n == 10 * previous$n && !is.na(per_tree) && !is.na(previous$per_tree)) {
      growth <- sprintf("x%.2f per tree, x%.2f per n log2 n", per_tree / previous$per_tree,
                        normalised / previous$normalised)
    }
    cat(sprintf("%s | %9s %10s %12s | %-32s | %-30s %.1f MB   runs %d\n", scenarioLabel(s), formatSeconds(seconds),
                formatNumber(per_tree, "%.4f"), formatNumber(normalised, "%.2f"), growth,
                memoryText(s$scenario, "quillmoor"), dataMegabytes(s$n, s$p), runCount(s$scenario, "quillmoor")))
    previous <- list(n = s$n, per_tree = per_tree, normalised = normalised)
  }
  cat("\n")
}

threads <- scenarios[scenarios$type == "threads", , drop = FALSE]
for (i in seq_len(nrow(threads))) {
  s <- threads[i, ]
  one <- medianTime(s$scenario, "quillmoor@1")
  many <- medianTime(s$scenario, sprintf("quillmoor@%d", s$threads))
  cat(sprintf("%s | 1 thread %s s, %d threads %s s: speed-up %s   runs %d/%d\n", scenarioLabel(s),
              formatSeconds(one), s$threads, formatSeconds(many), formatNumber(one / many, "x%.2f"),
              runCount(s$scenario, "quillmoor@1"), runCount(s$scenario, sprintf("quillmoor@%d", s$threads))))
}

# Sparse data: quillmoor on the sparse matrix, on its dense copy (where the
# scenario has one) and scikit-learn on CSC input; peaks with their increase.
sparse <- scenarios[scenarios$type == "sparse", , drop = FALSE]
if (nrow(sparse) > 0) {
  cat(sprintf("%s | %9s %9s %9s | %7s %8s | %-28s %-28s %-28s\n", header, "qm sparse", "qm dense", "sk CSC",
              "qm/sk", "qm/dense", "qm sparse peak", "qm dense peak", "sklearn peak"))
  for (i in seq_len(nrow(sparse))) {
    s <- sparse[i, ]
    times <- vapply(c("quillmoor", "quillmoor_dense", "sklearn"), function(system) medianTime(s$scenario, system),
                    numeric(1))
    cat(sprintf("%s | %9s %9s %9s | %7s %8s | %-28s %-28s %-28s\n", scenarioLabel(s),
                formatSeconds(times[1]), formatSeconds(times[2]), formatSeconds(times[3]),
                formatRatio(times[1], times[3]), formatRatio(times[1], times[2]),
                memoryText(s$scenario, "quillmoor"), memoryText(s$scenario, "quillmoor_dense"),
                memoryText(s$scenario, "sklearn")))
  }
}

# The targets: each line says met, NOT met, or not measured.
verdict <- function(value, limit, at_most = TRUE) {
  if (is.na(value)) return("not measured")
  if ((at_most && value <= limit) || (!at_most && value >= limit)) "met" else "NOT met"
}
cat("\nTargets\n")
for (name in c("friedman_10k", "friedman_100k", "friedman_10k_p100")) {
  ratio <- medianTime(name, "quillmoor") / medianTime(name, "sklearn")
  cat(sprintf("  %-58s %8s  %s\n", sprintf("training %s at most 0.5x scikit-learn", name),
              formatNumber(ratio, "%.3f"), verdict(ratio, 0.5)))
}
# Small data: CPU time against randomForest's, at most 2x at n = 200 and 1x
# at n = 1,000, for regression and classification.
small_limits <- c(small_200 = 2, small_200_class = 2, small_1k = 1, small_1k_class = 1)
for (name in names(small_limits)) {
  ratio <- medianTime(name, "quillmoor") / medianTime(name, "randomForest")
  cat(sprintf("  %-58s %8s  %s\n", sprintf("CPU time %s at most %gx randomForest", name, small_limits[[name]]),
              formatNumber(ratio, "%.3f"), verdict(ratio, small_limits[[name]])))
}
# The rise over a hundredfold n: 10,000 to 1,000,000 (QUICK=1: 1,000 to
# 100,000).
rise <- NA_real_
rise_label <- "time per tree / (n log2 n), n x100, at most x1.4"
if (nrow(scaling) >= 2) {
  largest <- scaling[nrow(scaling), ]
  smaller <- scaling[scaling$n * 100 == largest$n, , drop = FALSE]
  if (nrow(smaller) == 1) {
    rise <- perNLogN(medianTime(largest$scenario, "quillmoor"), largest) /
      perNLogN(medianTime(smaller$scenario, "quillmoor"), smaller)
    rise_label <- sprintf("time per tree / (n log2 n), n %g to %g, at most x1.4", smaller$n, largest$n)
  }
}
cat(sprintf("  %-58s %8s  %s\n", rise_label, formatNumber(rise, "x%.2f"), verdict(rise, 1.4)))
prediction <- medianTime("predict_100k", "quillmoor") / medianTime("predict_100k", "sklearn")
cat(sprintf("  %-58s %8s  %s\n", "prediction at most 0.3x scikit-learn", formatNumber(prediction, "%.3f"),
            verdict(prediction, 0.3)))
predict_runs <- runsOf("predict_100k", "quillmoor")
increase <- if (nrow(predict_runs) == 0) NA_real_ else max(predict_runs$peak_mb - predict_runs$base_mb)
cat(sprintf("  %-58s %8s  %s\n", "prediction peak above data and forest at most 64 MB",
            formatNumber(increase, "%.0f MB"), verdict(increase, 64)))
speedup <- NA_real_
if (nrow(threads) > 0) {
  s <- threads[1, ]
  speedup <- medianTime(s$scenario, "quillmoor@1") / medianTime(s$scenario, sprintf("quillmoor@%d", s$threads))
}
cat(sprintf("  %-58s %8s  %s\n", "2 threads at least x1.8 one thread", formatNumber(speedup, "x%.2f"),
            verdict(speedup, 1.8, at_most = FALSE)))
for (name in c("sparse_reg", "sparse_class")) {
  ratio <- medianTime(name, "quillmoor") / medianTime(name, "sklearn")
  cat(sprintf("  %-58s %8s  %s\n", sprintf("sparse training %s at most 1x scikit-learn (CSC)", name),
              formatNumber(ratio, "%.3f"), verdict(ratio, 1)))
}
# 65,535 x 32,767 cells with 2 entries: what a per-cell structure would need
# (4 bytes a cell: 8.6 GB) against the memory of the entries.
huge_runs <- runsOf("sparse_huge", "quillmoor")
huge <- if (nrow(huge_runs) == 0) NA_real_ else max(huge_runs$peak_mb - huge_runs$base_mb)
cat(sprintf("  %-58s %8s  %s\n", "sparse_huge (2 of 2.1e9 cells) peak increase at most 256 MB",
            formatNumber(huge, "%.0f MB"), verdict(huge, 256)))
