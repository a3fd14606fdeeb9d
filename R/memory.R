# A request whose memory cannot fit is refused before the engine starts:
# otherwise the system ends the whole R session when memory runs out, or the
# engine fails deep inside. The estimates are lower bounds of what the
# engine and the returned forest need, so that nothing that fits is refused.

# Bytes per tree before its nodes: the engine's tree object and the R lists
# of the saved forest (measured: a few kilobytes).
TREE_BYTES <- 2000
# Bytes per node of a tree: the engine's node vectors and their R copies.
NODE_BYTES <- 60

# Memory this process can still use, in bytes: the smaller of the system's
# available memory and what the control group's limit leaves; NA where
# neither is known (not on Linux).
availableMemory <- function() {
  known <- c(memInfoAvailable(), cgroupMemoryLeft())
  known <- known[!is.na(known)]
  if (length(known) == 0) NA_real_ else min(known)
}

memInfoAvailable <- function() {
  lines <- readLinesOrNothing("/proc/meminfo")
  line <- grep("^MemAvailable:", lines, value = TRUE)
  if (length(line) == 0) {
    return(NA_real_)
  }
  as.numeric(gsub("[^0-9]", "", line[1])) * 1024
}

# The tightest limit minus usage over the process's control group and its
# parents, for cgroup v2 (memory.max) and v1 (memory.limit_in_bytes).
cgroupMemoryLeft <- function() {
  lines <- readLinesOrNothing("/proc/self/cgroup")
  left <- NA_real_
  for (line in lines) {
    parts <- strsplit(line, ":", fixed = TRUE)[[1]]
    if (length(parts) < 3) next
    if (parts[2] == "") {
      root <- "/sys/fs/cgroup"
      files <- c("memory.max", "memory.current")
    } else if ("memory" %in% strsplit(parts[2], ",", fixed = TRUE)[[1]]) {
      root <- "/sys/fs/cgroup/memory"
      files <- c("memory.limit_in_bytes", "memory.usage_in_bytes")
    } else {
      next
    }
    path <- paste(parts[-(1:2)], collapse = ":")
    repeat {
      dir <- file.path(root, sub("^/", "", path))
      limit <- suppressWarnings(as.numeric(readLinesOrNothing(file.path(dir, files[1]))[1]))
      usage <- suppressWarnings(as.numeric(readLinesOrNothing(file.path(dir, files[2]))[1]))
      # "max" and the huge values of v1 mean no limit.
      if (!is.na(limit) && !is.na(usage) && limit < 2^60) {
        left <- min(left, max(limit - usage, 0), na.rm = TRUE)
      }
      if (path %in% c("/", "")) break
      path <- dirname(path)
    }
  }
  left
}

readLinesOrNothing <- function(file) {
  if (!file.exists(file)) {
    return(character(0))
  }
  tryCatch(suppressWarnings(readLines(file)), error = function(e) character(0))
}

# Lower bounds of the parts of a training request, in bytes, named by what a
# user can change to ask for less.
# `sparse_entries`: the stored entries of sparse predictors, NULL for dense
# ones.
trainingMemory <- function(num_samples, num_predictors, num_trees, num_threads, draws_per_tree,
                           min_node_size, keep_inbag, extratrees_splits, num_classes, sparse_entries = NULL) {
  # Counts arrive as R integers (nrow(), length()), whose products overflow
  # to NA past 2^31 - 1: every size is a double.
  num_samples <- as.double(num_samples)
  num_predictors <- as.double(num_predictors)
  num_trees <- as.double(num_trees)
  num_threads <- as.double(num_threads)
  draws_per_tree <- as.double(draws_per_tree)
  extratrees_splits <- as.double(extratrees_splits)
  num_classes <- as.double(num_classes)
  # Nodes of a tree: at least one per min.node.size distinct samples drawn.
  distinct <- min(draws_per_tree, num_samples) * 0.5
  nodes <- max(1, distinct / max(1, min_node_size))
  per_class <- if (num_classes > 0) num_classes * 8 else 0
  c(
    "the trees (num.trees)" = num_trees * (TREE_BYTES + nodes * NODE_BYTES),
    "the in-bag counts kept (keep.inbag)" = if (keep_inbag) num_trees * num_samples * 16 else 0,
    # Each thread holds its tree's drawn samples, their in-bag counts and the
    # split statistics of the candidate split points.
    "the samples drawn per tree (sample.fraction, manual.inbag)" = num_threads * draws_per_tree * 16,
    "the split points per node (extratrees.num.splits)" =
      num_threads * extratrees_splits * (16 + per_class),
    # A sparse matrix is held as its entries (value, row and value index)
    # and a few numbers per column, whatever its number of cells.
    "the data" = if (is.null(sparse_entries)) {
      num_samples * num_predictors * 8
    } else {
      as.double(sparse_entries) * 16 + num_predictors * 40
    }
  )
}

# Lower bound of a prediction request: the engine's predictions, the R list
# it returns and the result built from it.
predictionMemory <- function(num_rows, num_trees, per_tree, num_classes) {
  num_rows <- as.double(num_rows)
  num_trees <- as.double(num_trees)
  num_classes <- as.double(num_classes)
  values <- num_rows * max(1, num_classes) * (if (per_tree) num_trees else 1)
  c("the predictions (newdata rows, type)" = values * 8 * 3)
}

# Stops when the parts need more than the memory left; `what` names the
# request ("Growing this forest").
checkMemory <- function(parts, what, available = availableMemory()) {
  needed <- sum(as.double(parts))
  if (is.na(available) || needed <= available) {
    return(invisible(needed))
  }
  largest <- names(parts)[which.max(parts)]
  stop(sprintf("%s needs at least %s of memory, mostly for %s, but only about %s is available. Ask for less.",
               what, formatBytes(needed), largest, formatBytes(available)), call. = FALSE)
}

formatBytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  power <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1000))))
  sprintf("%.3g %s", bytes / 1000^power, units[power + 1])
}
