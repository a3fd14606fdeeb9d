# A request stopped while the engine works (by the user, or by a time limit,
# which R checks together with the user interrupt) ends with a condition of
# class "quillmoor_interrupt"; the engine releases the request and the
# package goes on working.

# The condition `expr` ended with under an elapsed-time limit, or its value.
underTimeLimit <- function(seconds, expr) {
  setTimeLimit(elapsed = seconds, transient = TRUE)
  on.exit(setTimeLimit())
  tryCatch(expr, error = function(e) e)
}

# Runs `request()` under growing limits until the limit is reached inside the
# engine rather than in the R code before it (which may happen on a busy
# machine); returns the last outcome.
interruptedRequest <- function(request, limits = c(0.3, 0.8, 2)) {
  for (limit in limits) {
    outcome <- underTimeLimit(limit, request())
    reached_in_r <- inherits(outcome, "error") && !inherits(outcome, "quillmoor_interrupt") &&
      grepl("time limit", conditionMessage(outcome))
    if (!reached_in_r) {
      break
    }
  }
  outcome
}

# As interruptedRequest, with limits at a quarter and a half of the time one
# whole run of `request()` takes here, so that the limit falls inside the
# engine however fast it is. The engine looks at the host four times a
# second, so the request should run for a couple of seconds: the limit must
# pass several looks even when a later run is faster than the measured one.
# The faster of two runs counts: the first run of a session may take twice
# as long, touching memory that later runs find ready.
interruptedPartWay <- function(request) {
  whole <- min(vapply(1:2, function(run) system.time(request())[["elapsed"]], numeric(1)))
  interruptedRequest(request, limits = whole * c(0.25, 0.5))
}

expectTimeLimitReached <- function(outcome) {
  expect_s3_class(outcome, "quillmoor_interrupt")
  expect_s3_class(outcome, "error")
  expect_equal(conditionMessage(outcome), "reached elapsed time limit")
}

interruptData <- function(n, seed = 5) {
  set.seed(seed)
  data <- data.frame(matrix(runif(n * 5), n, 5))
  data$y <- 3 * data$X1 + (data$X2 > 0.5) + rnorm(n, sd = 0.3)
  data
}

# The same trees, `times` over: a forest that takes long to apply without
# taking long to grow.
repeatedTrees <- function(model, times) {
  per_tree <- vapply(model$forest, function(e) is.list(e) && length(e) == model$num.trees, logical(1))
  model$forest[per_tree] <- lapply(model$forest[per_tree], function(e) rep(e, times))
  model$num.trees <- model$num.trees * times
  model$forest$num.trees <- model$num.trees
  model
}

test_that("a time limit stops growing, and the package grows the same forest afterwards", {
  data <- interruptData(20000)
  small <- function() quillmoor(y ~ ., data = data[1:300, ], num.trees = 5, num.threads = 2, seed = 4,
                                verbose = FALSE)
  before <- small()
  outcome <- interruptedRequest(function() {
    quillmoor(y ~ ., data = data, num.trees = 5000, num.threads = 2, seed = 1, verbose = FALSE)
  })
  expectTimeLimitReached(outcome)
  after <- small()
  expect_identical(after$forest, before$forest)
  expect_identical(after$predictions, before$predictions)
})

test_that("a time limit stops prediction and the representative roots", {
  data <- interruptData(20000)
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, keep.inbag = TRUE, num.root.candidates = 1,
                  sample.fraction = 0.2, sample.with.replacement = FALSE, num.threads = 2, seed = 2,
                  verbose = FALSE)
  prediction <- predict(rf, data, num.threads = 1)
  representative <- quietly(representativeTrees(rf, data, c("X1", "X2"), num.threads = 1))

  # Twice the rows: the walks, where the engine looks at the host, take
  # most of the request, not the loading of the 3000 trees before them.
  applied <- repeatedTrees(rf, 300)
  rows <- rbind(data, data)
  expectTimeLimitReached(interruptedPartWay(function() predict(applied, rows, num.threads = 1)))
  expect_identical(predict(rf, data, num.threads = 1), prediction)

  many <- repeatedTrees(rf, 150)
  expectTimeLimitReached(interruptedPartWay(function() {
    quietly(representativeTrees(many, data, c("X1", "X2"), num.threads = 1))
  }))
  expect_identical(quietly(representativeTrees(rf, data, c("X1", "X2"), num.threads = 1)), representative)
})

test_that("a time limit stops a training with the Merrow importance", {
  # Few in-bag and many out-of-bag samples per tree, every split counted,
  # roots of three levels (seven root splits a tree): the importance takes
  # longer than growing, so a limit a little past the growing time stops
  # the importance. The constant column has no split, so
  # the importance writes its note on too few best splits between its two
  # phases: the note (a warning) shows that growing had ended.
  data <- interruptData(60000)
  data$constant <- 1
  grow <- function(importance) {
    quillmoor(y ~ ., data = data, num.trees = 300, importance = importance, num.root.candidates = 1,
              max.depth.root = 3, sample.fraction = 0.02, oob.error = FALSE, prop.best.splits = 1, num.threads = 2, seed = 3,
              verbose = FALSE)
  }
  started <- proc.time()[["elapsed"]]
  grow("none")
  growing <- proc.time()[["elapsed"]] - started
  for (margin in c(1.3, 2, 3)) {
    notes <- character(0)
    outcome <- withCallingHandlers(underTimeLimit(margin * growing + 0.3, grow("merrow")),
                                   quillmoor_warning = function(w) {
                                     notes <<- c(notes, conditionMessage(w))
                                     invokeRestart("muffleWarning")
                                   })
    in_importance <- any(grepl("prop.best.splits", notes))
    if (in_importance || !inherits(outcome, "quillmoor_interrupt")) {
      break
    }
  }
  expectTimeLimitReached(outcome)
  expect_true(in_importance)

  rf <- suppressWarnings(quillmoor(y ~ ., data = data[1:500, ], num.trees = 10, importance = "merrow",
                                   num.threads = 2, seed = 3, verbose = FALSE))
  expect_length(importance(rf), 6)
})

test_that("a user interrupt ends with an interrupt condition and an error of the same class", {
  skip_if_not(file.exists("/proc/self/status"))
  data <- interruptData(20000)
  # Another process sends the interrupt once the engine's worker threads run.
  pid <- Sys.getpid()
  threads <- as.integer(sub("^Threads:\\s*", "", grep("^Threads:", readLines("/proc/self/status"), value = TRUE)))
  script <- sprintf(paste("for i in $(seq 600); do",
                          "[ \"$(awk '/^Threads:/ {print $2}' /proc/%d/status)\" -gt %d ] && break; sleep 0.05; done;",
                          "sleep 0.2; kill -INT %d"), pid, threads, pid)
  system2("sh", c("-c", shQuote(script)), wait = FALSE)
  signalled <- NULL
  outcome <- tryCatch(withCallingHandlers(
    quillmoor(y ~ ., data = data, num.trees = 5000, num.threads = 2, seed = 1, verbose = FALSE),
    interrupt = function(i) signalled <<- i
  ), error = function(e) e)
  expect_s3_class(signalled, "quillmoor_interrupt")
  expect_s3_class(signalled, "interrupt")
  expect_s3_class(outcome, "quillmoor_interrupt")
  expect_s3_class(outcome, "error")
  expect_equal(conditionMessage(outcome), "Computation interrupted by the user.")
  expect_s3_class(quillmoor(y ~ ., data = data[1:200, ], num.trees = 3, num.threads = 2, seed = 1,
                            verbose = FALSE), "quillmoor")
})

test_that("the caller's message sink gets its stream back after an interrupt and an engine failure", {
  data <- interruptData(20000)
  captured <- captureMessages({
    outcome <- underTimeLimit(0.5, quillmoor(y ~ ., data = data, num.trees = 5000, num.threads = 2, seed = 1,
                                             verbose = FALSE))
    message("after the interrupt")
    failure <- tryCatch(quillmoor(y ~ ., data = data[1:50, ], mtry = 1, num.trees = 2, num.threads = 2,
                                  split.select.weights = c(0, 0, 0, 0, 1), seed = 1, verbose = FALSE),
                        error = function(e) e)
    message("after the failure")
    list(outcome = outcome, failure = failure)
  })
  expectTimeLimitReached(captured$value$outcome)
  expect_s3_class(captured$value$failure, "quillmoor_error")
  expect_equal(captured$messages, c("after the interrupt", "after the failure"))
})

test_that("one long tree stops when the user interrupts or a time limit is reached", {
  skip_if(Sys.which("timeout") == "", "needs the timeout command")
  # A single tree with more random roots than could ever be grown: only a
  # request that stops inside the tree ends. Each request runs in a child R,
  # bounded by `timeout`, so that a tree that does not stop fails the test
  # instead of hanging it.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(quillmoor)",
    "grow <- function() quillmoor(mpg ~ ., data = mtcars, num.trees = 1, num.root.candidates = 2147483647,",
    "                             num.threads = 1, seed = 1, verbose = FALSE)",
    "outcome <- local({",
    "  if (commandArgs(TRUE)[1] == 'limit') {",
    "    setTimeLimit(elapsed = 1, transient = TRUE)",
    "  } else {",
    "    system2('sh', c('-c', shQuote(sprintf('sleep 1; kill -INT %d', Sys.getpid()))), wait = FALSE)",
    "  }",
    "  tryCatch(grow(), error = function(e) e)",
    "})",
    "cat('class:', class(outcome), '\\n')",
    "cat('message:', conditionMessage(outcome), '\\n')"
  ), script)
  for (how in c("limit", "interrupt")) {
    output <- suppressWarnings(system2("timeout", c("60", file.path(R.home("bin"), "Rscript"), script, how),
                                       stdout = TRUE, stderr = TRUE,
                                       env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
    expect_true(any(grepl("^class: quillmoor_interrupt", output)), info = paste(c(how, output), collapse = "\n"))
    expected <- if (how == "limit") "reached elapsed time limit" else "Computation interrupted by the user."
    expect_true(any(grepl(paste0("^message: ", expected), output)), info = paste(c(how, output), collapse = "\n"))
  }
})
