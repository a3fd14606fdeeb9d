# Choosing mtry by the out-of-bag error.

test_that("tuneMtry() gives each forest's out-of-bag error and marks the lowest", {
  cases <- list(
    list(args = list(formula = Species ~ ., data = iris), error = "misclassification rate"),
    list(args = list(x = mtcars[, -1], y = mtcars$mpg), error = "mean squared error")
  )
  for (case in cases) {
    tuned <- do.call(tuneMtry, c(case$args, list(mtry = c(3, 1, 2), num.trees = 20, seed = 4, num.threads = 2)))
    expect_s3_class(tuned, "quillmoor.tune")
    expect_equal(tuned$mtry, c(1, 2, 3))
    for (k in seq_along(tuned$mtry)) {
      rf <- do.call(quillmoor, c(case$args, list(mtry = tuned$mtry[k], num.trees = 20, seed = 4, num.threads = 2,
                                                 verbose = FALSE)))
      expect_equal(tuned$oob.error[k], rf$prediction.error)
    }
    expect_equal(attr(tuned, "best"), tuned$mtry[which.min(tuned$oob.error)])
    expect_equal(tuned$best, tuned$mtry == attr(tuned, "best"))
    expect_equal(attr(tuned, "error"), case$error)
  }
})

test_that("the default grid spreads around the default mtry within the predictors", {
  tuned <- tuneMtry(mpg ~ ., data = mtcars, num.trees = 10, seed = 1, num.threads = 2)
  expect_equal(tuned$mtry, c(1, 3, 5, 6, 10))
  expect_equal(quillmoor:::mtryGrid(100), c(2, 5, 10, 20, 33, 50, 100))
  expect_equal(quillmoor:::mtryGrid(1), 1)
})

test_that("tuneMtry() passes other settings on and refuses wrong ones", {
  small <- tuneMtry(Species ~ ., data = iris, mtry = 2, num.trees = 10, seed = 2, num.threads = 2,
                    min.node.size = 20)
  rf <- quillmoor(Species ~ ., data = iris, mtry = 2, num.trees = 10, seed = 2, num.threads = 2,
                  min.node.size = 20, verbose = FALSE)
  expect_equal(small$oob.error, rf$prediction.error)
  # subset and weights reach quillmoor() unevaluated, to be found in data.
  tuned <- tuneMtry(Species ~ ., data = iris, mtry = 2, num.trees = 10, seed = 2, num.threads = 2,
                    subset = Sepal.Length > 5, weights = Petal.Width)
  rf <- quillmoor(Species ~ ., data = iris[iris$Sepal.Length > 5, ], mtry = 2, num.trees = 10, seed = 2,
                  num.threads = 2, case.weights = iris$Petal.Width[iris$Sepal.Length > 5], verbose = FALSE)
  expect_equal(tuned$oob.error, rf$prediction.error)
  cases <- list(
    list(args = list(mtry = 0), error = "mtry must be whole numbers from 1"),
    list(args = list(mtry = 1.5), error = "mtry must be whole numbers from 1"),
    list(args = list(mtry = 9), error = "mtry"),
    list(args = list(num.trees = 0), error = "num.trees"),
    list(args = list(oob.error = FALSE), error = "sets oob.error itself")
  )
  for (case in cases) {
    expect_error(do.call(tuneMtry, c(list(Species ~ ., data = iris, num.threads = 2, seed = 1), case$args)),
                 case$error, fixed = TRUE)
  }
})

test_that("the plot draws the errors against mtry", {
  tuned <- tuneMtry(Species ~ ., data = iris, mtry = 1:3, num.trees = 10, seed = 1, num.threads = 2)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(unlink(file))
  expect_identical(plot(tuned, main = "iris"), tuned)
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})
