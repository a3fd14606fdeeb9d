# Rows with missing values follow the na.action rule, at training and again
# at prediction.

missingData <- function() {
  data <- regressionData(80)
  data$f <- factor(rep(c("u", "v", "w", "v"), 20))
  data$x1[c(3, 9)] <- NA
  data$f[5] <- NA
  data$y[7] <- NA
  data
}

test_that("na.fail names the columns with missing values and the ways on", {
  data <- missingData()
  expect_error(quillmoor(y ~ ., data = data), "Missing values (NA) in the response y (rows 7)", fixed = TRUE)
  complete_y <- data[-7, ]
  expect_error(quillmoor(y ~ ., data = complete_y),
               paste("Missing values (NA) in the predictors: x1, f (3 rows). Use na.action = na.omit to leave",
                     "those rows out, or na.action = na.impute"), fixed = TRUE)
  expect_error(quillmoor(x = complete_y[, -1], y = complete_y$y, na.action = "na.fail"), "x1, f (3 rows)",
               fixed = TRUE)
})

test_that("each rule grows on the rows it keeps and treats new rows the same way", {
  data <- missingData()
  complete <- data[-c(3, 5, 7, 9), ]
  rows <- c(3, 5, 7, 9)
  grown <- lapply(c(omit = "na.omit", exclude = "na.exclude"), function(rule) {
    quillmoor(y ~ ., data = data, na.action = get(rule), num.trees = 20, num.threads = 2, seed = 4)
  })
  reference <- quillmoor(y ~ ., data = complete, num.trees = 20, num.threads = 2, seed = 4)
  for (rf in grown) {
    expect_identical(rf$forest, reference$forest)
    expect_equal(rf$num.samples, 76)
    expect_equal(as.vector(rf$na.action), rows)
  }
  # Out-of-bag: na.omit gives the kept rows, na.exclude all rows with NA
  # where rows were left out.
  expect_identical(as.vector(predict(grown$omit)), predict(reference))
  oob <- predict(grown$exclude)
  expect_length(oob, 80)
  expect_true(all(is.na(oob[rows])))
  expect_identical(oob[-rows], predict(reference))
  # New data: row 7 has all predictors and is predicted; 3, 5 and 9 are not.
  new_omit <- predict(grown$omit, data)
  expect_equal(as.vector(attr(new_omit, "na.action")), c(3, 5, 9))
  expect_length(new_omit, 77)
  new_exclude <- predict(grown$exclude, data)
  expect_true(all(is.na(new_exclude[c(3, 5, 9)])) && !is.na(new_exclude[7]))
  expect_equal(new_exclude[-c(3, 5, 9)], as.vector(new_omit))
  expect_error(predict(reference, data), "Missing values (NA) in newdata: x1, f (3 rows)", fixed = TRUE)
  expect_equal(predict(reference, data, na.action = na.exclude), new_exclude)
})

test_that("case weights and in-bag counts given per data row lose the entries of the rows left out", {
  data <- missingData()
  rows <- c(3, 5, 7, 9)
  complete <- data[-rows, ]
  weights <- seq_len(80) %% 4 + 1
  counts <- rep(c(0, 1, 2, 1), 20)
  per_tree <- list(counts, rev(counts), counts)
  cases <- list(
    list(what = "case.weights", full = list(case.weights = weights), kept = list(case.weights = weights[-rows])),
    list(what = "manual.inbag", full = list(manual.inbag = counts), kept = list(manual.inbag = counts[-rows])),
    list(what = "manual.inbag per tree", full = list(manual.inbag = per_tree),
         kept = list(manual.inbag = lapply(per_tree, function(v) v[-rows]))))
  grow <- function(data, settings, rule = na.fail) {
    do.call(quillmoor, c(list(y ~ ., data = data, na.action = rule, num.trees = 3, keep.inbag = TRUE,
                              num.threads = 2, seed = 4), settings))
  }
  for (case in cases) {
    reference <- grow(complete, case$kept)
    for (rule in list(na.omit, na.exclude)) {
      rf <- grow(data, case$full, rule)
      expect_identical(rf$forest, reference$forest, info = case$what)
    }
    # Given for the rows kept, as before, they are taken as they are.
    expect_identical(grow(data, case$kept, na.omit)$forest, reference$forest, info = case$what)
  }
  expect_error(grow(data, list(case.weights = weights[1:50]), na.omit),
               "case.weights must have one weight per sample (76), not 50.", fixed = TRUE)
})

test_that("na.impute fills predictors with training medians and most frequent levels", {
  data <- missingData()[-7, ]
  rf <- quillmoor(y ~ ., data = data, na.action = na.impute, num.trees = 20, num.threads = 2, seed = 4)
  filled <- data
  filled$x1[is.na(filled$x1)] <- median(data$x1, na.rm = TRUE)
  filled$f[is.na(filled$f)] <- "v"
  by_hand <- quillmoor(y ~ ., data = filled, num.trees = 20, num.threads = 2, seed = 4)
  expect_identical(rf$forest, by_hand$forest)
  expect_identical(na.impute(data[, -1]), filled[, -1])
  # A new row is filled with the training values, not with its own data.
  new <- data.frame(x1 = NA, x2 = 0.5, n1 = NA, n2 = 0.1, n3 = 0.2, f = factor(NA, levels = "u"))
  expected <- new
  expected$x1 <- median(data$x1, na.rm = TRUE)
  expected$n1 <- median(data$n1)
  expected$f <- "v"
  expect_equal(predict(rf, new), predict(by_hand, expected))
})

test_that("na.impute leaves out only the rows without a response, saying how many", {
  data <- missingData()
  weights <- seq_len(nrow(data))
  expect_message(rf <- quillmoor(y ~ ., data = data, na.action = na.impute, case.weights = weights,
                                 num.trees = 20, num.threads = 2, seed = 4),
                 "1 of 80 rows have no value of the response y (rows 7) and are left out", fixed = TRUE)
  # The same forest as from the rows with a response; their predictor gaps
  # are filled from these rows alone.
  kept <- quillmoor(y ~ ., data = data[-7, ], na.action = na.impute, case.weights = weights[-7],
                    num.trees = 20, num.threads = 2, seed = 4)
  expect_identical(rf$forest, kept$forest)
  expect_identical(rf$imputation, kept$imputation)
  expect_equal(as.vector(rf$na.action), 7)
  expect_length(predict(rf), 79)
  no_response <- data
  no_response$y <- NA_real_
  expect_error(quillmoor(y ~ ., data = no_response, na.action = na.impute),
               "The response y has no value in any row", fixed = TRUE)
})

test_that("na.impute works on matrices and sparse matrices", {
  m <- regressionMatrix(40)
  x <- m[, -1]
  x[c(2, 5), 1] <- NA
  filled <- x
  filled[c(2, 5), 1] <- median(x[, 1], na.rm = TRUE)
  expect_equal(na.impute(x), filled)
  expect_equal(na.impute(unname(x)), unname(filled))
  expect_error(quillmoor(x = unname(x), y = m[, 1]), "Missing values (NA) in the predictors: X1 (2 rows)", fixed = TRUE)
  sparse <- Matrix::Matrix(x, sparse = TRUE)
  rf <- quillmoor(x = sparse, y = m[, 1], na.action = na.impute, num.trees = 5, num.threads = 2, seed = 1)
  by_hand <- quillmoor(x = Matrix::Matrix(filled, sparse = TRUE), y = m[, 1], num.trees = 5, num.threads = 2,
                       seed = 1)
  expect_identical(rf$forest, by_hand$forest)
  expect_error(na.impute(list(1, NA)), "na.impute() fills a data frame or a numeric matrix", fixed = TRUE)
})

test_that("na.impute at prediction needs a forest grown with it", {
  data <- regressionData(60)
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  new <- data[1:2, ]
  new$x1[1] <- NA
  expect_error(predict(rf, new), "Use na.action = na.omit or na.exclude to leave those rows out.", fixed = TRUE)
  expect_error(predict(rf, new, na.action = na.impute), "only a forest grown with na.action = na.impute keeps",
               fixed = TRUE)
  expect_equal(is.na(predict(rf, new, na.action = "na.exclude")), c(TRUE, FALSE))
  not_a_number <- data[1:2, ]
  not_a_number$x2[2] <- NaN
  expect_error(predict(rf, not_a_number), "Missing values (NA) in newdata: x2 (1 row).", fixed = TRUE)
})

test_that("proximity imputation fills each gap from the observed values weighted by proximity", {
  set.seed(6)
  data <- iris[, 1:4]
  data$kind <- factor(ifelse(iris$Sepal.Length > 5.8, "long", "short"))
  data$wide <- iris$Sepal.Width > 3
  gappy <- data
  gaps <- list(Petal.Length = c(3, 70, 120, 140), kind = c(10, 80), wide = c(15, 99))
  for (name in names(gaps)) gappy[[name]][gaps[[name]]] <- NA
  # One round by hand: the rough fill, the forest grown on it with the seed,
  # and the proximity-weighted average or vote of the observed rows.
  filled <- na.impute(gappy, method = "proximity", y = iris$Species, iterations = 1, num.trees = 30,
                      num.threads = 2, seed = 7)
  rough <- na.impute(gappy)
  rf <- quillmoor(x = rough, y = iris$Species, num.trees = 30, num.threads = 2, seed = 7, verbose = FALSE)
  prox <- proximity(rf, rough, num.threads = 2)
  rows <- gaps$Petal.Length
  observed <- setdiff(1:150, rows)
  weights <- prox[rows, observed]
  expect_equal(filled$Petal.Length[rows], unname(drop(weights %*% gappy$Petal.Length[observed]) / rowSums(weights)))
  for (name in c("kind", "wide")) {
    rows <- gaps[[name]]
    observed <- setdiff(1:150, rows)
    votes <- sapply(c("FALSE", "TRUE", "long", "short"), function(value)
      rowSums(prox[rows, observed, drop = FALSE][, as.character(gappy[[name]][observed]) == value, drop = FALSE]))
    expect_equal(as.character(filled[[name]][rows]), colnames(votes)[max.col(votes, ties.method = "first")],
                 info = name)
  }
  expect_identical(class(filled$wide), "logical")
  expect_identical(levels(filled$kind), levels(data$kind))
  # Everything observed stays as it was.
  expect_identical(filled[-unique(unlist(gaps)), ], gappy[-unique(unlist(gaps)), ])
})

test_that("proximity imputation comes closer to the true values than the medians on structured data", {
  gappy <- iris[, 1:4]
  rows <- seq(5, 150, by = 10)
  gappy$Petal.Length[rows] <- NA
  filled <- na.impute(gappy, method = "proximity", y = iris$Species, num.trees = 50, num.threads = 2, seed = 1)
  error <- function(values) mean((values[rows] - iris$Petal.Length[rows])^2)
  expect_lt(error(filled$Petal.Length), error(na.impute(gappy)$Petal.Length) / 4)
  matrix_filled <- na.impute(as.matrix(gappy), method = "proximity", y = iris$Species, num.trees = 50,
                             num.threads = 2, seed = 1)
  expect_equal(unname(matrix_filled[, "Petal.Length"]), filled$Petal.Length)
})

test_that("proximity imputation refuses what it cannot fill", {
  gappy <- iris[, 1:4]
  gappy$Sepal.Width[3] <- NA
  y <- iris$Species
  y_gap <- replace(y, 5, NA)
  refusals <- list(
    list(quote(na.impute(gappy, method = "proximity")), "needs the response y, one value per row of the data (150 rows)"),
    list(quote(na.impute(gappy, method = "proximity", y = y[-1])), "needs the response y"),
    list(quote(na.impute(gappy, method = "proximity", y = y_gap)), "needs y without missing values"),
    list(quote(na.impute(gappy, method = "nearest")), "method must be one of"),
    list(quote(na.impute(gappy, method = "proximity", y = y, iterations = 0)), "iterations must be a whole number")
  )
  for (refusal in refusals) {
    expect_error(eval(refusal[[1]]), refusal[[2]], fixed = TRUE, info = deparse(refusal[[1]]))
  }
  # Nothing missing: nothing to grow.
  expect_identical(na.impute(iris[, 1:4], method = "proximity"), iris[, 1:4])
})
