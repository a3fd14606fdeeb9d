# The engine's notes reach R users as warnings (suppressible, listed by
# warnings()), not as lines on standard output; the raw routine still
# writes them as it always did.

test_that("the note on too few best splits is a warning and nothing is printed", {
  output <- capture.output(
    warned <- tryCatch(quillmoor(mpg ~ ., data = mtcars, num.trees = 500, importance = "merrow", seed = 42,
                                 verbose = FALSE),
                       quillmoor_warning = function(w) w)
  )
  expect_identical(output, character(0))
  expect_s3_class(warned, "warning")
  expect_match(conditionMessage(warned), "^The specified prop.best.splits value would have resulted in fewer than 5")
  output <- capture.output(rf <- suppressWarnings(quillmoor(mpg ~ ., data = mtcars, num.trees = 500,
                                                           importance = "merrow", seed = 42, verbose = FALSE)))
  expect_identical(output, character(0))
  expect_length(importance(rf), 10)

  # The raw routine writes the note to the console as before.
  m <- cbind(mpg = mtcars$mpg, as.matrix(mtcars[, -1]))
  raw <- capture.output(rawCall(tree_type = 3, dependent_variable_name = "mpg", data_matrix = m,
                                variable_names = colnames(m), num_trees = 500, seed = 42, importance_mode = 2,
                                num_threads = 2))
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
