#!/usr/bin/env Rscript
# The distributed scenario of bench/run.sh: one forest grown by one process
# with several threads, and by the workers of plan(multisession) with one
# thread each and different numbers of chunks, on the same machine. Every
# timed call runs in a fresh process, so that its peak memory is its own.
#
#   bench_distributed.R run <train.csv> <trees> <mtry> <nodesize> <threads> <workers> <chunks> <seed> <details.tsv>
#       grows one forest: in this process with <threads> threads when <workers> is 0,
#       else on <workers> multisession workers with <threads> threads each, in <chunks>
#       chunks. Prints the RESULT line of bench_r.R and appends one line to <details.tsv>.
#   bench_distributed.R report <details.tsv> <trees>
#       prints the scenario's table: the overhead against one process, the bytes sent to
#       each worker, the peak memory of the workers and of the caller, whether the forest
#       is that of one process, and the projected time on 8 and 32 workers.
#
# The workers are started and warmed up before the timed call: starting R
# sessions is the plan's cost, paid once per session, not the forest's.

scriptDir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", file_arg[1])))
}
source(file.path(scriptDir(), "scenarios.R"))
source(file.path(scriptDir(), "peak_memory.R"))

runMode <- function(args) {
  train_file <- args[1]
  settings <- as.integer(args[2:8])
  names(settings) <- c("trees", "mtry", "nodesize", "threads", "workers", "chunks", "seed")
  details_file <- args[9]
  suppressPackageStartupMessages(library(quillmoor))
  data <- readBenchCsv(train_file)
  distributed <- settings[["workers"]] > 0
  if (distributed) {
    future::plan(future::multisession, workers = settings[["workers"]])
    # Warm-up: the workers load the package, and a small forest travels.
    invisible(quillmoor(x = data$x[1:200, ], y = data$y[1:200], num.trees = settings[["workers"]],
                        num.threads = 1, seed = 1, verbose = FALSE, distribute = TRUE))
  } else {
    invisible(quillmoor(x = data$x[1:200, ], y = data$y[1:200], num.trees = 2, num.threads = 1, seed = 1,
                        verbose = FALSE))
  }
  base <- resetPeakMemory()
  grow <- function() {
    quillmoor(x = data$x, y = data$y, num.trees = settings[["trees"]], mtry = settings[["mtry"]],
              min.node.size = settings[["nodesize"]], num.threads = settings[["threads"]], seed = settings[["seed"]],
              verbose = FALSE, distribute = distributed,
              num.chunks = if (distributed) settings[["chunks"]] else NULL)
  }
  seconds <- system.time(model <- grow())[["elapsed"]]
  peak <- statusMegabytes("VmHWM")
  cat(sprintf("RESULT\t%d\t%.4f\t%.8g\t%.1f\t%.1f\n", 1L, seconds, model$prediction.error, peak, base))

  # The one process's out-of-bag predictions and tree sizes stand for its
  # forest; a distributed forest is compared with them.
  reference_file <- sub("\\.tsv$", ".reference.rds", details_file)
  fingerprint <- list(predictions = model$predictions, error = model$prediction.error,
                      nodes = lengths(model$forest$split.varIDs),
                      values = vapply(model$forest$split.values, sum, numeric(1)))
  if (!distributed) {
    saveRDS(fingerprint, reference_file)
    same <- NA
  } else {
    same <- if (file.exists(reference_file)) identical(readRDS(reference_file), fingerprint) else NA
  }
  d <- model$distribution
  line <- data.frame(
    label = if (distributed) sprintf("%dx%d, %d chunks", settings[["workers"]], settings[["threads"]],
                                     settings[["chunks"]]) else sprintf("one process, %d threads", settings[["threads"]]),
    workers = settings[["workers"]], threads = settings[["threads"]], chunks = if (distributed) settings[["chunks"]] else 0,
    seconds = seconds,
    launch = if (distributed) d$seconds[["launch"]] else NA,
    grow = if (distributed) d$seconds[["grow"]] else NA,
    merge = if (distributed) d$seconds[["merge"]] else NA,
    chunk_seconds = if (distributed) paste(sprintf("%.2f", d$chunks$seconds), collapse = ",") else "",
    busy_max = if (distributed) max(tapply(d$chunks$seconds, rep(seq_len(nrow(d$workers)),
                                                                 chunkCounts(nrow(d$chunks), nrow(d$workers))), sum)) else NA,
    bytes_sent = if (distributed) paste(d$workers$bytes.sent, collapse = ",") else "",
    worker_peak_mb = if (distributed) paste(sprintf("%.0f", d$workers$peak.memory / 2^20), collapse = ",") else "",
    caller_peak_mb = peak, caller_base_mb = base, identical = same,
    error = model$prediction.error, load = paste(utils::head(strsplit(readLines("/proc/loadavg"), " ")[[1]], 3), collapse = " "),
    stringsAsFactors = FALSE
  )
  utils::write.table(line, details_file, sep = "\t", row.names = FALSE, quote = FALSE,
                     append = file.exists(details_file), col.names = !file.exists(details_file))
  if (distributed) {
    future::plan(future::sequential)
  }
}

# Chunks per worker as the package cuts them: contiguous groups, the first
# ones one longer.
chunkCounts <- function(num_chunks, num_workers) {
  rep(num_chunks %/% num_workers, num_workers) + (seq_len(num_workers) <= num_chunks %% num_workers)
}

numbers <- function(text) as.numeric(strsplit(text, ",", fixed = TRUE)[[1]])

reportMode <- function(args) {
  details <- utils::read.delim(args[1], stringsAsFactors = FALSE)
  trees <- as.numeric(args[2])
  one <- details[details$workers == 0, , drop = FALSE]
  spread <- details[details$workers > 0, , drop = FALSE]
  reference <- if (nrow(one) > 0) stats::median(one$seconds) else NA
  cat(sprintf("Distributed growth, %d trees (load at each run in the last column):\n", as.integer(trees)))
  cat("total diff: elapsed time against one process (also holds the workers' uneven growth and machine noise);\n",
      "dist share: the distributed overhead, sending + collecting + merge (with the whole-forest steps), as a share\n",
      "of one process's time; collect: the caller receiving the trees after the busiest worker finished.\n", sep = "")
  cat(sprintf("%-26s %9s %10s %10s %8s %8s %8s %8s %8s %16s %16s %9s %6s  %s\n", "", "total s", "total diff",
              "dist share", "launch", "grow", "collect", "merge", "chunk s", "MB sent/worker", "MB peak/worker",
              "MB caller", "same", "load"))
  for (i in seq_len(nrow(details))) {
    d <- details[i, ]
    overhead <- if (d$workers > 0 && !is.na(reference)) sprintf("%+.1f%%", 100 * (d$seconds / reference - 1)) else "-"
    collect <- if (d$workers > 0) max(0, d$grow - d$launch - d$busy_max) else NA
    share <- if (d$workers > 0 && !is.na(reference)) {
      sprintf("%.1f%%", 100 * (d$launch + collect + d$merge) / reference)
    } else {
      "-"
    }
    chunk <- if (d$workers > 0) sprintf("%.2f", mean(numbers(d$chunk_seconds))) else "-"
    sent <- if (d$workers > 0) paste(sprintf("%.1f", numbers(d$bytes_sent) / 2^20), collapse = "/") else "-"
    peak <- if (d$workers > 0) gsub(",", "/", d$worker_peak_mb) else "-"
    fmt <- function(x) if (is.na(x)) "-" else sprintf("%.2f", x)
    cat(sprintf("%-26s %9.2f %10s %10s %8s %8s %8s %8s %8s %16s %16s %9.0f %6s  %s\n", d$label, d$seconds, overhead,
                share, fmt(d$launch), fmt(d$grow), fmt(collect), fmt(d$merge), chunk, sent, peak, d$caller_peak_mb,
                if (is.na(d$identical)) "-" else if (d$identical) "yes" else "NO", d$load))
  }
  if (nrow(spread) == 0) {
    return(invisible())
  }
  # Projection: the chunks' compute per tree (one thread each), spread over
  # W workers, plus what does not shrink with W: the caller collecting the
  # trees and merging (grow phase beyond the busiest worker, merge and
  # whole-forest steps), and sending the data to each worker in turn.
  per_tree <- stats::median(vapply(seq_len(nrow(spread)), function(i) sum(numbers(spread$chunk_seconds[i])),
                                   numeric(1))) / trees
  launch_per_worker <- stats::median(spread$launch / spread$workers)
  collect <- stats::median(pmax(0, spread$grow - spread$launch - spread$busy_max))
  merge <- stats::median(spread$merge)
  cat(sprintf("\nMeasured: %.4f s per tree on one thread, %.2f s to send the data to a worker, %.2f s to collect the\n",
              per_tree, launch_per_worker, collect),
      sprintf("trees beyond the busiest worker, %.2f s to merge and run the whole-forest steps.\n", merge), sep = "")
  for (workers in c(8, 32)) {
    compute <- trees * per_tree / workers
    total <- workers * launch_per_worker + compute + collect + merge
    cat(sprintf("Projected on %2d workers x 1 thread: %.1f s (%.1f s growing, %.1f s sending, %.1f s collecting and merging)%s\n",
                workers, total, compute, workers * launch_per_worker, collect + merge,
                if (!is.na(reference)) sprintf(", %.1fx one process with 2 threads", reference / total) else ""))
  }
}

main <- function() {
  args <- commandArgs(trailingOnly = TRUE)
  switch(args[1], run = runMode(args[-1]), report = reportMode(args[-1]), stop("Unknown mode: ", args[1]))
}

main()
