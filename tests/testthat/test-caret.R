# caret's train() with the quillmoor method, by 3-fold cross-validation.

test_that("caret::train() tunes, predicts and ranks variables for regression and classification", {
  skip_if_not_installed("caret")
  # train() attaches ggplot2, whose margin() would hide quillmoor's from the
  # tests that follow.
  attached <- search()
  on.exit(for (name in setdiff(search(), attached)) detach(name, character.only = TRUE), add = TRUE)
  grid <- expand.grid(mtry = c(1, 2), min.node.size = c(1, 10), num.root.candidates = c(20, 100))
  cases <- list(
    list(x = iris[, 1:4], y = iris$Species, metric = "Accuracy", probs = TRUE),
    list(x = as.matrix(mtcars[, -1]), y = mtcars$mpg, metric = "RMSE", probs = FALSE)
  )
  for (case in cases) {
    set.seed(1)
    control <- caret::trainControl(method = "cv", number = 3, classProbs = case$probs)
    fit <- caret::train(case$x, case$y, method = caretMethod(), trControl = control, tuneGrid = grid,
                        num.trees = 30, num.threads = 2)
    expect_equal(nrow(fit$results), nrow(grid))
    expect_true(all(is.finite(fit$results[[case$metric]])))
    expect_equal(nrow(fit$resample), 3)
    expect_named(fit$bestTune, c("mtry", "min.node.size", "num.root.candidates"))
    final <- fit$finalModel
    expect_s3_class(final, "quillmoor")
    expect_equal(final$mtry, fit$bestTune$mtry)
    expect_equal(final$min.node.size, fit$bestTune$min.node.size)
    expect_equal(final$num.root.candidates, fit$bestTune$num.root.candidates)
    predicted <- predict(fit, case$x[1:5, ])
    expect_length(predicted, 5)
    if (case$probs) {
      expect_equal(levels(predicted), levels(case$y))
      probabilities <- predict(fit, case$x[1:5, ], type = "prob")
      expect_equal(names(probabilities), levels(case$y))
      expect_equal(unname(rowSums(probabilities)), rep(1, 5))
      expect_equal(as.character(predicted), names(probabilities)[max.col(probabilities, "first")])
    } else {
      expect_type(predicted, "double")
    }
    importance <- caret::varImp(fit, scale = FALSE)$importance
    expect_equal(sort(rownames(importance)), sort(colnames(case$x)))
    expect_equal(importance[names(final$variable.importance), "Overall"], unname(final$variable.importance))
  }
})

test_that("caret's default and random grids give valid settings", {
  method <- caretMethod()
  grid <- method$grid(iris[, 1:4], iris$Species, len = 3)
  expect_equal(grid$mtry, c(2, 3, 4))
  expect_true(all(grid$min.node.size == 1 & grid$num.root.candidates == 200))
  expect_true(all(method$grid(mtcars[, -1], mtcars$mpg, len = 2)$min.node.size == 5))
  set.seed(2)
  random <- method$grid(mtcars[, -1], mtcars$mpg, len = 20, search = "random")
  expect_true(all(random$mtry >= 1 & random$mtry <= 10))
  expect_true(all(random$min.node.size >= 1 & random$num.root.candidates >= 1))
})
