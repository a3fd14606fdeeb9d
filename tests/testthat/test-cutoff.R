# Class cutoffs of classification predictions.

cutoffForest <- function() {
  quillmoor(Species ~ ., data = iris, num.trees = 30, num.threads = 2, seed = 3, verbose = FALSE)
}

test_that("each row gets the class with the largest vote share over its cutoff", {
  rf <- cutoffForest()
  rows <- iris[c(1, 51, 71, 84, 101, 120, 134, 135), ]
  shares <- predict(rf, rows, type = "prob")
  cases <- list(c(1, 1, 1), c(0.2, 0.3, 0.5), c(0.6, 0.1, 0.3), c(0.01, 1, 1))
  for (cutoff in cases) {
    expected <- levels(iris$Species)[apply(sweep(shares, 2, cutoff, "/"), 1, which.max)]
    predicted <- predict(rf, rows, cutoff = cutoff)
    expect_equal(as.character(predicted), expected)
    expect_equal(levels(predicted), levels(iris$Species))
    # Named cutoffs in another order mean the same.
    named <- setNames(cutoff, levels(iris$Species))[3:1]
    expect_equal(predict(rf, rows, cutoff = named), predicted)
  }
  # A tiny cutoff makes a class win wherever it has a vote.
  favoured <- predict(rf, rows, cutoff = c(1, 1, 1e-6))
  expect_equal(favoured == "virginica", shares[, "virginica"] > 0)
})

test_that("without newdata the cutoff applies to the out-of-bag votes", {
  rf <- cutoffForest()
  shares <- predict(rf, type = "prob")
  cutoff <- c(0.5, 0.25, 0.25)
  expected <- levels(iris$Species)[apply(sweep(shares, 2, cutoff, "/"), 1, which.max)]
  expect_equal(as.character(predict(rf, cutoff = cutoff)), expected)
})

test_that("rows left out for missing values keep their place with a cutoff", {
  rf <- cutoffForest()
  rows <- iris[1:4, ]
  rows$Petal.Length[2] <- NA
  predicted <- predict(rf, rows, na.action = na.exclude, cutoff = c(1, 1, 1))
  expect_length(predicted, 4)
  expect_true(is.na(predicted[2]))
  omitted <- predict(rf, rows, na.action = na.omit, cutoff = c(1, 1, 1))
  expect_length(omitted, 3)
  expect_equal(as.integer(attr(omitted, "na.action")), 2L)
})

test_that("a wrong cutoff is refused with the reason", {
  rf <- cutoffForest()
  probability <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 5, num.threads = 2, seed = 1,
                           verbose = FALSE)
  regression <- quillmoor(mpg ~ ., data = mtcars, num.trees = 5, num.threads = 2, seed = 1, verbose = FALSE)
  cases <- list(
    list(model = rf, cutoff = c(0.5, 0.5), error = "one value per class (3"),
    list(model = rf, cutoff = c(0.5, 0, 0.5), error = "positive numbers"),
    list(model = rf, cutoff = c(0.5, NA, 0.5), error = "positive numbers"),
    list(model = rf, cutoff = c(0.5, Inf, 0.5), error = "positive numbers"),
    list(model = rf, cutoff = c("a", "b", "c"), error = "positive numbers"),
    list(model = rf, cutoff = c(setosa = 1, versicolor = 1, other = 1), error = "name every class once"),
    list(model = rf, cutoff = c(setosa = 1, setosa = 1, virginica = 1), error = "name every class once"),
    list(model = rf, cutoff = c(1, 1, 1), type = "prob", error = "for type = \"response\""),
    list(model = probability, cutoff = c(1, 1, 1), error = "classification forests"),
    list(model = regression, cutoff = 1, error = "classification forests")
  )
  for (case in cases) {
    type <- if (is.null(case$type)) "response" else case$type
    expect_error(predict(case$model, iris[1:3, ], type = type, cutoff = case$cutoff), case$error, fixed = TRUE)
  }
})
