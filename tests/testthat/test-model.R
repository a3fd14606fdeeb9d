test_that("a numeric response grows a regression forest that predicts", {
  data <- regressionData()
  rf <- quillmoor(y ~ ., data = data, num.trees = 60, num.threads = 2, seed = 11)
  expect_s3_class(rf, "quillmoor")
  expect_equal(rf$treetype, "Regression")
  expect_equal(rf$num.independent.variables, 5)
  # A third of the 5 predictors, rounded down.
  expect_equal(rf$mtry, 1)
  expect_equal(rf$min.node.size, 5)
  expect_length(rf$predictions, nrow(data))
  expect_lt(rf$prediction.error, var(data$y) / 2)
  pred <- predict(rf, data[1:10, ], num.threads = 2)
  expect_type(pred, "double")
  expect_null(attributes(pred))
  expect_length(pred, 10)
  expect_lt(mean((pred - data$y[1:10])^2), var(data$y) / 2)
})

test_that("a factor response grows a classification forest predicting factor levels", {
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 40, num.threads = 2, seed = 3)
  expect_equal(rf$treetype, "Classification")
  expect_equal(rf$min.node.size, 1)
  expect_s3_class(rf$predictions, "factor")
  expect_equal(levels(rf$predictions), levels(iris$Species))
  expect_lt(rf$prediction.error, 0.15)
  pred <- predict(rf, iris[c(1, 51, 101), ], num.threads = 2)
  expect_equal(as.character(pred), c("setosa", "versicolor", "virginica"))
})

test_that("probability = TRUE gives one named probability column per class", {
  rf <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 40, num.threads = 2, seed = 3)
  expect_equal(rf$treetype, "Probability estimation")
  pred <- predict(rf, iris, num.threads = 2)
  expect_equal(dim(pred), c(150, 3))
  expect_equal(colnames(pred), levels(iris$Species))
  expect_equal(unname(rowSums(pred)), rep(1, 150), tolerance = 1e-12)
  expect_equal(unname(max.col(pred[c(1, 51, 101), ])), c(1, 2, 3))
})

test_that("on separable classes the out-of-bag error is 0", {
  rf <- quillmoor(class ~ ., data = separableData(), num.trees = 50, num.threads = 2, seed = 5)
  expect_equal(rf$prediction.error, 0)
})

test_that("formula, data frame, matrix and dgCMatrix interfaces give the same forest", {
  m <- regressionMatrix()
  df <- as.data.frame(m)
  args <- list(num.trees = 20, num.threads = 2, seed = 9)
  by_formula <- do.call(quillmoor, c(list(y ~ ., data = df), args))
  by_frame <- do.call(quillmoor, c(list(x = df[, -1], y = df$y), args))
  by_matrix <- do.call(quillmoor, c(list(x = m[, -1], y = m[, 1]), args))
  by_sparse <- do.call(quillmoor, c(list(x = Matrix::Matrix(m[, -1], sparse = TRUE), y = m[, 1]), args))
  for (other in list(by_frame, by_matrix, by_sparse)) {
    expect_equal(other$forest$split.values, by_formula$forest$split.values)
    expect_equal(other$prediction.error, by_formula$prediction.error)
  }
  new <- m[1:5, -1]
  expected <- predict(by_formula, as.data.frame(new))
  expect_equal(predict(by_matrix, new), expected)
  expect_equal(predict(by_sparse, Matrix::Matrix(new, sparse = TRUE)), expected)
})

test_that("per-tree predictions and terminal nodes have one column per tree", {
  data <- regressionData(100)
  rf <- quillmoor(y ~ ., data = data, num.trees = 7, num.threads = 2, seed = 1)
  all <- predict(rf, data[1:4, ], type = "perTree")
  expect_equal(dim(all), c(4, 7))
  expect_equal(rowMeans(all), predict(rf, data[1:4, ]))
  nodes <- predict(rf, data[1:4, ], type = "terminalNodes")
  expect_equal(dim(nodes), c(4, 7))
  expect_true(all(nodes == round(nodes) & nodes > 0))

  prob <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 4, num.threads = 2, seed = 1)
  per_tree <- predict(prob, iris[1:3, ], type = "perTree")
  expect_equal(dim(per_tree), c(3, 3, 4))
  expect_equal(unname(apply(per_tree, c(1, 3), sum)), matrix(1, 3, 4))
})

test_that("factor predictors are coded with the training levels", {
  set.seed(4)
  n <- 200
  group <- factor(sample(c("a", "b", "c", "d"), n, replace = TRUE))
  effect <- c(a = 0, b = 5, c = 0, d = 5)
  data <- data.frame(y = effect[as.character(group)] + rnorm(n, sd = 0.1), group = group, z = runif(n))
  for (mode in c("auto", "partition", "order")) {
    rf <- quillmoor(y ~ ., data = data, num.trees = 30, unordered.factors = mode, num.threads = 2, seed = 2)
    new <- data.frame(group = factor(c("d", "a"), levels = c("d", "a")), z = c(0.5, 0.5))
    pred <- predict(rf, new)
    expect_gt(pred[1], pred[2])
  }
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 2)
  expect_error(predict(rf, data.frame(group = "e", z = 0.1)), "New factor levels")
})

test_that("the default mtry is a third of the predictors for regression and the square root for classes", {
  set.seed(9)
  x <- matrix(runif(40 * 100), 40, 100)
  classes <- factor(rep(c("a", "b"), 20))
  cases <- list(
    list(p = 2, y = x[, 1], mtry = 1),
    list(p = 10, y = x[, 1], mtry = 3),
    list(p = 100, y = x[, 1], mtry = 33),
    list(p = 10, y = classes, mtry = 3),
    list(p = 100, y = classes, mtry = 10)
  )
  for (case in cases) {
    rf <- quillmoor(x = x[, seq_len(case$p), drop = FALSE], y = case$y, num.trees = 1, num.root.candidates = 1,
                    num.threads = 1, seed = 1)
    expect_equal(rf$mtry, case$mtry, info = paste(case$p, class(case$y)))
  }
})
