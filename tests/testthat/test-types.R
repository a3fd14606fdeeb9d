# Kinds of predictors and responses that used to give wrong results or
# obscure failures.

timeData <- function(n = 150, seed = 5) {
  set.seed(seed)
  hours <- runif(n, 0, 48)
  data.frame(y = ifelse(hours > 24, 10, 0) + rnorm(n, sd = 0.1), wait = as.difftime(hours, units = "hours"))
}

test_that("a time difference counts in the training units whatever units new data uses", {
  data <- timeData()
  rf <- quillmoor(y ~ wait, data = data, num.trees = 20, num.threads = 2, seed = 1)
  in_minutes <- data.frame(wait = as.difftime(c(2, 40) * 60, units = "mins"))
  in_hours <- data.frame(wait = as.difftime(c(2, 40), units = "hours"))
  expect_equal(predict(rf, in_minutes), predict(rf, in_hours))
  expect_lt(predict(rf, in_hours)[1], 5)
  expect_gt(predict(rf, in_hours)[2], 5)
  expect_error(predict(rf, data.frame(wait = c(2, 40))), "was a time difference (difftime) in the training data, not a number",
               fixed = TRUE)
})

test_that("POSIXlt columns are read as POSIXct, and dates must stay dates", {
  set.seed(6)
  n <- 100
  times <- as.POSIXct("2024-01-01", tz = "UTC") + runif(n, 0, 86400 * 10)
  data <- data.frame(y = as.numeric(times > as.POSIXct("2024-01-06", tz = "UTC")) * 3 + rnorm(n, sd = 0.1))
  data$when <- as.POSIXlt(times)
  data$day <- as.Date(times)
  rf_lt <- quillmoor(y ~ ., data = data, num.trees = 10, num.threads = 2, seed = 2)
  ct <- data
  ct$when <- times
  rf_ct <- quillmoor(y ~ ., data = ct, num.trees = 10, num.threads = 2, seed = 2)
  expect_identical(rf_lt$forest, rf_ct$forest)
  expect_equal(predict(rf_lt, ct[1:5, ]), predict(rf_ct, data[1:5, ]))
  by_xy <- quillmoor(x = data[, c("when", "day")], y = data$y, num.trees = 10, num.threads = 2, seed = 2)
  expect_identical(by_xy$forest, rf_ct$forest)
  wrong <- data[1:3, ]
  wrong$day <- as.POSIXct(wrong$day)
  expect_error(predict(rf_lt, wrong), "Predictor 'day' was a date (Date) in the training data, not a time (POSIXct).",
               fixed = TRUE)
})

test_that("text or a factor where training had numbers, dates or times is refused with the conversion to use", {
  n <- 40
  data <- data.frame(y = seq_len(n) + 0.5, x = seq_len(n) / 2, day = as.Date("2024-01-01") + seq_len(n),
                     when = as.POSIXct("2024-01-01", tz = "UTC") + 3600 * seq_len(n))
  data$gap <- as.difftime(seq_len(n), units = "hours")
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  cases <- list(
    list(column = "day", value = as.character(data$day[1:3]),
         says = "Predictor 'day' was a date (Date) in the training data, not text (character); convert it with as.Date()."),
    list(column = "when", value = format(data$when[1:3]),
         says = "'when' was a time (POSIXct) in the training data, not text (character); convert it with as.POSIXct()."),
    list(column = "gap", value = c("1", "2", "3"),
         says = "was a time difference (difftime) in the training data, not text (character); convert it with as.difftime()."),
    list(column = "x", value = factor(c("0.5", "1", "1.5")),
         says = "'x' was a number in the training data, not a factor; convert it with as.numeric(as.character())."),
    list(column = "x", value = c("0.5", "1", "1.5"),
         says = "'x' was a number in the training data, not text (character); convert it with as.numeric().")
  )
  for (case in cases) {
    new <- data[1:3, ]
    new[[case$column]] <- case$value
    expect_error(predict(rf, new), case$says, fixed = TRUE, info = case$says)
  }
})

test_that("logical and pattern sparse matrices are read as numbers", {
  set.seed(7)
  dense <- matrix(runif(300) > 0.7, 100, 3, dimnames = list(NULL, c("a", "b", "c")))
  y <- 4 * dense[, "a"] + rnorm(100, sd = 0.1)
  reference <- quillmoor(x = dense * 1, y = y, num.trees = 10, num.threads = 2, seed = 3)
  logical_sparse <- Matrix::Matrix(dense, sparse = TRUE)
  pattern_sparse <- methods::as(logical_sparse, "nMatrix")
  expect_s4_class(logical_sparse, "lgCMatrix")
  expect_s4_class(pattern_sparse, "ngCMatrix")
  for (x in list(logical_sparse, pattern_sparse)) {
    rf <- quillmoor(x = x, y = y, num.trees = 10, num.threads = 2, seed = 3)
    expect_identical(rf$forest, reference$forest)
    expect_equal(predict(rf, x[1:5, ]), predict(reference, dense[1:5, ] * 1))
  }
})

test_that("empty or NA column names are refused at training", {
  m <- regressionMatrix(30)
  for (bad in list(c("y", "a", "", "c"), c("y", "a", NA, "c"))) {
    x <- m
    colnames(x) <- bad
    expect_error(quillmoor(x = x[, -1], y = x[, 1]), "Predictors must all have names; column 2 has an empty or NA name.",
                 fixed = TRUE)
  }
})

test_that("a response too large for the forest's sums of squares is refused; up to the bound all stays finite", {
  d <- regressionData(60)
  for (largest in c(1e308, -1e308, 1.0000001e70, -1e200)) {
    huge <- d
    huge$y[c(2, 5)] <- largest
    expect_error(quillmoor(y ~ ., data = huge, num.trees = 2, num.threads = 2, seed = 1),
                 sprintf("The response y holds values too large for the forest's sums of squares (largest magnitude %s,",
                         format(abs(largest), digits = 3)), fixed = TRUE, info = format(largest))
  }
  # At the bound: predictions, the out-of-bag error and every importance are
  # finite numbers.
  bound <- d
  bound$y <- ifelse(d$x1 > 0.5, 1, -1) * 1e70
  for (importance in c("impurity", "merrow")) {
    rf <- quietly(quillmoor(y ~ ., data = bound, num.trees = 10, importance = importance, keep.inbag = TRUE,
                            num.threads = 2, seed = 1))
    expect_true(is.finite(rf$prediction.error), info = importance)
    expect_true(all(is.finite(predict(rf, bound))), info = importance)
    expect_true(all(is.finite(rf$variable.importance)), info = importance)
  }
  permuted <- permutationImportance(rf, seed = 1, num.threads = 2)
  expect_true(all(is.finite(as.matrix(permuted[, c("importance", "standard.error")]))))
  expect_gt(permuted["x1", "importance"], 0)
})

test_that("the response: few values warn, infinite values are refused, one column is a vector", {
  d <- regressionData(60)
  expect_warning(quillmoor(x = d[, -1], y = rep(1:3, 20), num.trees = 2, num.threads = 2, seed = 1),
                 "The response y has only 3 distinct values, so a regression forest is grown. For classes, make it a factor.",
                 fixed = TRUE)
  expect_warning(quillmoor(x = d[, -1], y = d$y, num.trees = 2, num.threads = 2, seed = 1), NA)
  infinite <- d
  infinite$y[c(4, 9)] <- c(Inf, -Inf)
  expect_error(quillmoor(y ~ ., data = infinite), "The response y holds infinite values (rows 4, 9)", fixed = TRUE)
  # log() of negative numbers: NaN, a missing value.
  expect_error(suppressWarnings(quillmoor(log(y - 100) ~ ., data = d)),
               "Missing values (NA) in the response log(y - 100)", fixed = TRUE)

  reference <- quillmoor(x = d[, -1], y = d$y, num.trees = 5, num.threads = 2, seed = 1)
  as_frame <- quillmoor(x = d[, -1], y = d[, "y", drop = FALSE], num.trees = 5, num.threads = 2, seed = 1)
  expect_identical(as_frame$forest, reference$forest)
  expect_identical(as_frame$predictions, reference$predictions)
  skip_if_not_installed("tibble")
  as_tibble <- quillmoor(x = tibble::as_tibble(d[, -1]), y = tibble::tibble(y = d$y), num.trees = 5,
                         num.threads = 2, seed = 1)
  expect_identical(as_tibble$forest, reference$forest)
  expect_equal(predict(as_tibble, tibble::as_tibble(d[1:3, ])), predict(reference, d[1:3, ]))
})
