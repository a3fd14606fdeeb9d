# predict() follows R's conventions: it returns the predictions themselves,
# takes newdata, and without newdata gives the out-of-bag predictions.

test_that("predictions are a vector, a factor with every level, or a probability matrix", {
  levels3 <- c(levels(iris$Species), "unseen")
  flowers <- iris
  flowers$Species <- factor(flowers$Species, levels = levels3)
  regression <- quillmoor(Sepal.Length ~ ., iris, num.trees = 20, num.threads = 2, seed = 1)
  classification <- quillmoor(Species ~ ., flowers, num.trees = 20, num.threads = 2, seed = 1)
  probability <- quillmoor(Species ~ ., flowers, probability = TRUE, num.trees = 20, num.threads = 2, seed = 1)
  rows <- iris[c(1, 51, 101), ]

  by_regression <- predict(regression, newdata = rows)
  expect_true(is.numeric(by_regression) && is.null(dim(by_regression)) && is.null(names(by_regression)))
  expect_length(by_regression, 3)

  classes <- predict(classification, newdata = rows)
  expect_identical(levels(classes), levels3)
  expect_equal(as.character(classes), c("setosa", "versicolor", "virginica"))

  probabilities <- predict(probability, newdata = rows)
  expect_equal(colnames(probabilities), levels3)
  expect_equal(unname(probabilities[, "unseen"]), c(0, 0, 0))
  expect_equal(unname(rowSums(probabilities)), rep(1, 3))
  expect_identical(predict(probability, rows, type = "prob"), probabilities)
  per_tree <- predict(probability, rows, type = "perTree")
  expect_equal(dim(per_tree), c(3, 4, 20))
  expect_equal(dimnames(per_tree)[[2]], levels3)

  # A classification forest's "prob" is the share of trees voting for each
  # class, which its per-tree predictions show.
  votes <- predict(classification, rows, type = "perTree")
  shares <- predict(classification, rows, type = "prob")
  expect_equal(colnames(shares), levels3)
  expect_equal(unname(shares[, "versicolor"]), rowMeans(votes == "versicolor"))
  expect_equal(unname(rowSums(shares)), rep(1, 3))
  expect_equal(colnames(shares)[max.col(shares)], as.character(classes))
})

test_that("without newdata, predict() gives the out-of-bag predictions", {
  rf <- quillmoor(mpg ~ ., mtcars, num.trees = 50, num.threads = 2, seed = 2)
  expect_identical(predict(rf), rf$predictions)
  expect_equal(mean((predict(rf) - mtcars$mpg)^2), rf$prediction.error)
  no_oob <- quillmoor(mpg ~ ., mtcars, num.trees = 5, oob.error = FALSE, num.threads = 2, seed = 2)
  expect_error(predict(no_oob), "oob.error = FALSE); give newdata.", fixed = TRUE)
})

test_that("no rows give an empty result of the prediction's type", {
  regression <- quillmoor(mpg ~ ., mtcars, num.trees = 5, num.threads = 2, seed = 1)
  classification <- quillmoor(Species ~ ., iris, num.trees = 5, num.threads = 2, seed = 1)
  probability <- quillmoor(Species ~ ., iris, probability = TRUE, num.trees = 5, num.threads = 2, seed = 1)
  expect_warning(empty <- predict(regression, mtcars[0, ]), NA)
  expect_identical(empty, numeric(0))
  expect_identical(predict(classification, iris[0, ]), factor(character(0), levels = levels(iris$Species)))
  expect_equal(dim(predict(probability, iris[0, ])), c(0, 3))
  expect_equal(colnames(predict(classification, iris[0, ], type = "prob")), levels(iris$Species))
  expect_equal(dim(predict(regression, mtcars[0, ], type = "terminalNodes")), c(0, 5))
  expect_equal(dim(predict(probability, iris[0, ], type = "perTree")), c(0, 3, 5))
})

test_that("a matrix newdata is matched by column name, whatever its order or extra columns", {
  x <- as.matrix(iris[, 2:4])
  rf <- quillmoor(x = x, y = iris$Sepal.Length, num.trees = 20, num.threads = 2, seed = 1)
  expected <- predict(rf, x)
  shuffled <- cbind(extra = 1, x[, c(3, 1, 2)])
  expect_identical(predict(rf, shuffled), expected)
  # Missing values are found in a matrix as in a data frame.
  with_gap <- x
  with_gap[2, "Petal.Width"] <- NA
  expect_error(predict(rf, with_gap), "Missing values")
  excluded <- predict(rf, with_gap, na.action = na.exclude)
  expect_true(is.na(excluded[2]))
  expect_identical(excluded[-2], expected[-2])
})

test_that("newdata without column names is taken by position only from a model grown on unnamed columns", {
  cars <- as.matrix(mtcars[1:8, -1])
  named_models <- list(
    data.frame = quillmoor(mpg ~ ., mtcars, num.trees = 10, num.threads = 2, seed = 1),
    named.matrix = quillmoor(x = as.matrix(mtcars[, -1]), y = mtcars$mpg, num.trees = 10, num.threads = 2, seed = 1)
  )
  for (name in names(named_models)) {
    # Reversed columns without names would be read as the wrong variables.
    expect_error(predict(named_models[[name]], unname(cars[, 10:1])),
                 "newdata has no column names, but the model was grown on named predictors (cyl, disp", fixed = TRUE,
                 info = name)
    expect_error(predict(named_models[[name]], unname(cars)), "give newdata these column names", info = name)
  }
  unnamed <- quillmoor(x = unname(as.matrix(mtcars[, -1])), y = mtcars$mpg, num.trees = 10, num.threads = 2,
                       seed = 1)
  expect_identical(predict(unnamed, unname(cars)), predict(unnamed, `colnames<-`(cars, paste0("X", 1:10))))
  expect_error(predict(unnamed, unname(cars[, 1:3])), "no column names and 3 columns; the model has 10", fixed = TRUE)
})

test_that("a model without its record of the predictors says so instead of failing in the engine", {
  rf <- quillmoor(mpg ~ ., mtcars, num.trees = 5, num.threads = 2, seed = 1)
  rf$predictor.info <- NULL
  expect_error(predict(rf, mtcars[1:3, ]), "The model has no predictor.info, the record of its predictors' names",
               fixed = TRUE)
})
