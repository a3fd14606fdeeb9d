#' Growing on a cluster
#'
#' @description
#' [quillmoor()] and [predict.quillmoor()] can spread their work over the
#' workers of a [future::plan()]: other R sessions on this machine
#' (`multisession`), R sessions on other hosts (`cluster`), or the jobs of
#' a scheduler such as Slurm or SGE (the plans of the future.batchtools
#' package). The package creates futures only; the plan, chosen by the
#' user, decides where they run. Without `distribute = TRUE` nothing runs
#' outside the calling session.
#'
#' With `distribute = TRUE`, [quillmoor()] cuts the trees into contiguous
#' chunks (`num.chunks`, default one per worker). Each worker receives the
#' data once and grows its chunks in turn, with its own threads
#' (`num.threads`, default the cores future gives the worker); each tree
#' is seeded from its place in the whole forest; it also finds where its
#' trees' out-of-bag samples end, while it holds the trees. The chunks come
#' back to the calling session, which merges them and computes the out-of-bag
#' error and the variable importance once, on all trees: the out-of-bag error
#' by adding the chunks' terminal values, with the cores of the calling
#' session (`future::availableCores()`, at least `num.threads`), the Merrow
#' importance with `num.threads` threads, since it sums per thread (it draws
#' every tree's bootstrap again). No worker holds more than its own chunks.
#'
#' The result does not depend on the plan, the number of workers or the
#' chunks: with the same `seed`, the forest (every tree's nodes, in-bag
#' counts and split scores), its predictions, its out-of-bag error and its
#' Merrow importance are identical to those grown in one session with the
#' same `num.threads`; the impurity importance sums its parts in another
#' grouping and agrees to about 1e-15 relative.
#'
#' `predict(rf, newdata, distribute = TRUE)` cuts the rows into chunks, one
#' per worker by default; each worker receives the forest once. The
#' predictions are identical to those of one session.
#'
#' Forests grown in separate calls (different seeds, different sessions)
#' are merged with [combineForests()].
#'
#' @section Data as a file:
#' Data larger than future's limit on a future's objects, or that should not
#' be copied to every worker (a scheduler's plan writes one copy per job),
#' can be given as the path of a file on storage that the workers share,
#' written by `saveRDS(data, path, compress = FALSE)`:
#' `quillmoor(y ~ ., data = "/shared/big.rds", distribute = TRUE)`. Each
#' worker reads and codes the file itself; the calling session reads it too,
#' to check the data. A worker whose file differs from the caller's (changed
#' during the call) is refused. R's own serialization without compression
#' was the fastest to read of the formats measured (data.table's fread took
#' 2.3 to 2.7 times as long for 1 and 10 million rows of 10 columns) and
#' keeps numbers and factor levels exactly, which data.table's text files
#' do not.
#'
#' @section Forests kept where they grew:
#' With `forest.dir`, a folder on storage that the workers and the caller
#' share, each chunk saves its trees in a file there and sends back only what
#' the whole forest's out-of-bag error and importance need (per tree, the
#' values of the terminal nodes its out-of-bag samples reached, and its root
#' splits under the Merrow importance): the calling session never holds the
#' trees. The model lists the chunks'
#' files with their checksums. `predict()` sends the rows to one future per
#' chunk, which loads its file, predicts with each of its trees and sends
#' the trees' values back, added here in tree order: the predictions are
#' those of the gathered forest. [collectForest()] gathers the trees into an
#' ordinary model. A file that is missing, or changed since growth, is
#' refused. The Merrow importance chooses its best splits across all trees
#' from what the chunks send of each: its root splits with their scores and
#' the terminal nodes its out-of-bag samples reached; the best splits are
#' listed in the model and flagged in the trees by [collectForest()]. The
#' files stay until the user removes them.
#'
#' @section What each worker needs:
#' * quillmoor installed, in the same version as the calling session (a
#'   worker with another version is refused: the merged forest would not be
#'   the one a single session grows), and the future package;
#' * memory for the data (sent once to each worker), for the trees of its
#'   chunks while they are grown and copied back, and the threads it is
#'   given. The calling session holds the whole forest, unless it is kept
#'   in `forest.dir`.
#'
#' future refuses to send more than 500 MiB to a worker unless the option
#' `future.globals.maxSize` allows more; for large data raise it, e.g.
#' `options(future.globals.maxSize = 4 * 1024^3)`.
#'
#' A scheduler's plan runs every future as a job in a fresh R session, so
#' each job receives the data; choose `num.chunks` as the number of jobs.
#' For Slurm the package ships a job template,
#' `system.file("templates", "slurm.tmpl", package = "quillmoor")`, whose
#' resources are `ncpus` (CPUs per job), `memory` (megabytes, or a text such
#' as `"16G"`), `walltime` (seconds), `partition`, `account` and `r.libs`
#' (the jobs' R libraries, by default the calling session's
#' [.libPaths()]). The jobs need the R library on storage the nodes see;
#' batchtools' registry folder (`.future/` in the working directory), which
#' receives a copy of the data per job, on storage the nodes share; and the
#' environment variable `USER` set, since batchtools asks the scheduler for
#' the jobs of `$USER` (without it every job "expires").
#'
#' @section Faults:
#' A chunk that fails on its worker ends the call with an error naming the
#' chunk (its trees or rows), the worker and the worker's message; a worker
#' that dies, with one naming its chunks. Nothing partial is returned. When
#' the call ends early (an error, the user's interrupt, a time limit), the
#' workers on this machine stop: a chunk of trees being grown within about
#' a second, a chunk of rows being predicted at its end, and no further
#' chunk is begun; the results are discarded. Workers on other hosts cannot
#' be reached while they work: they finish their current chunks first. A
#' scheduler's jobs are cancelled, queued ones too, and their registries
#' removed; a job cancelled by the scheduler (`scancel`) ends the call with
#' an error naming its chunks, and the call's other jobs are cancelled. A
#' multisession or cluster worker that died stays dead in its plan: the
#' error says so, the next distributed call on that plan as well, and the
#' plan must be set again (e.g. `plan(multisession, workers = 2)`); the dead
#' worker's temporary folder is removed. A plan without workers and more
#' chunks than trees (or rows) are refused.
#'
#' A time limit of [setTimeLimit()] in the calling session ends the call
#' while it waits for the workers with R's own error ("reached elapsed time
#' limit") within a round of asking them about their work (under Slurm, a
#' fraction of a second per job), and stops the work as an interrupt does:
#' a scheduler's jobs are cancelled, queued ones too. The scheduler's
#' walltime (the template's `walltime` resource) limits each job by itself.
#'
#' @examples
#' \dontrun{
#' library(future)
#'
#' # Two hosts reachable by ssh, quillmoor installed on both
#' plan(cluster, workers = c("node1", "node2"))
#' rf <- quillmoor(y ~ ., data = big, num.trees = 2000, distribute = TRUE,
#'                 num.chunks = 8, num.threads = 16, seed = 1)
#' pred <- predict(rf, newdata = new_rows, distribute = TRUE)
#'
#' # Slurm through future.batchtools: each chunk a job of 16 cores
#' library(future.batchtools)
#' plan(batchtools_slurm,
#'      template = system.file("templates", "slurm.tmpl", package = "quillmoor"),
#'      resources = list(ncpus = 16, memory = "16G", walltime = 3600))
#' rf <- quillmoor(y ~ ., data = big, num.trees = 2000, distribute = TRUE,
#'                 num.chunks = 10, num.threads = 16, seed = 1)
#' }
#'
#' # On this machine: two R sessions, the same forest as one session
#' if (requireNamespace("future", quietly = TRUE)) {
#'   oplan <- future::plan(future::multisession, workers = 2)
#'   rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 50, distribute = TRUE,
#'                   num.threads = 1, seed = 1)
#'   one <- quillmoor(mpg ~ ., data = mtcars, num.trees = 50, num.threads = 1,
#'                    seed = 1)
#'   identical(rf$forest, one$forest)
#'   future::plan(oplan)
#' }
#' @name distributed
#' @aliases growing-on-a-cluster
NULL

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
  checkWorkerCount(tryCatch(future::nbrOfWorkers(), error = function(e) {
    stop("The future plan cannot say how many workers it has: ", conditionMessage(e), call. = FALSE)
  }))
}

checkWorkerCount <- function(workers) {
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

# Runs `work(shared, part, stop_file)` for every part on the plan's workers
# (the work may stop once the file `stop_file` exists): the parts
# are cut into `num_futures` contiguous groups, one future per group, and
# each future receives `shared` once. `describe(k)` names part k in messages;
# `packages` are loaded on the workers first.
# Returns the values of the parts in order, with attribute "workers" (per
# future: host, process, bytes sent, peak memory), "seconds" (per part) and
# "launch.seconds" (to create the futures, which sends them their data).
#
# A part that fails on its worker ends the call with an error naming the
# part and the worker's message; a worker that dies, one naming its parts.
# On any way out before every part is back (an error, the user's interrupt,
# a time limit), the futures still running are stopped.
runOnWorkers <- function(work, shared, parts, num_futures, describe, verbose = FALSE, packages = "quillmoor",
                         version = packageVersionText()) {
  groups <- split(seq_along(parts), rep(seq_len(num_futures), chunkRanges(length(parts), num_futures)$size))
  shared_bytes <- serializedSize(shared)
  futures <- vector("list", num_futures)
  bytes <- numeric(num_futures)
  settled <- logical(num_futures)
  stop_file <- tempfile("quillmoor-stop-")
  # Workers on this machine note their process and temporary folder here,
  # so that the folders of those that die can be removed.
  run_dir <- tempfile("quillmoor-run-")
  dir.create(run_dir)
  on.exit({
    stopFutures(futures[!settled], stop_file)
    removeRegistries(futures)
    removeDeadWorkerFolders(run_dir)
  })
  started <- proc.time()[["elapsed"]]
  for (g in seq_len(num_futures)) {
    group <- groups[[g]]
    globals <- list(workOnParts = workOnParts, work = work, shared = shared, parts = parts[group], indices = group,
                    stop_file = stop_file, run_dir = run_dir, version = version)
    bytes[g] <- shared_bytes + serializedSize(globals[c("work", "parts", "indices", "stop_file", "run_dir",
                                                        "version")])
    # A future is recorded before it is launched (a scheduler's job
    # submitted), so that an interrupt while it is launched finds it among
    # those to stop.
    futures[[g]] <- lazyFuture(quote(workOnParts(work, shared, parts, indices, stop_file, run_dir, version)),
                               globals, packages, jobLabel(group, describe), last = g == num_futures)
    launchFuture(futures[[g]], group, describe)
    checkInterrupts()
  }

  launched <- proc.time()[["elapsed"]]
  values <- vector("list", num_futures)
  expired_since <- rep(NA_real_, num_futures)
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
      if (isSchedulerJob(futures[[g]])) {
        expired_since[g] <- expiredSince(futures[[g]], expired_since[g])
        if (!is.na(expired_since[g]) && proc.time()[["elapsed"]] - expired_since[g] < expiryGrace) {
          next
        }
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
    checkInterrupts()
  }

  result <- do.call(c, lapply(values, `[[`, "values"))
  attr(result, "seconds") <- unlist(lapply(values, `[[`, "seconds"))
  attr(result, "launch.seconds") <- launched - started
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

# The bytes a future sends, taken as the size of its objects in memory:
# serialising the data only to count its bytes would hold a second copy of
# it in this session for a moment, which data near the memory's size cannot
# afford.
serializedSize <- function(x) {
  as.numeric(utils::object.size(x))
}

describeGroup <- function(group, describe) {
  paste(vapply(group, describe, character(1)), collapse = ", ")
}

# A future's label, which a scheduler's plan makes the job's name: without
# spaces, since sbatch reads a "#SBATCH --job-name=" line only up to its
# first space and refuses the rest ("chunk 1 of 4 (trees 1 to 6)" becomes
# "quillmoor_chunk_1_of_4_trees_1_to_6"); a group of many parts is named by
# its first and last.
jobLabel <- function(group, describe) {
  parts <- if (length(group) > 2) c(describe(group[1]), "to", describe(group[length(group)])) else
    vapply(group, describe, character(1))
  paste0("quillmoor_", gsub("^_+|_+$", "", gsub("[^A-Za-z0-9]+", "_", paste(parts, collapse = " "))))
}

# What a future does on its worker: `work` for each part in turn, each timed,
# until the caller asks it to stop by creating `stop_file`. A failing part
# ends the future with a condition naming it; a stop (or an interrupt of the
# worker) ends it with a value saying so, since a worker that takes an
# interrupt without returning a value leaves the caller waiting. A worker
# whose package is not of the caller's `version` does nothing and says so.
workOnParts <- function(work, shared, parts, indices, stop_file, run_dir = NULL, version = NULL) {
  stopped <- function(e = NULL) structure(list(worker = workerInfo()), class = "quillmoor_parts_interrupted")
  noteWorker(run_dir)
  if (!is.null(version) && !identical(packageVersionText(), version)) {
    return(structure(list(worker = workerInfo(), expected = version), class = "quillmoor_other_version"))
  }
  tryCatch({
    values <- vector("list", length(parts))
    seconds <- numeric(length(parts))
    # Data given as a file is read here, once for all the parts.
    shared <- tryCatch(withDataFromFile(shared), error = function(e) {
      stop(structure(class = c("quillmoor_part_failure", "error", "condition"),
                     list(message = conditionMessage(e), call = NULL, part = indices[1], worker = workerInfo())))
    })
    for (k in seq_along(parts)) {
      if (file.exists(stop_file)) {
        return(stopped())
      }
      started <- proc.time()[["elapsed"]]
      values[k] <- list(tryCatch(work(shared, parts[[k]], stop_file), error = function(e) {
        stop(structure(class = c("quillmoor_part_failure", "error", "condition"),
                       list(message = conditionMessage(e), call = NULL, part = indices[k], worker = workerInfo())))
      }))
      seconds[k] <- proc.time()[["elapsed"]] - started
    }
    list(values = values, seconds = seconds, worker = workerInfo())
  }, interrupt = stopped)
}

# A worker that sees the caller's folder `run_dir` (it runs on the caller's
# machine) leaves its host, process and temporary folder there.
noteWorker <- function(run_dir) {
  if (!is.null(run_dir) && dir.exists(run_dir)) {
    try(writeLines(c(Sys.info()[["nodename"]], Sys.getpid(), tempdir()),
                   file.path(run_dir, paste0("worker-", Sys.getpid()))), silent = TRUE)
  }
}

# Removes the temporary folders of the workers noted in `run_dir` whose
# process has ended without R removing its folder (killed, or out of
# memory), then `run_dir` itself. A folder is removed only when its process
# ran on this host and is known to be gone.
removeDeadWorkerFolders <- function(run_dir) {
  host <- Sys.info()[["nodename"]]
  for (note in list.files(run_dir, pattern = "^worker-", full.names = TRUE)) {
    worker <- tryCatch(readLines(note, warn = FALSE), error = function(e) character(0))
    if (length(worker) == 3 && identical(worker[1], host) && grepl("^Rtmp", basename(worker[3])) &&
        processGone(as.integer(worker[2])) && dir.exists(worker[3])) {
      unlink(worker[3], recursive = TRUE)
    }
  }
  unlink(run_dir, recursive = TRUE)
}

# Whether the process `pid` of this machine has ended (or is a zombie, which
# no longer runs); FALSE where this cannot be told.
processGone <- function(pid) {
  if (is.na(pid) || !dir.exists("/proc/self")) {
    return(FALSE)
  }
  stat <- tryCatch(readLines(file.path("/proc", pid, "stat"), warn = FALSE), error = function(e) NULL,
                   warning = function(w) NULL)
  if (length(stat) == 0) {
    return(TRUE)
  }
  # The state follows the command name in parentheses, which may hold spaces.
  identical(substr(sub("^.*\\) ", "", stat[1]), 1, 1), "Z")
}

workerInfo <- function() {
  list(host = Sys.info()[["nodename"]], pid = Sys.getpid(), version = packageVersionText(),
       peak_memory = peakMemory())
}

packageVersionText <- function() {
  as.character(utils::packageVersion("quillmoor"))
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

# Launches a future with interrupts (and time limits) held back: an
# interrupt in the middle of sending a cluster worker its future would leave
# the rest in the worker's connection, and batchtools catches every error
# while it writes and submits a job, so that a time limit reached there would
# be lost (R lifts a limit once it is reached). R acts on them at the check
# that follows each launch. An interrupt while the launch waits (for a free
# worker, or the scheduler) still acts at once, as R's sleeps take it.
launchFuture <- function(future, group, describe) {
  suspendInterrupts(tryCatch(future::run(future), error = function(e) launchFailure(group, describe, e)))
}

# A point where the user's interrupt or a time limit of setTimeLimit() ends
# the call. R looks at its time limits on one in six of its checks for
# interrupts (and at most every 50 ms), and makes those checks every so many
# evaluations; while a scheduler's jobs are polled (interrupts held back,
# much code run) the few evaluations in between rarely come to a check, so
# a limit could pass unnoticed until every job had ended. Each Sys.sleep()
# checks once: six of them make R look at its clock.
checkInterrupts <- function() {
  for (i in 1:6) {
    Sys.sleep(0)
  }
}

# Asking whether a future is done reads its value once it has arrived; an
# interrupt in the middle of reading would leave the rest in the worker's
# connection, to be taken for the answer to its next future. Interrupts
# (and time limits) wait until the value is read.
futureResolved <- function(future, group, describe) {
  suspendInterrupts(tryCatch(future::resolved(future), error = function(e) workerFailure(group, describe, e, future)))
}

futureValue <- function(future, group, describe) {
  # One handler: an error raised in a handler of tryCatch() reaches the
  # handlers listed after it.
  value <- tryCatch(suspendInterrupts(future::value(future)), error = function(e) {
    if (!inherits(e, "quillmoor_part_failure")) {
      workerFailure(group, describe, e, future)
    }
    stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                   list(message = sprintf("%s failed on %s: %s", upperFirst(describe(e$part)), workerName(e$worker),
                                          conditionMessage(e)), call = NULL)))
  })
  if (inherits(value, "quillmoor_other_version")) {
    checkWorkerVersions(list(value), value$expected)
  }
  if (inherits(value, "quillmoor_parts_interrupted")) {
    stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                   list(message = sprintf("The work on %s was interrupted on %s.", describeGroup(group, describe),
                                          workerName(value$worker)), call = NULL)))
  }
  value
}

workerFailure <- function(group, describe, e, future = NULL) {
  stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                 list(message = sprintf("The worker of %s failed%s: %s", describeGroup(group, describe),
                                        restartAdvice(future), conditionMessage(e)), call = NULL)))
}

# A future that cannot even be created: its plan's worker is gone (a worker
# of a cluster that died serves no further future).
launchFailure <- function(group, describe, e) {
  stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                 list(message = sprintf(paste0("The work on %s could not be sent to a worker of the future plan, ",
                                               "whose workers must be started again (%s): %s"),
                                        describeGroup(group, describe), planCall(), conditionMessage(e)),
                      call = NULL)))
}

# The advice after a worker of a cluster (multisession, cluster) failed: its
# plan keeps the dead worker and fails every later future, until the plan is
# set again. A scheduler's job, a fresh process each time, needs nothing.
restartAdvice <- function(future) {
  if (!inherits(future, "ClusterFuture")) {
    return("")
  }
  sprintf("; the future plan's workers must be started again (%s)", planCall())
}

# The call that set the current plan, to start its workers again.
planCall <- function() {
  call <- tryCatch(attr(future::plan("next"), "call"), error = function(e) NULL)
  if (is.call(call)) paste(deparse(call, width.cutoff = 500), collapse = " ") else "plan(...)"
}

upperFirst <- function(text) {
  paste0(toupper(substr(text, 1, 1)), substring(text, 2))
}

# Every worker must run this version of the package: a tree is grown and its
# bootstrap drawn again by the same code, or the merged forest is not the
# one a single process grows. Workers check before any work; the host is
# named as the worker reports it.
checkWorkerVersions <- function(values, mine = packageVersionText()) {
  for (value in values) {
    if (!identical(value$worker$version, mine)) {
      stop(structure(class = c("quillmoor_distributed_error", "quillmoor_error", "error", "condition"),
                     list(message = sprintf(paste0("The worker %s runs quillmoor %s, this session %s: install the ",
                                                   "same version on every worker."),
                                            workerName(value$worker), value$worker$version, mine), call = NULL)))
    }
  }
}

# Stops the futures still running. Their workers on this machine see the
# file `stop_file` appear: a chunk being grown stops within about a second
# (the engine reads the file as a user interrupt), and no further chunk is
# begun; their futures are collected, so that the plan's workers are free
# again. Workers on other hosts cannot see the file: they finish their
# chunks, whose results are dropped when the plan next uses them.
#
# A scheduler's jobs (future.batchtools) are cancelled instead, queued ones
# too, so that none starts after the call has ended; their registries (the
# jobs' data and results) are removed.
stopFutures <- function(futures, stop_file) {
  # A future never launched has nothing to stop (and asking whether it is
  # resolved would launch it).
  futures <- Filter(function(f) !is.null(f) && !identical(f$state, "created"), futures)
  jobs <- Filter(isSchedulerJob, futures)
  if (length(jobs) > 0) {
    suspendInterrupts(cancelJobs(jobs))
  }
  running <- Filter(function(f) !isSchedulerJob(f) && !futureDone(f), futures)
  if (length(running) == 0) {
    return(invisible())
  }
  suspendInterrupts({
    file.create(stop_file)
    deadline <- proc.time()[["elapsed"]] + 60
    for (f in Filter(onThisMachine, running)) {
      while (!futureDone(f) && proc.time()[["elapsed"]] < deadline) {
        Sys.sleep(0.05)
      }
      if (futureDone(f)) {
        tryCatch(future::value(f, stdout = FALSE, signal = FALSE), error = function(e) NULL)
      }
    }
    unlink(stop_file)
  })
  invisible()
}

# The registries of a scheduler's jobs once they are collected: those of
# jobs that failed too, which future.batchtools keeps outside an
# interactive session (their error is in the call's message).
removeRegistries <- function(futures) {
  for (f in Filter(isSchedulerJob, Filter(Negate(is.null), futures))) {
    unlink(f$config$reg$file.dir, recursive = TRUE)
  }
}

# A future of the current plan, created but not launched. batchtools
# waits after each submission for the scheduler to list the job
# (`scheduler.latency`, a second for Slurm), so that a job just submitted
# is not taken for one that has gone; jobs submitted one after another need
# that wait only once, after the `last`: the others are created without it,
# and all are submitted together.
lazyFuture <- function(expr, globals, packages, label, last) {
  backend <- future::plan("next")
  if (!last && inherits(backend, "batchtools_template")) {
    return(backend(expr, substitute = FALSE, globals = globals, packages = packages, seed = NULL, label = label,
                   lazy = TRUE, scheduler.latency = 0))
  }
  future::future(expr, substitute = FALSE, globals = globals, packages = packages, seed = NULL, label = label,
                 lazy = TRUE)
}

# batchtools lists a scheduler's running and queued jobs with two calls: a
# job that starts between them is in neither list and is reported
# "expired" while it runs (the call failed with a job that ended well). A
# job reported expired is believed only once it has stayed so for
# `expiryGrace` seconds of polling; a job cancelled with scancel or killed
# by the scheduler still ends the call, that much later.
expiryGrace <- 10

# When the job of `future` was first seen expired (`since`, or now), or NA
# while it is not.
expiredSince <- function(future, since) {
  status <- tryCatch(suppressMessages(batchtools::getStatus(ids = future$config$jobid, reg = future$config$reg)),
                     error = function(e) NULL)
  if (is.null(status) || !isTRUE(status$expired == 1)) {
    return(NA_real_)
  }
  if (is.na(since)) proc.time()[["elapsed"]] else since
}

isSchedulerJob <- function(future) {
  inherits(future, "BatchtoolsFuture") && !is.null(future$config$reg)
}

# Cancels the scheduler jobs of `futures` that have not ended (scancel for
# Slurm), queued ones too, waits up to a minute for the scheduler to stop
# listing them, collects the jobs that ended by themselves so that
# future.batchtools forgets them, and removes the registries. A cancelled
# job is not collected: batchtools would wait for its log (65 s under Slurm),
# which a job cancelled in the queue never writes. A job still listed after
# that minute is left cancelled, its registry removed all the same.
#
# Every job without a result is cancelled by its scheduler id, whatever
# batchtools' status says: batchtools lists running and queued jobs with
# two queries, so a queued job that starts between them (as the first jobs
# are cancelled and free the nodes) is for a moment in neither and taken
# for one that has gone; skipping it would leave it to run to its end.
cancelJobs <- function(futures) {
  cancelled <- character(0)
  for (f in futures) {
    batch_id <- unfinishedBatchId(f)
    if (!is.na(batch_id)) {
      tryCatch(suppressMessages(f$config$reg$cluster.functions$killJob(f$config$reg, batch_id)),
               error = function(e) NULL, warning = function(w) NULL)
      cancelled <- c(cancelled, batch_id)
    }
  }
  deadline <- proc.time()[["elapsed"]] + 60
  listed <- cancelled
  while (length(listed) > 0 && proc.time()[["elapsed"]] < deadline) {
    Sys.sleep(0.2)
    listed <- intersect(listed, scheduledJobs(futures[[1]]$config$reg))
  }
  for (f in futures) {
    if (!(unfinishedBatchId(f) %in% cancelled) && futureDone(f)) {
      tryCatch(future::value(f, stdout = FALSE, signal = FALSE), error = function(e) NULL,
               warning = function(w) NULL)
    }
    unlink(f$config$reg$file.dir, recursive = TRUE)
  }
}

# The scheduler's id of a future's job that has been submitted and has not
# ended with a result; NA otherwise.
unfinishedBatchId <- function(future) {
  status <- tryCatch(suppressMessages(batchtools::getJobStatus(future$config$jobid, reg = future$config$reg)),
                     error = function(e) NULL)
  if (is.null(status) || nrow(status) != 1 || !is.na(status$done)) NA_character_ else status$batch.id
}

# The ids of the jobs that the scheduler lists as queued or running (for the
# user of `reg`); none where it cannot be asked.
scheduledJobs <- function(reg) {
  functions <- reg$cluster.functions
  tryCatch(suppressMessages(c(if (!is.null(functions$listJobsRunning)) functions$listJobsRunning(reg),
                              if (!is.null(functions$listJobsQueued)) functions$listJobsQueued(reg))),
           error = function(e) character(0))
}

futureDone <- function(future) {
  isTRUE(tryCatch(future::resolved(future), error = function(e) TRUE))
}

# Whether a future runs in a process of this machine, which sees its files:
# a forked process, or a cluster worker on this host.
onThisMachine <- function(future) {
  if (inherits(future, "MulticoreFuture")) {
    return(TRUE)
  }
  tryCatch({
    host <- future$workers[[future$node]]$host
    isTRUE(attr(host, "localhost")) || host %in% c("localhost", "127.0.0.1", Sys.info()[["nodename"]])
  }, error = function(e) FALSE)
}

# --- Growing -----------------------------------------------------------------

# The result list of a training request grown in chunks on the plan's
# workers: the engine's entries with the merged forest, whose trees and
# whole-forest values are those of one process.
growDistributed <- function(settings, notes, plan, verbose, data_file = NULL, forest_dir = NULL) {
  num_trees <- settings$num_trees
  ranges <- chunkRanges(num_trees, plan$num_chunks)
  # A chunk asked for the out-of-bag error walks its trees' out-of-bag
  # samples while it has them, on the worker's threads; the error itself is
  # summed here, over all trees.
  chunk_settings <- settings
  chunk_settings$write_forest <- TRUE
  chunk_settings$verbose <- FALSE
  describe <- function(k) {
    sprintf("chunk %d of %d (trees %d to %d)", k, nrow(ranges), ranges$first[k] + 1, ranges$first[k] + ranges$size[k])
  }
  # Data given as a file travels as the recipe to read and code it.
  if (!is.null(data_file)) {
    chunk_settings$data_matrix <- NULL
    attr(chunk_settings, "data.file") <- data_file
  }
  files <- if (!is.null(forest_dir)) keptChunkFiles(forest_dir, nrow(ranges))
  parts <- lapply(seq_len(nrow(ranges)), function(k) list(first = ranges$first[k], size = ranges$size[k],
                                                          file = files[k]))
  if (!is.null(files)) {
    # The files of a call that fails are of no forest.
    kept <- FALSE
    on.exit(if (!kept) unlink(c(files, paste0(files, ".part"))), add = TRUE)
  }
  started <- proc.time()[["elapsed"]]
  chunks <- runOnWorkers(growChunk, chunk_settings, parts, plan$num_futures, describe, verbose)
  grown <- proc.time()[["elapsed"]]

  manifest <- if (!is.null(files)) keptForestManifest(forest_dir, ranges, chunks, chunks[[1]]$forest)
  forest <- mergeForests(lapply(chunks, `[[`, "forest"))
  states <- mergeTreeStates(lapply(chunks, `[[`, "tree.states"))
  accumulators <- do.call(c, lapply(chunks, `[[`, "importance.accumulators"))
  chunk_seconds <- attr(chunks, "seconds")
  launch_seconds <- attr(chunks, "launch.seconds")
  workers <- attr(chunks, "workers")
  rm(chunks)
  steps_settings <- settings
  steps_settings$loaded_forest <- forest
  step_threads <- stepThreads(settings$num_threads)
  steps <- runEngine(steps_settings, notes,
                     routine = function(s) engineStepsCall(s, states, accumulators, step_threads))
  rm(steps_settings, forest, states)
  # The chunks sent their IDs and counts as integers (fewer bytes on the way
  # back), which the engine reads as they are; the steps return the forest
  # with doubles, as one process saves it.
  result <- steps[setdiff(names(steps), "is.in.best")]
  if (!is.null(steps$is.in.best)) {
    result$forest$is.in.best <- steps$is.in.best
  }
  if (!is.null(manifest)) {
    # The steps ran on the trees' reached terminal nodes only; the model is
    # built with the forest's elements that are not per tree (its classes).
    result$forest <- manifest$forest
    result$kept.forest <- withBestSplits(manifest, steps$is.in.best)
    kept <- TRUE
  }
  result$distribution <- list(
    chunks = data.frame(chunk = seq_len(nrow(ranges)), first.tree = ranges$first + 1,
                        last.tree = ranges$first + ranges$size, seconds = chunk_seconds),
    workers = workers,
    seconds = c(launch = launch_seconds, grow = grown - started,
                merge = proc.time()[["elapsed"]] - grown)
  )
  result
}

# Threads of the calling session for the whole-forest steps whose values no
# thread count changes (the bootstraps drawn again, the out-of-bag error):
# the cores this session may use, at least num.threads (0, all cores, stays
# so). The Merrow importance sums per thread and keeps num.threads.
stepThreads <- function(num_threads) {
  if (num_threads == 0) 0 else max(num_threads, as.integer(future::availableCores()))
}

# One chunk on its worker: the engine grows the chunk's trees with their
# indices in the whole forest.
growChunk <- function(settings, chunk, stop_file) {
  settings$num_threads <- workerThreads(settings$num_threads)
  grown <- runEngine(settings, routine = function(s) engineChunkCall(s, chunk$first, chunk$size, stop_file))
  if (!is.null(chunk$file)) {
    grown <- keepChunk(grown, chunk)
  }
  grown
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
  # The rows of a sparse matrix are counted and coded by the Matrix package.
  packages <- c("quillmoor", if (isSparse(predictors)) "Matrix")
  bindRows(runOnWorkers(predictChunk, shared, parts, plan$num_futures, describe, packages = packages))
}

# A chunk of rows is predicted to its end once begun.
predictChunk <- function(shared, part, stop_file) {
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
