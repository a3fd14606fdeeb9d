# Growing and predicting on the workers of the current future plan.
#
# The package only creates futures; where they run (other R sessions on this
# machine, other hosts, a scheduler's jobs) is the user's choice of plan().
# The work is cut into contiguous chunks (of trees, or of rows). One future
# per worker takes the data once and does its chunks in turn, so the data
# travels once to each worker however many chunks there are. A tree is
# seeded from its index in the whole forest, so a chunk grows exactly the
# trees one process would grow; the caller merges the chunks and runs the
# whole-forest steps (out-of-bag error, importance) once, on all trees.

# The distribution a request asks for: NULL for one process (the default),
# else the number of chunks and of futures. `num_units` counts what is cut
# into chunks (trees or rows), named by `units`.
distributionPlan <- function(distribute, num.chunks, num_units, units) {
  checkFlag(distribute, "distribute")
  if (!distribute) {
    if (!is.null(num.chunks)) {
      stop("num.chunks is for distribute = TRUE.", call. = FALSE)
    }
    return(NULL)
  }
  requireFuture()
  workers <- futureWorkers()
  if (is.null(num.chunks)) {
    num_chunks <- min(workers, num_units)
  } else {
    num_chunks <- checkCount(num.chunks, "num.chunks", min = 1)
    if (num_chunks > num_units) {
      stop(sprintf("num.chunks (%d) must not exceed the number of %s (%d): every chunk needs at least one.",
                   num_chunks, units, num_units), call. = FALSE)
    }
  }
  list(num_chunks = num_chunks, num_futures = min(workers, num_chunks))
}

requireFuture <- function() {
  if (!requireNamespace("future", quietly = TRUE)) {
    stop("distribute = TRUE needs the package future: install.packages(\"future\").", call. = FALSE)
  }
}

# Workers of the current plan: at least one; a plan without a bound (a
# scheduler's) gives as many futures as there are chunks.
futureWorkers <- function() {
  workers <- tryCatch(future::nbrOfWorkers(), error = function(e) {
    stop("The future plan cannot say how many workers it has: ", conditionMessage(e), call. = FALSE)
  })
  if (length(workers) != 1 || is.na(workers) || workers < 1) {
    stop(sprintf("The future plan has %s workers; distribute = TRUE needs at least one (see future::plan()).",
                 format(workers)), call. = FALSE)
  }
  workers
}

# Contiguous chunks of `num_units` items, the first ones one longer when they
# do not divide evenly (as the engine divides trees among its threads):
# `first` counted from 0 and `size`.
chunkRanges <- function(num_units, num_chunks) {
  size <- rep(num_units %/% num_chunks, num_chunks) + (seq_len(num_chunks) <= num_units %% num_chunks)
  data.frame(first = cumsum(c(0, size))[seq_len(num_chunks)], size = size)
}

# Runs `work(shared, part)` for every part on the plan's workers: the parts
# are cut into `num_futures` contiguous groups, one future per group, and
# each future receives `shared` once. `describe(k)` names part k in messages.
# Returns the values of the parts in order, with attribute "workers" (per
# future: host, process, bytes sent, peak memory) and "seconds" (per part).
#
# A part that fails on its worker ends the call with an error naming the
# part and the worker's message; a worker that dies, one naming its parts.
# On any way out before every part is back (an error, the user's interrupt,
# a time limit), the futures still running are stopped.
runOnWorkers <- function(work, shared, parts, num_futures, describe, verbose = FALSE) {
  groups <- split(seq_along(parts), rep(seq_len(num_futures), chunkRanges(length(parts), num_futures)$size))
  shared_bytes <- serializedSize(shared)
  futures <- vector("list", num_futures)
  bytes <- numeric(num_futures)
  settled <- logical(num_futures)
  on.exit(stopFutures(futures[!settled]))
  for (g in seq_len(num_futures)) {
    group <- groups[[g]]
    globals <- list(workOnParts = workOnParts, work = work, shared = shared, parts = parts[group], indices = group)
    bytes[g] <- shared_bytes + serializedSize(globals[c("work", "parts", "indices")])
    futures[[g]] <- future::future(quote(workOnParts(work, shared, parts, indices)), substitute = FALSE,
                                   globals = globals, packages = "quillmoor", seed = NULL,
                                   label = sprintf("quillmoor: %s", describeGroup(group, describe)))
  }

  values <- vector("list", num_futures)
  repeat {
    waiting <- which(!settled)
    if (length(waiting) == 0) {
      break
    }
    progressed <- FALSE
    for (g in waiting) {
      if (!futureResolved(futures[[g]], groups[[g]], describe)) {
        next
      }
      settled[g] <- TRUE
      progressed <- TRUE
      values[[g]] <- futureValue(futures[[g]], groups[[g]], describe)
      if (verbose) {
        message(sprintf("Done on %s: %s.", workerName(values[[g]]$worker), describeGroup(groups[[g]], describe)))
      }
    }
    if (!progressed) {
      Sys.sleep(0.02)
    }
  }
  checkWorkerVersions(values)

  result <- do.call(c, lapply(values, `[[`, "values"))
  attr(result, "seconds") <- unlist(lapply(values, `[[`, "seconds"))
  attr(result, "workers") <- data.frame(
    host = vapply(values, function(v) v$worker$host, character(1)),
    pid = vapply(values, function(v) v$worker$pid, numeric(1)),
    parts = vapply(groups, function(group) paste(range(group), collapse = "-"), character(1)),
    bytes.sent = bytes,
    peak.memory = vapply(values, function(v) v$worker$peak_memory, numeric(1)),
    stringsAsFactors = FALSE
  )
  result
}

serializedSize <- function(x) {
  length(serialize(x, NULL))
}

describeGroup <- function(group, describe) {
  paste(vapply(group, describe, character(1)), collapse = ", ")
}

# What a future does on its worker: `work` for each part in turn, each timed.
# A failing part ends the future with a condition naming it; an interrupt
# (the caller stopping the work) ends it with a value saying so, since a
# worker that takes an interrupt without returning a value leaves the caller
# waiting.
workOnParts <- function(work, shared, parts, indices) {
  tryCatch({
    values <- vector("list", length(parts))
    seconds <- numeric(length(parts))
    for (k in seq_along(parts)) {
      started <- proc.time()[["elapsed"]]
      values[k] <- list(tryCatch(work(shared, parts[[k]]), error = function(e) {
        stop(structure(class = c("quillmoor_part_failure", "error", "condition"),
                       list(message = conditionMessage(e), call = NULL, part = indices[k], worker = workerInfo())))
      }))
      seconds[k] <- proc.time()[["elapsed"]] - started
    }
    list(values = values, seconds = seconds, worker = workerInfo())
  }, interrupt = function(e) {
    structure(list(worker = workerInfo()), class = "quillmoor_parts_interrupted")
  })
}

workerInfo <- function() {
  list(host = Sys.info()[["nodename"]], pid = Sys.getpid(), version = as.character(utils::packageVersion("quillmoor")),
       peak_memory = peakMemory())
}

workerName <- function(worker) {
  sprintf("%s (process %d)", worker$host, as.integer(worker$pid))
}

# The process's peak resident memory in bytes (Linux), NA elsewhere.
peakMemory <- function() {
  line <- grep("^VmHWM:", readLinesOrNothing("/proc/self/status"), value = TRUE)
  if (length(line) == 0) NA_real_ else as.numeric(gsub("[^0-9]", "", line[1])) * 1024
}

# Threads on a worker: as asked, or the cores the worker may use (future
# gives a worker of several on one machine its share).
workerThreads <- function(num_threads) {
  if (num_threads != 0) num_threads else max(1, as.integer(future::availableCores()))
}

futureResolved <- function(future, group, describe) {
  tryCatch(future::resolved(future), error = function(e) workerFailure(group, describe, e))
}

futureValue <- function(future, group, describe) {
  value <- tryCatch(future::value(future), quillmoor_part_failure = function(e) {
    stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                   list(message = sprintf("%s failed on %s: %s", upperFirst(describe(e$part)), workerName(e$worker),
                                          conditionMessage(e)), call = NULL)))
  }, error = function(e) workerFailure(group, describe, e))
  if (inherits(value, "quillmoor_parts_interrupted")) {
    stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                   list(message = sprintf("The work on %s was interrupted on %s.", describeGroup(group, describe),
                                          workerName(value$worker)), call = NULL)))
  }
  value
}

workerFailure <- function(group, describe, e) {
  stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                 list(message = sprintf("The worker of %s failed: %s", describeGroup(group, describe),
                                        conditionMessage(e)), call = NULL)))
}

upperFirst <- function(text) {
  paste0(toupper(substr(text, 1, 1)), substring(text, 2))
}

# Every worker must run this version of the package: a tree is grown and its
# bootstrap drawn again by the same code, or the merged forest is not the
# one a single process grows.
checkWorkerVersions <- function(values) {
  mine <- as.character(utils::packageVersion("quillmoor"))
  for (value in values) {
    if (!identical(value$worker$version, mine)) {
      stop(sprintf("%s runs quillmoor %s, this session %s: install the same version on every worker.",
                   upperFirst(workerName(value$worker)), value$worker$version, mine), call. = FALSE)
    }
  }
}

# Stops the futures still running: their workers on this machine are
# interrupted (the engine notices within about a second) and their futures
# collected, so that the plan's workers are free again. Workers on other
# hosts cannot be reached while they work: they finish their chunks, whose
# results are dropped when the plan next uses them.
stopFutures <- function(futures) {
  futures <- Filter(Negate(is.null), futures)
  running <- Filter(function(f) !isTRUE(tryCatch(future::resolved(f), error = function(e) TRUE)), futures)
  if (length(running) == 0) {
    return(invisible())
  }
  suspendInterrupts({
    for (f in running) {
      pid <- localWorkerProcess(f)
      if (!is.na(pid)) {
        tools::pskill(pid, tools::SIGINT)
      }
    }
    deadline <- proc.time()[["elapsed"]] + 30
    for (f in running) {
      if (is.na(localWorkerProcess(f))) {
        next
      }
      while (!isTRUE(tryCatch(future::resolved(f), error = function(e) TRUE)) &&
             proc.time()[["elapsed"]] < deadline) {
        Sys.sleep(0.05)
      }
      tryCatch(future::value(f, stdout = FALSE, signal = FALSE), error = function(e) NULL)
    }
  })
  invisible()
}

# The process of the cluster worker running a future when that worker runs
# on this machine; NA otherwise (another host, or a plan without such
# workers).
localWorkerProcess <- function(future) {
  tryCatch({
    node <- future$workers[[future$node]]
    pid <- node$session_info$process$pid
    local <- isTRUE(attr(node$host, "localhost")) || node$host %in% c("localhost", "127.0.0.1", Sys.info()[["nodename"]])
    if (is.integer(pid) && length(pid) == 1 && local) pid else NA_integer_
  }, error = function(e) NA_integer_)
}

# --- Growing -----------------------------------------------------------------

# The result list of a training request grown in chunks on the plan's
# workers: the engine's entries with the merged forest, whose trees and
# whole-forest values are those of one process.
growDistributed <- function(settings, notes, plan, verbose) {
  num_trees <- settings$num_trees
  ranges <- chunkRanges(num_trees, plan$num_chunks)
  chunk_settings <- settings
  chunk_settings$compute_oob_error <- FALSE
  chunk_settings$write_forest <- TRUE
  chunk_settings$verbose <- FALSE
  describe <- function(k) {
    sprintf("chunk %d of %d (trees %d to %d)", k, nrow(ranges), ranges$first[k] + 1, ranges$first[k] + ranges$size[k])
  }
  parts <- lapply(seq_len(nrow(ranges)), function(k) ranges[k, ])
  started <- proc.time()[["elapsed"]]
  chunks <- runOnWorkers(growChunk, chunk_settings, parts, plan$num_futures, describe, verbose)
  grown <- proc.time()[["elapsed"]]

  forest <- mergeForests(lapply(chunks, `[[`, "forest"))
  states <- mergeTreeStates(lapply(chunks, `[[`, "tree.states"))
  accumulators <- do.call(c, lapply(chunks, `[[`, "importance.accumulators"))
  steps_settings <- settings
  steps_settings$loaded_forest <- forest
  steps <- runEngine(steps_settings, notes,
                     request = function() engineStepsCall(steps_settings, states, accumulators))
  if (!is.null(steps$is.in.best)) {
    forest$is.in.best <- steps$is.in.best
  }
  result <- steps[setdiff(names(steps), "is.in.best")]
  result$forest <- forest
  result$distribution <- list(
    chunks = data.frame(chunk = seq_len(nrow(ranges)), first.tree = ranges$first + 1,
                        last.tree = ranges$first + ranges$size, seconds = attr(chunks, "seconds")),
    workers = attr(chunks, "workers"),
    seconds = c(grow = grown - started, merge = proc.time()[["elapsed"]] - grown)
  )
  result
}

# One chunk on its worker: the engine grows the chunk's trees with their
# indices in the whole forest.
growChunk <- function(settings, chunk) {
  settings$num_threads <- workerThreads(settings$num_threads)
  runEngine(settings, request = function() engineChunkCall(settings, chunk$first, chunk$size))
}

# The per-tree elements of saved forests joined in order; the rest as in the
# first. Trees are numbered by their position, so forests joined in the
# order they were cut give the trees their places of the whole forest.
mergeForests <- function(forests) {
  merged <- forests[[1]]
  for (name in PER_TREE_ELEMENTS) {
    if (!is.null(merged[[name]])) {
      merged[[name]] <- do.call(c, lapply(forests, `[[`, name))
    }
  }
  merged$num.trees <- sum(vapply(forests, function(forest) length(forest$split.varIDs), numeric(1)))
  merged
}

PER_TREE_ELEMENTS <- c("child.nodeIDs", "split.varIDs", "split.values", "terminal.class.counts", "is.in.best",
                       "nodeID.in.root", "inbag.counts")

mergeTreeStates <- function(states) {
  merged <- lapply(names(states[[1]]), function(name) do.call(c, lapply(states, `[[`, name)))
  stats::setNames(merged, names(states[[1]]))
}

# --- Predicting --------------------------------------------------------------

# Predictions for the rows of `predictors` (after the rule for missing
# values) and their genotypes, cut into chunks of rows predicted on the
# plan's workers; each worker receives the model once.
predictDistributed <- function(model, predictors, snp_rows, type, seed, num_threads, plan) {
  ranges <- chunkRanges(NROW(predictors), plan$num_chunks)
  parts <- lapply(seq_len(nrow(ranges)), function(k) {
    rows <- ranges$first[k] + seq_len(ranges$size[k])
    list(x = if (is.data.frame(predictors)) predictors[rows, , drop = FALSE] else predictors[rows, , drop = FALSE],
         snp = if (is.null(snp_rows)) NULL else snp_rows[rows, , drop = FALSE])
  })
  describe <- function(k) {
    sprintf("chunk %d of %d (rows %d to %d)", k, nrow(ranges), ranges$first[k] + 1, ranges$first[k] + ranges$size[k])
  }
  shared <- list(model = model, type = type, seed = seed, num_threads = num_threads)
  bindRows(runOnWorkers(predictChunk, shared, parts, plan$num_futures, describe))
}

predictChunk <- function(shared, part) {
  new_data <- engineRows(shared$model, part$x, part$snp, integer(0))
  predictEngineRows(shared$model, new_data, shared$type, shared$seed, workerThreads(shared$num_threads),
                    verbose = FALSE)
}

# Predictions of consecutive chunks of rows joined: vectors and factors end
# to end, matrices and arrays along their rows.
bindRows <- function(parts) {
  first <- parts[[1]]
  if (is.factor(first)) {
    return(factor(unlist(lapply(parts, as.character), use.names = FALSE), levels = levels(first)))
  }
  dims <- dim(first)
  if (is.null(dims)) {
    return(unlist(parts, use.names = FALSE))
  }
  if (length(dims) == 2) {
    return(do.call(rbind, parts))
  }
  num_rows <- vapply(parts, function(part) dim(part)[1], numeric(1))
  result <- array(vector(typeof(first), sum(num_rows) * prod(dims[-1])), c(sum(num_rows), dims[-1]),
                  dimnames(first))
  offset <- 0
  for (k in seq_along(parts)) {
    result[offset + seq_len(num_rows[k]), , ] <- parts[[k]]
    offset <- offset + num_rows[k]
  }
  result
}
