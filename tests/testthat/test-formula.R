# Model formulas work as in R's modelling functions, and the same terms are
# applied to new data.

test_that("formula terms give the same forest as their columns computed by hand", {
  p2 <- poly(mtcars$hp, 2)
  cases <- list(
    list(formula = mpg ~ log(hp) + I(wt^2), x = data.frame(log(mtcars$hp), mtcars$wt^2), y = mtcars$mpg),
    list(formula = mpg ~ poly(hp, 2) + wt, x = data.frame(p2[, 1], p2[, 2], mtcars$wt), y = mtcars$mpg),
    list(formula = log(mpg) ~ . - disp - drat - qsec - vs - am - gear - carb,
         x = mtcars[, c("cyl", "hp", "wt")], y = log(mtcars$mpg)),
    list(formula = mpg ~ hp:wt + factor(am):factor(vs),
         x = data.frame(mtcars$hp * mtcars$wt,
                        factor(paste(mtcars$am, mtcars$vs, sep = ":"), levels = c("0:0", "0:1", "1:0", "1:1"))),
         y = mtcars$mpg),
    list(formula = factor(cyl) ~ hp + wt, x = mtcars[, c("hp", "wt")], y = factor(mtcars$cyl))
  )
  for (case in cases) {
    info <- deparse(case$formula)
    rf <- quillmoor(case$formula, data = mtcars, num.trees = 10, num.threads = 2, seed = 3)
    by_hand <- quillmoor(x = case$x, y = case$y, num.trees = 10, num.threads = 2, seed = 3)
    expect_identical(rf$forest, by_hand$forest, info = info)
    expect_identical(predict(rf), predict(by_hand), info = info)
    # newdata goes through the training terms: rows in another order give
    # the same predictions as before.
    order <- c(5, 1, 3)
    expect_identical(predict(rf, mtcars[order, ], seed = 1), predict(rf, mtcars, seed = 1)[order], info = info)
  }
  classes <- quillmoor(factor(cyl) ~ hp + wt, data = mtcars, num.trees = 10, num.threads = 2, seed = 3)
  expect_equal(classes$treetype, "Classification")
  expect_equal(levels(predict(classes, mtcars[1:2, ])), c("4", "6", "8"))
  expect_equal(quillmoor(mpg ~ log(hp) + poly(wt, 2), data = mtcars, num.trees = 2, seed = 1)$independent.variable.names,
               c("log(hp)", "poly(wt, 2).1", "poly(wt, 2).2"))
})

test_that("poly() terms use the training data's coefficients on newdata", {
  rf <- quillmoor(mpg ~ poly(hp, 2), data = mtcars, num.trees = 20, num.threads = 2, seed = 1)
  # Predicting one car alone must equal predicting it among all cars: poly()
  # refitted on one row would give different (or no) columns.
  expect_equal(predict(rf, mtcars[7, ]), predict(rf, mtcars)[7])
})

test_that("backticked names and transformed responses work end to end", {
  data <- data.frame(`miles per gallon` = mtcars$mpg, `horse power` = mtcars$hp, weight = mtcars$wt,
                     check.names = FALSE)
  rf <- quillmoor(`miles per gallon` ~ `horse power` + log(weight), data = data, num.trees = 10,
                  num.threads = 2, seed = 1)
  expect_equal(rf$independent.variable.names, c("horse power", "log(weight)"))
  expect_length(predict(rf, data[1:4, ]), 4)
  dotted <- quillmoor(`miles per gallon` ~ ., data = data, num.trees = 10, num.threads = 2, seed = 1)
  expect_equal(dotted$independent.variable.names, c("horse power", "weight"))
  expect_equal(predict(dotted, as.matrix(data[1:2, 2:3])), predict(dotted, data[1:2, ]))
})

test_that("an interaction of a number and a factor is refused with the alternative", {
  expect_error(quillmoor(mpg ~ hp:factor(cyl), data = mtcars),
               "The interaction hp:factor(cyl) mixes numbers and factors", fixed = TRUE)
})

test_that("matrix columns of a data frame become one predictor per column", {
  set.seed(2)
  n <- 120
  data <- data.frame(y = numeric(n))
  data$m <- matrix(runif(n * 2), n, 2, dimnames = list(NULL, c("a", "b")))
  data$u <- matrix(runif(n * 2), n, 2)
  data$y <- 5 * data$m[, "b"] + rnorm(n, sd = 0.1)
  rf <- quillmoor(y ~ ., data = data, importance = "impurity", num.trees = 30, num.threads = 2, seed = 1)
  expect_equal(rf$independent.variable.names, c("m.a", "m.b", "u.1", "u.2"))
  expect_equal(names(which.max(importance(rf))), "m.b")
  by_xy <- quillmoor(x = data[, c("m", "u")], y = data$y, importance = "impurity", num.trees = 30,
                     num.threads = 2, seed = 1)
  expect_identical(by_xy$forest, rf$forest)
  expect_equal(predict(rf, data[1:3, ]), predict(by_xy, data[1:3, ]))
})
