# The importance dot chart: which predictors it draws, in which order, under
# which name, for every importance a forest holds and for the permutation
# importance.

test_that("the top predictors are drawn sorted, under the importance's name", {
  data <- regressionData(150)
  cases <- list(
    list(mode = "impurity", label = "Impurity importance"),
    list(mode = "impurity_corrected", label = "Corrected impurity importance"),
    list(mode = "merrow", label = "Merrow importance")
  )
  for (case in cases) {
    rf <- quietly(quillmoor(y ~ ., data = data, num.trees = 30, importance = case$mode, prop.best.splits = 0.2,
                            num.threads = 2, seed = 1))
    drawn <- drawToPng(importancePlot(rf, top = 3))
    expected <- sort(importance(rf), decreasing = TRUE)[1:3]
    expect_equal(drawn$variable, names(expected), info = case$mode)
    expect_equal(drawn$importance, unname(expected), info = case$mode)
    expect_match(quillmoor:::importanceToShow(rf)$label, case$label)
  }
})

test_that("the permutation importance is drawn with its standard errors, also by plot()", {
  data <- regressionData(100)
  rf <- quillmoor(y ~ ., data = data, num.trees = 20, keep.inbag = TRUE, num.threads = 2, seed = 1)
  vi <- permutationImportance(rf, data, num.threads = 2, seed = 1)
  drawn <- drawToPng(plot(vi))
  order <- order(-vi$importance)
  expect_equal(drawn$variable, row.names(vi)[order])
  expect_equal(drawn$standard.error, vi$standard.error[order])
  expect_identical(drawToPng(importancePlot(vi, main = "vi")), drawn)
  expect_match(quillmoor:::importanceToShow(vi)$label, "Permutation importance \\(increase of the OOB mean squared")
})

test_that("a named vector is drawn; what holds no importance is refused with a hint", {
  drawn <- drawToPng(importancePlot(c(a = 1, b = 3, c = 2), top = 2))
  expect_equal(drawn$variable, c("b", "c"))
  rf <- quillmoor(y ~ ., data = regressionData(60), num.trees = 5, num.threads = 2, seed = 1)
  expect_error(importancePlot(rf), "permutationImportance\\(\\)")
  expect_error(importancePlot(1:3), "named numeric vector")
  expect_error(importancePlot(c(a = 1), top = 0), "top must be a whole number from 1")
})
