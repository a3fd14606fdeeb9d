test_that("a seed gives the same forest, predictions and error for any number of threads", {
  data <- regressionData(150)
  forests <- lapply(1:3, function(threads) {
    quietly(quillmoor(y ~ ., data = data, num.trees = 25, importance = "merrow", num.threads = threads, seed = 42))
  })
  for (rf in forests[-1]) {
    expect_identical(rf$forest, forests[[1]]$forest)
    expect_identical(rf$predictions, forests[[1]]$predictions)
    expect_identical(rf$prediction.error, forests[[1]]$prediction.error)
    # Importance is summed per worker, so the order of additions depends on the threads.
    expect_equal(rf$variable.importance, forests[[1]]$variable.importance, tolerance = 1e-12)
  }
  predictions <- lapply(1:3, function(threads) predict(forests[[1]], data, num.threads = threads))
  expect_identical(predictions[[2]], predictions[[1]])
  expect_identical(predictions[[3]], predictions[[1]])
})

test_that("the saved forest of every kind is the same whichever threads write it", {
  # 40 trees: whole groups of 16 and a last, partial one; the forest
  # returned by the training call is compared element by element.
  cases <- list(
    list(formula = y ~ ., data = regressionData(120), probability = FALSE),
    list(formula = Species ~ ., data = iris, probability = FALSE),
    list(formula = Species ~ ., data = iris, probability = TRUE)
  )
  for (case in cases) {
    forests <- lapply(c(1, 3), function(threads) {
      quietly(quillmoor(case$formula, data = case$data, probability = case$probability, num.trees = 40,
                        num.threads = threads, seed = 5))$forest
    })
    expect_identical(forests[[2]], forests[[1]], info = deparse(case$formula))
    expect_length(forests[[1]]$child.nodeIDs, 40)
  }
})

test_that("set.seed makes a forest without an explicit seed reproducible", {
  data <- regressionData(80)
  set.seed(7)
  first <- quillmoor(y ~ ., data = data, num.trees = 10, num.threads = 2)
  set.seed(7)
  second <- quillmoor(y ~ ., data = data, num.trees = 10, num.threads = 2)
  expect_identical(first$forest, second$forest)
})

test_that("a model survives saveRDS and readRDS and predicts identically", {
  for (probability in c(FALSE, TRUE)) {
    rf <- quillmoor(Species ~ ., data = iris, probability = probability, num.trees = 15, num.threads = 2,
                    seed = 3)
    file <- tempfile(fileext = ".rds")
    saveRDS(rf, file)
    restored <- readRDS(file)
    unlink(file)
    expect_identical(predict(restored, iris, seed = 1), predict(rf, iris, seed = 1))
  }
})
