# The package's Slurm path against the one-node Slurm that
# tools/slurm-check.sh starts: the README's Slurm lines as written, with the
# shipped template (the forest and predictions of one process), a call
# interrupted and one ended by a time limit (its jobs cancelled, none left in
# the queue and none started later), a job cancelled with scancel (an error naming its
# chunk, the other jobs cancelled), a distributed prediction, and a forest
# grown from a data file that the jobs read and kept in files, predicted by
# the jobs.
#   Rscript tools/slurm-check.R REPO   (in the folder for batchtools' .future/)
args <- commandArgs(trailingOnly = TRUE)
repo <- args[1]
suppressPackageStartupMessages({
  library(quillmoor)
  library(future)
})
passed <- 0
failed <- 0
check <- function(ok, what) {
  if (isTRUE(ok)) {
    passed <<- passed + 1
    cat("ok:", what, "\n")
  } else {
    failed <<- failed + 1
    cat("FAILED:", what, "\n")
  }
}

set.seed(1)
friedman <- function(n) {
  x <- matrix(runif(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6)))
  data.frame(y = 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5] + rnorm(n), x)
}
big <- friedman(400)
new_rows <- friedman(50)

# Jobs of this user still queued, running or ending.
jobsInQueue <- function() {
  out <- system2("squeue", c("-h", "-o", "'%i %T %j'", "-t", "PENDING,RUNNING,CONFIGURING,COMPLETING",
                             paste0("--user=", Sys.getenv("USER"))), stdout = TRUE)
  out[nzchar(out)]
}
waitFor <- function(condition, seconds) {
  deadline <- Sys.time() + seconds
  while (!condition() && Sys.time() < deadline) Sys.sleep(0.25)
  condition()
}

# --- The README's lines, as written ----------------------------------------
readme <- readLines(file.path(repo, "README.md"))
first <- grep("^<!-- slurm-example", readme)
last <- grep("^<!-- end of slurm-example", readme)
stopifnot(length(first) == 1, length(last) == 1)
lines <- readme[(first + 1):(last - 1)]
lines <- lines[!grepl("^```", lines)]
cat("The README's Slurm lines:\n", paste(lines, collapse = "\n"), "\n", sep = "")
started <- Sys.time()
eval(parse(text = lines))
cat(sprintf("... ran in %.1f s\n", as.numeric(Sys.time() - started, units = "secs")))
check(identical(jobsInQueue(), character(0)), "the README's jobs have all left the queue")
one <- quillmoor(y ~ ., data = big, num.trees = 200, seed = 1, num.threads = 2, verbose = FALSE)
check(identical(rf$forest, one$forest), "the README's forest is that of one process")
check(identical(rf$predictions, one$predictions) && identical(rf$prediction.error, one$prediction.error),
      "its out-of-bag predictions and error are those of one process")
check(identical(pred, predict(one, new_rows)), "its distributed predictions are those of one process")
check(length(list.files(".future", pattern = "^registry\\.rds$", recursive = TRUE)) == 0,
      "the registries of the collected jobs are removed")

# --- The Merrow importance through the jobs --------------------------------
merrow <- quillmoor(y ~ ., data = big, num.trees = 30, seed = 2, num.threads = 2, importance = "merrow",
                    verbose = FALSE, distribute = TRUE, num.chunks = 3)
merrow_one <- quillmoor(y ~ ., data = big, num.trees = 30, seed = 2, num.threads = 2, importance = "merrow",
                        verbose = FALSE)
check(identical(merrow$variable.importance, merrow_one$variable.importance) &&
        identical(merrow$forest, merrow_one$forest), "the Merrow importance is that of one process")

registries <- function() list.files(".future", pattern = "^registry\\.rds$", recursive = TRUE)

# --- Data read by the jobs from a file, the forest kept in files -----------
saveRDS(big, "big.rds", compress = FALSE)
dir.create("kept-forest", showWarnings = FALSE)
kept <- quillmoor(y ~ ., data = "big.rds", num.trees = 40, seed = 4, num.threads = 2, importance = "impurity",
                  verbose = FALSE, distribute = TRUE, num.chunks = 2, forest.dir = "kept-forest")
kept_one <- quillmoor(y ~ ., data = big, num.trees = 40, seed = 4, num.threads = 2, importance = "impurity",
                      verbose = FALSE)
check(is.null(kept$forest) && length(list.files("kept-forest")) == 2,
      "the jobs read the data file and leave their trees in the forest folder")
check(identical(kept$prediction.error, kept_one$prediction.error) && identical(kept$predictions, kept_one$predictions),
      "the kept forest's out-of-bag predictions and error are those of one process")
check(identical(predict(kept, new_rows), predict(kept_one, new_rows)),
      "the kept forest's predictions, made by the jobs, are those of one process")
check(identical(collectForest(kept)$forest, kept_one$forest), "the gathered kept forest is that of one process")
check(identical(registries(), character(0)), "the registries of the kept forest's jobs are removed")

# --- An interrupted call: its jobs cancelled, queued ones too --------------
long <- friedman(5000)
saveRDS(long, "long.rds")
growLong <- function() {
  quillmoor(y ~ ., data = long, num.trees = 3000, seed = 3, num.threads = 2, verbose = FALSE, distribute = TRUE,
            num.chunks = 3)
}
# Each job takes both CPUs of the node: one runs, the others wait in the
# queue. The caller is another R session, interrupted as Ctrl-C does.
writeLines(c(
  "suppressPackageStartupMessages({library(quillmoor); library(future.batchtools)})",
  deparse(quote(plan(batchtools_slurm, template = system.file("templates", "slurm.tmpl", package = "quillmoor"),
                     resources = list(ncpus = 2, memory = "1G", walltime = 600)))),
  "long <- readRDS('long.rds')",
  "outcome <- tryCatch(",
  deparse(body(growLong)),
  ", interrupt = function(i) 'interrupted', error = function(e) paste('error:', conditionMessage(e)))",
  "writeLines(if (is.character(outcome)) outcome else 'grown', 'outcome.txt')"
), "interrupted.R")
unlink("outcome.txt")
caller <- system2("sh", c("-c", shQuote("Rscript interrupted.R > interrupted.log 2>&1 & echo $!")), stdout = TRUE)
queued <- waitFor(function() {
  jobs <- jobsInQueue()
  any(grepl(" RUNNING ", jobs)) && any(grepl(" PENDING ", jobs))
}, 120)
check(queued, "the call's first job runs and the others wait in the queue")
tools::pskill(as.integer(caller), tools::SIGINT)
ended <- waitFor(function() file.exists("outcome.txt"), 90) && identical(readLines("outcome.txt"), "interrupted")
check(ended, "the interrupt ends the call")
if (!ended) {
  writeLines(readLines("interrupted.log"))
}
check(identical(jobsInQueue(), character(0)), "no job of the interrupted call is left in the queue")
Sys.sleep(8)
check(identical(jobsInQueue(), character(0)), "no queued job of the interrupted call starts afterwards")
check(identical(registries(), character(0)), "the registries of the cancelled jobs are removed")

# --- A time limit in the caller: its jobs cancelled as for an interrupt ----
# The limit falls while the first job runs and the others wait in the queue.
limit <- 15
started <- proc.time()[["elapsed"]]
outcome <- tryCatch({
  setTimeLimit(elapsed = limit, transient = TRUE)
  growLong()
}, error = function(e) e)
setTimeLimit()
took <- proc.time()[["elapsed"]] - started
check(inherits(outcome, "error") && conditionMessage(outcome) == gettext("reached elapsed time limit", domain = "R"),
      sprintf("a time limit ends the call with R's time-limit error (%s)",
              if (inherits(outcome, "error")) conditionMessage(outcome) else "no error"))
check(took < limit + 20, sprintf("the call ends near the limit (%.1f s for a limit of %d s)", took, limit))
check(identical(jobsInQueue(), character(0)), "no job of the limited call is left in the queue")
Sys.sleep(8)
check(identical(jobsInQueue(), character(0)), "no queued job of the limited call starts afterwards")
check(identical(registries(), character(0)), "the registries of the limited call's jobs are removed")

# --- A job cancelled by scancel --------------------------------------------
# A shell in the background cancels the first chunk's job once it runs.
job_name <- "quillmoor_chunk_1_of_3_trees_1_to_1000"
canceller <- sprintf(paste("for i in $(seq 600); do",
                           "if squeue -h -t RUNNING -n %s -o %%i | grep -q .; then scancel -n %s; exit 0; fi;",
                           "sleep 0.1; done"), job_name, job_name)
system2("sh", c("-c", shQuote(canceller)), wait = FALSE)
outcome <- tryCatch(growLong(), error = function(e) e)
check(inherits(outcome, "quillmoor_error") && grepl("chunk 1 of 3 \\(trees 1 to 1000\\)", conditionMessage(outcome)),
      sprintf("a cancelled job ends the call with an error naming its chunk (%s)", conditionMessage(outcome)))
check(waitFor(function() length(jobsInQueue()) == 0, 10), "the other jobs of the call are cancelled")
check(identical(registries(), character(0)), "the registries of the call's jobs are removed")

cat(sprintf("slurm-check: %d passed, %d failed\n", passed, failed))
quit(status = if (failed == 0) 0 else 1)
