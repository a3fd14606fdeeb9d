# print() of models: the layout users read, kept as
# snapshots (tests/testthat/_snaps/print.md). A change of the printed text is
# reviewed as a change of the snapshot.

test_that("print() shows the out-of-bag error, or why there is none", {
  cases <- list(
    list(args = list(), shows = "OOB prediction error \\(MSE\\): +[0-9.]+$"),
    list(args = list(oob.error = FALSE), shows = "OOB prediction error \\(MSE\\): +not computed \\(oob.error = FALSE\\)$"),
    list(args = list(sample.with.replacement = FALSE, sample.fraction = 1),
         shows = "OOB prediction error \\(MSE\\): +not computable: no sample was out of bag in any tree"),
    # A single row is in every bootstrap sample, whatever the sampling.
    list(args = list(), data = mtcars[1, ], warns = "The response mpg has only one distinct value, so",
         shows = "OOB prediction error \\(MSE\\): +not computable: the forest was grown on a single row")
  )
  for (case in cases) {
    data <- if (is.null(case$data)) mtcars else case$data
    warns <- if (is.null(case$warns)) NA else case$warns
    expect_warning(rf <- do.call(quillmoor, c(list(mpg ~ ., data = data, num.trees = 20, num.threads = 2, seed = 1),
                                              case$args)), warns)
    printed <- capture.output(print(rf))
    expect_true(any(grepl(case$shows, printed)), info = paste(printed, collapse = "\n"))
  }
  with_gaps <- airquality
  rf <- quillmoor(Ozone ~ ., data = with_gaps, na.action = na.omit, num.trees = 20, num.threads = 2, seed = 1)
  expect_true(any(grepl("^Rows left out \\(missing values\\): +42$", capture.output(print(rf)))))
})

test_that("a regression forest prints its settings, OOB error, R squared and importance", {
  model <- quillmoor(y ~ ., data = regressionData(), num.trees = 20, importance = "impurity", num.threads = 2,
                     seed = 1, verbose = FALSE)
  expect_snapshot(print(model))
})

test_that("the class-based kinds print their own error measures", {
  data <- separableData()
  classification <- quillmoor(class ~ ., data = data, num.trees = 10, num.threads = 2, seed = 3, verbose = FALSE)
  probability <- quillmoor(class ~ ., data = data, num.trees = 10, probability = TRUE, num.threads = 2, seed = 3,
                           verbose = FALSE)
  expect_snapshot({
    print(classification)
    print(probability)
  })
})

test_that("a forest grown without out-of-bag error or importance says what it lacks", {
  model <- quillmoor(y ~ ., data = regressionData(60), num.trees = 5, oob.error = FALSE, num.threads = 2,
                     seed = 2, verbose = FALSE)
  expect_snapshot(print(model))
})

test_that("print returns the object invisibly", {
  model <- quillmoor(y ~ ., data = regressionData(60), num.trees = 3, num.threads = 2, seed = 2, verbose = FALSE)
  utils::capture.output(shown <- withVisible(print(model)))
  expect_false(shown$visible)
  expect_identical(shown$value, model)
})

test_that("a classification forest prints its out-of-bag confusion table with each class's error", {
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 15, num.threads = 2, seed = 5)
  printed <- capture.output(print(rf))
  header <- grep("^OOB confusion table \\(rows: observed, columns: predicted\\)", printed)
  expect_length(header, 1)
  expect_match(printed[header + 1], "setosa +versicolor +virginica +class.error")
  confusion <- quillmoor:::oobConfusion(rf)
  counts <- unclass(table(iris$Species, predict(rf)))
  expect_equal(as.matrix(confusion[levels(iris$Species)]), counts, ignore_attr = TRUE)
  expect_equal(confusion$class.error, unname(round(1 - diag(counts) / rowSums(counts), 4)))
  # No table for the other kinds.
  probability <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 5, num.threads = 2, seed = 5)
  expect_false(any(grepl("confusion", capture.output(print(probability)))))
  expect_null(quillmoor:::oobConfusion(quillmoor(Species ~ ., data = iris, num.trees = 5, oob.error = FALSE,
                                                  num.threads = 2, seed = 5)))
})
