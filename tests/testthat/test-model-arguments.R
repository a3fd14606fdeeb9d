# R's modelling arguments subset and weights in the formula interface, and
# randomForest's argument names answered with quillmoor's.

grow <- function(...) {
  quillmoor(..., num.trees = 20, num.threads = 2, seed = 5, verbose = FALSE)
}

test_that("subset grows the same forest as the rows selected by hand", {
  data <- regressionData(100)
  chosen <- data$x1 > 0.3
  cases <- list(
    list(by_subset = grow(y ~ ., data = data, subset = x1 > 0.3), by_hand = grow(y ~ ., data = data[chosen, ])),
    list(by_subset = grow(y ~ ., data = data, subset = which(chosen)), by_hand = grow(y ~ ., data = data[chosen, ])),
    list(by_subset = grow(y ~ x1 + x2, data = data, subset = 1:60), by_hand = grow(y ~ x1 + x2, data = data[1:60, ]))
  )
  for (case in cases) {
    expect_identical(case$by_subset$forest, case$by_hand$forest)
    expect_identical(case$by_subset$predictions, case$by_hand$predictions)
  }
})

test_that("subset reads variables of the caller where data does not have them", {
  data <- regressionData(60)
  rows <- 11:50
  expect_identical(grow(y ~ ., data = data, subset = rows)$forest, grow(y ~ ., data = data[rows, ])$forest)
})

test_that("weights are the case weights of the rows, after subset and missing values", {
  data <- regressionData(80)
  data$w <- rep(c(0, 1, 3, 1), 20)
  expect_identical(grow(y ~ . - w, data = data, weights = w)$forest,
                   grow(y ~ . - w, data = data, case.weights = data$w)$forest)
  expect_identical(grow(y ~ . - w, data = data, weights = w, subset = 1:40)$forest,
                   grow(y ~ . - w, data = data[1:40, ], case.weights = data$w[1:40])$forest)
  missing <- data
  missing$x2[c(2, 7)] <- NA
  expect_identical(grow(y ~ . - w, data = missing, weights = w, na.action = na.omit)$forest,
                   grow(y ~ . - w, data = data[-c(2, 7), ], case.weights = data$w[-c(2, 7)])$forest)
})

test_that("wrong subset and weights are refused in the user's terms", {
  data <- regressionData(30)
  x <- data[, -1]
  cases <- list(
    list(call = quote(grow(y ~ ., data = data, weights = rep("a", 30))), error = "weights must be numbers"),
    list(call = quote(grow(y ~ ., data = data, weights = rep(1, 30), case.weights = rep(1, 30))),
         error = "not both"),
    list(call = quote(grow(x = x, y = data$y, subset = 1:10)), error = "subset is for the formula interface"),
    list(call = quote(grow(x = x, y = data$y, weights = rep(1, 30))), error = "give case.weights"),
    list(call = quote(grow(y ~ ., data = data, weights = rep(-1, 30))), error = "case.weights")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$error, fixed = TRUE)
  }
})

test_that("randomForest's argument names are answered with quillmoor's", {
  cases <- list(
    list(argument = list(ntree = 10), hint = "num.trees"),
    list(argument = list(nodesize = 3), hint = "min.node.size"),
    list(argument = list(sampsize = 20), hint = "sample.fraction"),
    list(argument = list(strata = iris$Species), hint = "one fraction per class"),
    list(argument = list(replace = FALSE), hint = "sample.with.replacement"),
    list(argument = list(classwt = c(1, 2, 1)), hint = "class.weights"),
    list(argument = list(importance = TRUE), hint = "permutationImportance()"),
    list(argument = list(importance = FALSE), hint = "importance = \"none\", the default"),
    list(argument = list(mtyr = 2), hint = "quillmoor() has no argument mtyr.")
  )
  for (case in cases) {
    expect_error(do.call(quillmoor, c(list(Species ~ ., data = iris, num.trees = 5, num.chunks = NULL),
                                      case$argument)),
                 case$hint, fixed = TRUE)
  }
})
