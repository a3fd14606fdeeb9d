# print() of models and predictions: the layout users read, kept as
# snapshots (tests/testthat/_snaps/print.md). A change of the printed text is
# reviewed as a change of the snapshot.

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

test_that("a forest grown without out-of-bag error or importance prints neither", {
  model <- quillmoor(y ~ ., data = regressionData(60), num.trees = 5, oob.error = FALSE, num.threads = 2,
                     seed = 2, verbose = FALSE)
  expect_snapshot(print(model))
})

test_that("predictions print their kind, size and what they hold", {
  data <- separableData()
  model <- quillmoor(class ~ ., data = data, num.trees = 4, num.threads = 2, seed = 3, verbose = FALSE)
  expect_snapshot({
    print(predict(model, data[1:5, ]))
    print(predict(model, data[1:5, ], type = "terminalNodes"))
  })
})

test_that("print returns the object invisibly", {
  model <- quillmoor(y ~ ., data = regressionData(60), num.trees = 3, num.threads = 2, seed = 2, verbose = FALSE)
  utils::capture.output(shown <- withVisible(print(model)))
  expect_false(shown$visible)
  expect_identical(shown$value, model)
  prediction <- predict(model, regressionData(10))
  utils::capture.output(shown <- withVisible(print(prediction)))
  expect_false(shown$visible)
  expect_identical(shown$value, prediction)
})
