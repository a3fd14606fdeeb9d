# The engine's notes reach R users as warnings (suppressible, listed by
# warnings()), not as lines on standard output; the raw routine still
# writes them as it always did.

test_that("the note on too few best splits is a warning and nothing is printed", {
  output <- capture.output(
    warned <- tryCatch(quillmoor(mpg ~ ., data = mtcars, num.trees = 500, importance = "merrow", seed = 42,
                                 max.depth.root = 3, prop.best.splits = 0.01, verbose = FALSE),
                       quillmoor_warning = function(w) w)
  )
  expect_identical(output, character(0))
  expect_s3_class(warned, "warning")
  expect_match(conditionMessage(warned), "^The specified prop.best.splits value would have resulted in fewer than 5")
  output <- capture.output(rf <- suppressWarnings(quillmoor(mpg ~ ., data = mtcars, num.trees = 500,
                                                           importance = "merrow", seed = 42, max.depth.root = 3,
                                                           prop.best.splits = 0.01, verbose = FALSE)))
  expect_identical(output, character(0))
  expect_length(importance(rf), 10)

  # The raw routine writes the note to the console as before.
  m <- cbind(mpg = mtcars$mpg, as.matrix(mtcars[, -1]))
  raw <- capture.output(rawCall(tree_type = 3, dependent_variable_name = "mpg", data_matrix = m,
                                variable_names = colnames(m), num_trees = 500, seed = 42, importance_mode = 2,
                                prop_best_splits = 0.01, num_threads = 2))
  expect_match(raw[1], "^Warning: The specified prop.best.splits value")
})

test_that("the split select weights note is one warning, verbose or not", {
  d <- regressionData(60)
  for (verbose in c(FALSE, TRUE)) {
    notes <- character(0)
    output <- capture.output(rf <- withCallingHandlers(
      quillmoor(y ~ ., data = d, importance = "impurity", split.select.weights = c(0.5, 0.5, 0.5, 1, 1),
                num.trees = 3, num.threads = 2, seed = 1, verbose = verbose),
      warning = function(w) {
        notes <<- c(notes, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))
    expect_equal(notes, paste("Split select weights used. Variable importance measures are only comparable for",
                              "variables with equal weights."), info = verbose)
    expect_identical(output, character(0))
  }
})

test_that("other output lines pass on as they are written, notes are kept apart", {
  outer <- character(0)
  connection <- textConnection("outer", "w", local = TRUE)
  sink(connection)
  captured <- tryCatch(quillmoor:::withEngineOutput({
    cat("Growing trees.. Progress: 50%. Estimated remaining time: 1 minute.\n")
    passed_on_at_once <- identical(outer, "Growing trees.. Progress: 50%. Estimated remaining time: 1 minute.")
    cat("Warning: a note\n")
    message("a message")
    "value"
  }), finally = {
    sink()
    close(connection)
  })
  expect_true(passed_on_at_once)
  expect_equal(outer, "Growing trees.. Progress: 50%. Estimated remaining time: 1 minute.")
  expect_equal(captured$value, "value")
  expect_equal(captured$notes, "Warning: a note")
  expect_equal(captured$messages, "a message")
  # Both streams are back where they were.
  expect_equal(sink.number(), 0)
  expect_equal(sink.number(type = "message"), 2)
})

test_that("the Merrow note warns where a larger share would help, and lists variables with few root splits", {
  # Variables that seldom win a one-split regression root have fewer than 5
  # root splits, all of them scored whatever the share: the model lists
  # them and print() shows them, without a warning. A share too small for
  # variables with many root splits is still a warning.
  cases <- list(
    list(args = list(mpg ~ ., data = mtcars), warns = FALSE, few = TRUE),
    list(args = list(mpg ~ ., data = mtcars, max.depth.root = 3, prop.best.splits = 0.01), warns = TRUE),
    list(args = list(Species ~ ., data = iris), warns = FALSE, few = FALSE),
    list(args = list(Species ~ ., data = iris, prop.best.splits = 0.01), warns = TRUE, few = FALSE)
  )
  for (case in cases) {
    notes <- character(0)
    rf <- withCallingHandlers(
      do.call(quillmoor, c(case$args, list(num.trees = 500, importance = "merrow", num.threads = 2, seed = 42,
                                           verbose = FALSE))),
      warning = function(w) {
        notes <<- c(notes, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    info <- deparse(case$args[-2])
    expect_equal(any(grepl("prop.best.splits", notes)), case$warns, info = info)
    counts <- quillmoor:::rootSplitCounts(rf)
    expect_equal(as.character(rf$merrow.few.splits), names(counts)[counts < 5], info = info)
    if (!is.null(case$few)) {
      expect_equal(length(rf$merrow.few.splits) > 0, case$few, info = info)
    }
    if (length(rf$merrow.few.splits) > 0) {
      expect_output(print(rf), "fewer than 5 root splits", info = info)
    }
  }
})

test_that("root splits are counted from the roots' own nodes", {
  # Roots one split deep have one root split each; roots three levels deep
  # at most seven, the full trees' splits below them not counted.
  for (depth in c(1, 3)) {
    rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 20, max.depth.root = depth, num.threads = 2, seed = 1,
                    verbose = FALSE)
    counts <- quillmoor:::rootSplitCounts(rf)
    expect_named(counts, rf$independent.variable.names)
    if (depth == 1) {
      expect_equal(sum(counts), 20)
      expect_equal(unname(counts), tabulate(vapply(rf$forest$split.varIDs, `[`, numeric(1), 1), 10))
    } else {
      expect_lte(sum(counts), 20 * 7)
      expect_gt(sum(counts), 20)
      expect_lt(sum(counts), sum(lengths(rf$forest$split.varIDs)) / 2)
    }
  }
})
