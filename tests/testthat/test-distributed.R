# Growing and predicting on the workers of a future plan: the same forest,
# predictions and importance as one process, whatever the plan, the number
# of workers and the chunks; the faults of the workers and of the caller.

skip_if_not_installed("future")

# The plans of this machine that stand for the ones users choose: the
# calling session alone, other R sessions, and PSOCK workers as on other
# hosts.
PLANS <- list(
  sequential = function() future::plan(future::sequential),
  multisession = function() future::plan(future::multisession, workers = 2),
  # Workers that find the package where this session does, as installed
  # packages are found on other hosts.
  cluster = function() future::plan(future::cluster, workers = c("localhost", "localhost"),
                                     rscript_libs = .libPaths())
)

# Runs `code` under the plan `name`; the plan's workers are shut down after.
withPlan <- function(name, code) {
  previous <- future::plan()
  PLANS[[name]]()
  on.exit(future::plan(previous))
  force(code)
}

mixedData <- function(n = 240, seed = 6) {
  set.seed(seed)
  data <- data.frame(a = runif(n), b = runif(n), c = runif(n),
                     f = factor(sample(c("u", "v", "w", "x"), n, replace = TRUE)))
  data$y <- 3 * data$a + (data$b > 0.5) + (data$f %in% c("u", "w")) + rnorm(n, sd = 0.3)
  data$class <- cut(data$y, c(-Inf, 1.5, 3, Inf), labels = c("low", "mid", "high"))
  data
}

# Forests of every kind and the settings that decide what travels between
# the caller and the workers: the Merrow importance (split scores, out-of-bag
# orders, generators), in-bag counts, sampling without replacement and per
# tree, impurity importance summed over chunks.
FOREST_CASES <- list(
  list(name = "regression, Merrow, in-bag counts kept", formula = y ~ . - class,
       args = list(importance = "merrow", keep.inbag = TRUE)),
  list(name = "classification, corrected impurity, unordered factor", formula = class ~ . - y,
       args = list(importance = "impurity_corrected", unordered.factors = "partition")),
  list(name = "probability, Merrow, without replacement", formula = class ~ . - y,
       args = list(probability = TRUE, importance = "merrow", sample.with.replacement = FALSE)),
  list(name = "regression, impurity, case weights and per-tree weights", formula = y ~ . - class,
       args = list(importance = "impurity", case.weights = rep(c(1, 2, 0.5), 80),
                   split.select.weights = lapply(1:23, function(i) c(0.9, 0.8, 0.7, 0.6)))),
  list(name = "classification, Merrow, roots scored out of bag or left unsplit", formula = class ~ . - y,
       args = list(importance = "merrow", root.score = "oob.or.none"))
)

growCase <- function(case, data, ...) {
  quietly(do.call(quillmoor, c(list(case$formula, data = data, num.trees = 23, prop.best.splits = 0.1,
                                    num.threads = 2, seed = 9, verbose = FALSE), case$args, list(...))))
}

test_that("every plan grows and predicts the forest of one process, with its error and importance", {
  data <- mixedData()
  one <- lapply(FOREST_CASES, growCase, data = data)
  for (plan in names(PLANS)) {
    withPlan(plan, {
      for (k in seq_along(FOREST_CASES)) {
        case <- FOREST_CASES[[k]]
        # Chunks of one tree up to a chunk per worker.
        chunks <- c(2, 7, 23, 3)[(k + match(plan, names(PLANS))) %% 4 + 1]
        info <- sprintf("%s, %s, %d chunks", plan, case$name, chunks)
        distributed <- growCase(case, data, distribute = TRUE, num.chunks = chunks)
        expect_identical(distributed$forest, one[[k]]$forest, info = info)
        expect_identical(distributed$predictions, one[[k]]$predictions, info = info)
        expect_identical(distributed$prediction.error, one[[k]]$prediction.error, info = info)
        if (case$args$importance == "merrow") {
          expect_identical(distributed$variable.importance, one[[k]]$variable.importance, info = info)
        } else {
          expect_equal(distributed$variable.importance, one[[k]]$variable.importance, tolerance = 1e-12,
                       info = info)
        }
        expect_equal(nrow(distributed$distribution$chunks), chunks, info = info)
        expect_identical(predict(one[[k]], data, distribute = TRUE, num.chunks = 5, seed = 4),
                         predict(one[[k]], data, seed = 4), info = info)
      }
    })
  }
})

test_that("distributed predictions of every type and with left-out rows are those of one process", {
  data <- mixedData()
  data$a[c(3, 50, 51)] <- NA
  classes <- growCase(FOREST_CASES[[2]], data[-c(3, 50, 51), ])
  probabilities <- growCase(FOREST_CASES[[3]], data[-c(3, 50, 51), ])
  withPlan("multisession", {
    for (type in c("response", "prob", "perTree", "terminalNodes")) {
      for (model in list(classes, probabilities)) {
        for (rule in list(na.omit, na.exclude)) {
          expect_identical(predict(model, data, type = type, na.action = rule, seed = 3, distribute = TRUE),
                           predict(model, data, type = type, na.action = rule, seed = 3), info = type)
        }
      }
    }
    # Chunks of one row, and fewer rows than workers.
    expect_identical(predict(classes, data[10:16, ], distribute = TRUE, num.chunks = 7, seed = 2),
                     predict(classes, data[10:16, ], seed = 2))
    expect_identical(predict(classes, data[10, ], distribute = TRUE, seed = 2),
                     predict(classes, data[10, ], seed = 2))
  })
})

test_that("a forest grown in chunks has the representative roots of one process", {
  data <- mixedData()
  one <- growCase(FOREST_CASES[[1]], data)
  roots <- quietly(representativeTrees(one, data, c("a", "f"), num.threads = 2))
  for (plan in names(PLANS)) {
    distributed <- withPlan(plan, growCase(FOREST_CASES[[1]], data, distribute = TRUE, num.chunks = 4))
    expect_identical(quietly(representativeTrees(distributed, data, c("a", "f"), num.threads = 2))[
      c("forest", "scores")], roots[c("forest", "scores")], info = plan)
  }
})

test_that("genotypes and a sparse matrix travel to the workers", {
  set.seed(4)
  n <- 120
  snps <- matrix(sample(0:2, n * 3, replace = TRUE), n, 3, dimnames = list(NULL, c("s1", "s2", "s3")))
  x <- data.frame(a = runif(n))
  y <- snps[, 1] + x$a + rnorm(n, sd = 0.1)
  grow <- function(...) quillmoor(x = x, y = y, snp.data = snps, order.snps = TRUE, num.trees = 12,
                                  num.threads = 1, seed = 3, verbose = FALSE, ...)
  sparse <- Matrix::rsparsematrix(n, 4, 0.3)
  colnames(sparse) <- paste0("v", 1:4)
  grow_sparse <- function(...) quillmoor(x = sparse, y = y, num.trees = 12, num.threads = 1, seed = 3,
                                         verbose = FALSE, ...)
  withPlan("multisession", {
    one <- quietly(grow())
    expect_identical(quietly(grow(distribute = TRUE, num.chunks = 3))$forest, one$forest)
    expect_identical(predict(one, x[1:6, , drop = FALSE], snp.data = snps[1:6, ], distribute = TRUE,
                             num.chunks = 3),
                     predict(one, x[1:6, , drop = FALSE], snp.data = snps[1:6, ]))
    one_sparse <- quietly(grow_sparse())
    expect_identical(quietly(grow_sparse(distribute = TRUE))$forest, one_sparse$forest)
    expect_identical(predict(one_sparse, sparse, distribute = TRUE), predict(one_sparse, sparse))
  })
})

test_that("the data travels once to each worker, which grows its chunks in turn", {
  data <- mixedData()
  rf <- withPlan("multisession", growCase(FOREST_CASES[[1]], data, distribute = TRUE, num.chunks = 6))
  workers <- rf$distribution$workers
  expect_equal(nrow(workers), 2)
  expect_equal(workers$parts, c("1-3", "4-6"))
  expect_true(all(workers$bytes.sent > object.size(data)))
  expect_equal(length(unique(workers$pid)), 2)
  expect_equal(rf$distribution$chunks$first.tree, c(1, 5, 9, 13, 17, 21))
  expect_equal(rf$distribution$chunks$last.tree, c(4, 8, 12, 16, 20, 23))
  expect_output(print(rf), "Grown in chunks: +6, on 2 workers")
})

test_that("the arguments of a distribution are checked", {
  data <- mixedData(40)
  withPlan("sequential", {
    cases <- list(
      list(quote(quillmoor(y ~ a, data, num.trees = 5, num.chunks = 2)), "num.chunks is for distribute = TRUE"),
      list(quote(quillmoor(y ~ a, data, num.trees = 5, distribute = "yes")), "distribute must be"),
      list(quote(quillmoor(y ~ a, data, num.trees = 5, distribute = TRUE, num.chunks = 6)),
           "num.chunks \\(6\\) must not exceed the number of trees \\(5\\)"),
      list(quote(quillmoor(y ~ a, data, num.trees = 5, distribute = TRUE, num.chunks = 0)), "num.chunks must be"),
      list(quote(predict(rf, data[1:3, ], distribute = TRUE, num.chunks = 4)),
           "num.chunks \\(4\\) must not exceed the number of rows \\(3\\)"),
      list(quote(predict(rf, data, num.chunks = 2)), "num.chunks is for distribute = TRUE"),
      list(quote(predict(changed, data, distribute = TRUE)),
           "The model's forest is damaged: the trees' split.values and split.varIDs differ")
    )
    rf <- quillmoor(y ~ a, data, num.trees = 5, num.threads = 1, seed = 1, verbose = FALSE)
    changed <- rf
    changed$forest$split.values[[2]] <- changed$forest$split.values[[2]][-1]
    for (case in cases) {
      expect_error(eval(case[[1]]), case[[2]])
    }
  })
  expect_error(quillmoor:::checkWorkerCount(0), "The future plan has 0 workers")
  expect_error(quillmoor:::checkWorkerCount(NA_integer_), "The future plan has NA workers")
  expect_equal(quillmoor:::checkWorkerCount(Inf), Inf)
})

test_that("a chunk that fails and a worker that dies end the call", {
  describe <- function(k) sprintf("chunk %d of 4", k)
  parts <- as.list(1:4)
  failing <- function(shared, part, stop_file) if (part == 3) stop("disk full") else part * shared
  dying <- function(shared, part, stop_file) if (part == 2) tools::pskill(Sys.getpid(), tools::SIGKILL) else part
  for (plan in c("sequential", "multisession")) {
    withPlan(plan, {
      expect_equal(unlist(quillmoor:::runOnWorkers(function(shared, part, stop_file) part * shared, 10, parts,
                                                   min(2, future::nbrOfWorkers()), describe)),
                   c(10, 20, 30, 40))
      expect_error(quillmoor:::runOnWorkers(failing, 10, parts, min(2, future::nbrOfWorkers()), describe),
                   "^Chunk 3 of 4 failed on .* \\(process [0-9]+\\): disk full$", class = "quillmoor_error")
    })
  }
  withPlan("multisession", {
    expect_error(quillmoor:::runOnWorkers(dying, NULL, parts, 2, describe),
                 "^The worker of chunk 1 of 4, chunk 2 of 4 failed; ", class = "quillmoor_error")
  })
})

test_that("after a worker dies, the next call says to start the plan's workers again, and its folder is gone", {
  describe <- function(k) sprintf("chunk %d of 2", k)
  # The dying worker leaves the name of its temporary folder before it goes.
  folder_note <- tempfile()
  dying <- function(shared, part, stop_file) {
    if (part == 1) {
      writeLines(tempdir(), shared)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    }
    part
  }
  withPlan("multisession", {
    restart <- "the future plan's workers must be started again \\(future::plan\\(future::multisession, workers = 2\\)\\)"
    expect_error(quillmoor:::runOnWorkers(dying, folder_note, as.list(1:2), 2, describe),
                 paste0("^The worker of chunk 1 of 2 failed; ", restart, ": "), class = "quillmoor_error")
    dead_folder <- readLines(folder_note)
    expect_match(basename(dead_folder), "^Rtmp")
    expect_false(dir.exists(dead_folder))
    expect_length(list.files(tempdir(), pattern = "^quillmoor-run-"), 0)
    # Growth and prediction on the plan with the dead worker.
    data <- mixedData(60)
    rf <- quillmoor(y ~ a, data, num.trees = 4, num.threads = 1, seed = 1, verbose = FALSE)
    for (call in list(quote(quillmoor(y ~ a, data, num.trees = 4, num.threads = 1, distribute = TRUE)),
                      quote(predict(rf, data, distribute = TRUE)))) {
      expect_error(eval(call), paste0("could not be sent to a worker of the future plan, whose workers must be ",
                                      "started again \\(future::plan\\(future::multisession, workers = 2\\)\\)"),
                   class = "quillmoor_error", info = deparse(call))
    }
  })
  # Started again, the plan grows as before.
  withPlan("multisession", {
    expect_identical(growCase(FOREST_CASES[[1]], mixedData(), distribute = TRUE)$forest,
                     growCase(FOREST_CASES[[1]], mixedData())$forest)
  })
})

test_that("worker folders are removed only for processes of this host known to have ended", {
  run_dir <- tempfile("quillmoor-run-")
  dir.create(run_dir)
  folders <- file.path(tempfile(), c("RtmpGone", "RtmpAlive", "RtmpOther", "NotR"))
  for (folder in folders) dir.create(folder, recursive = TRUE)
  host <- Sys.info()[["nodename"]]
  note <- function(name, lines) writeLines(lines, file.path(run_dir, paste0("worker-", name)))
  # A process that has ended: a child started and waited for.
  ended <- system2("sh", c("-c", shQuote("echo $$")), stdout = TRUE)
  note("gone", c(host, ended, folders[1]))
  note("alive", c(host, Sys.getpid(), folders[2]))
  note("other", c("another-host", ended, folders[3]))
  note("notr", c(host, ended, folders[4]))
  quillmoor:::removeDeadWorkerFolders(run_dir)
  expect_identical(dir.exists(folders), c(FALSE, TRUE, TRUE, TRUE))
  expect_false(dir.exists(run_dir))
  unlink(dirname(folders[1]), recursive = TRUE)
})

test_that("a worker of another version is refused before it works, its host named as it reports it", {
  info <- list(host = "node7", pid = 12, version = "0.0.1", peak_memory = NA)
  expect_error(quillmoor:::checkWorkerVersions(list(list(worker = info))),
               paste0("^The worker node7 \\(process 12\\) runs quillmoor 0.0.1, this session .*: install the same ",
                      "version on every"))
  # The caller stands for another version: no part is worked on (each would
  # leave a file), and the call ends with the version of the workers.
  marks <- tempfile()
  dir.create(marks)
  mark <- function(shared, part, stop_file) file.create(file.path(shared, part))
  host <- Sys.info()[["nodename"]]
  for (plan in c("sequential", "multisession")) {
    withPlan(plan, {
      expect_error(quillmoor:::runOnWorkers(mark, marks, as.list(1:4), min(2, future::nbrOfWorkers()),
                                            function(k) sprintf("chunk %d of 4", k), version = "0.0.1"),
                   sprintf("^The worker %s \\(process [0-9]+\\) runs quillmoor %s, this session 0.0.1: ", host,
                           packageVersion("quillmoor")),
                   class = "quillmoor_error", info = plan)
    })
  }
  expect_length(list.files(marks), 0)
  unlink(marks, recursive = TRUE)
})

# Engine settings of a chunk that takes long to grow.
longChunkSettings <- function(n = 5000, num_trees = 5000) {
  set.seed(1)
  x <- matrix(runif(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  list(tree_type = 3, dependent_variable_name = "y", data_matrix = cbind(y = x[, 1] + rnorm(n), x),
       variable_names = c("y", colnames(x)), num_trees = num_trees, seed = 2, num_threads = 1)
}

test_that("an interrupted call stops the chunks its workers are growing, and the plan grows again", {
  withPlan("multisession", {
    # A future growing long chunks, stopped as the caller stops it: the
    # engine on the worker stops its chunk, and the next is not begun.
    stop_file <- tempfile()
    chunk <- future::future(quillmoor:::workOnParts(function(shared, part, stop_file) {
      quillmoor:::runEngine(shared, routine = function(s) {
        quillmoor:::engineChunkCall(s, 0, s$num_trees, stop_file)
      })
    }, settings, list(1, 2), 1:2, stop_file), seed = NULL,
    globals = list(settings = longChunkSettings(), stop_file = stop_file))
    Sys.sleep(1)
    expect_false(future::resolved(chunk))
    quillmoor:::stopFutures(list(chunk), stop_file)
    expect_true(future::resolved(chunk))
    expect_s3_class(future::value(chunk), "quillmoor_parts_interrupted")
    expect_false(file.exists(stop_file))
  })
})

test_that("a time limit ends a distributed call with R's own error near the limit, and the plan grows again", {
  data <- mixedData(3000)
  withPlan("multisession", {
    # Both workers answer first, so that the limit falls while the caller
    # waits for the chunks (growing them takes far longer).
    future::value(lapply(1:2, function(i) future::future(NULL)))
    started <- proc.time()[["elapsed"]]
    setTimeLimit(elapsed = 3, transient = TRUE)
    outcome <- tryCatch(quillmoor(y ~ . - class, data, num.trees = 3000, num.threads = 1, seed = 2,
                                  verbose = FALSE, distribute = TRUE),
                        error = function(e) e)
    setTimeLimit()
    expect_identical(conditionMessage(outcome), gettext("reached elapsed time limit", domain = "R"))
    expect_lt(proc.time()[["elapsed"]] - started, 8)
    expect_identical(growCase(FOREST_CASES[[1]], mixedData(), distribute = TRUE)$forest,
                     growCase(FOREST_CASES[[1]], mixedData())$forest)
  })
})
