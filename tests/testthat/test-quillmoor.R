test_that("bad input gets a clear R error before the engine runs", {
  data <- regressionData(50)
  with_missing <- data
  with_missing$x1[3] <- NA
  with_missing$n2[5] <- NA
  cases <- list(
    list(call = quote(quillmoor(y ~ ., data = with_missing)), error = "Missing data in columns: x1, n2"),
    list(call = quote(quillmoor(y ~ ., data = data[0, ])), error = "empty"),
    list(call = quote(quillmoor(y ~ nothere, data = data)), error = "Unknown variables in the formula: nothere"),
    list(call = quote(quillmoor(y ~ y + x1, data = data)), error = "dependent variable 'y' is also among"),
    list(call = quote(quillmoor(y ~ ., data = data, mtry = 6)), error = "mtry must be"),
    list(call = quote(quillmoor(y ~ ., data = data, mtry = 0)), error = "mtry must be"),
    list(call = quote(quillmoor(y ~ ., data = data, case.weights = rep(1, 49))), error = "case.weights"),
    list(call = quote(quillmoor(y ~ ., data = data, probability = TRUE)), error = "needs a factor response"),
    list(call = quote(quillmoor(Species ~ ., data = iris, class.weights = c(1, 2))), error = "class.weights"),
    list(call = quote(quillmoor(y ~ ., data = data, split.select.weights = c(0.5, 0.5))),
         error = "split.select.weights"),
    list(call = quote(quillmoor(y ~ ., data = data, always.split.variables = "zz")),
         error = "Unknown always.split.variables: zz"),
    list(call = quote(quillmoor(x = data[, -1], y = data$y[-1])), error = "rows but y has"),
    list(call = quote(quillmoor(x = list(1, 2), y = 1:2)), error = "x must be"),
    list(call = quote(quillmoor(y ~ ., data = data, num.trees = 0)), error = "num.trees"),
    list(call = quote(quillmoor(y ~ ., data = data, sample.fraction = 1.5)), error = "sample.fraction"),
    list(call = quote(quillmoor(x = data[, -1], y = as.list(data$y))), error = "unsupported type")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$error, info = deparse(case$call))
  }
})

test_that("prediction refuses data that does not fit the model", {
  data <- regressionData(60)
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  expect_error(predict(rf, data[, c("x1", "x2")]), "Missing predictors in data: n1, n2, n3")
  bad <- data
  bad$x2[1] <- NaN
  expect_error(predict(rf, bad), "Missing data in columns: x2")
  expect_error(predict(rf, "text"), "data must be")
})

test_that("an engine error becomes an R error carrying the engine's message", {
  data <- regressionData(20)
  # A sample fraction too small to draw anything is refused by the engine.
  expect_error(quillmoor(y ~ ., data = data, sample.fraction = 0.01, num.trees = 2, num.threads = 2),
               "sample_fraction too small, no observations sampled.", class = "quillmoor_error")
})
