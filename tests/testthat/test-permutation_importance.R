# Permutation importance: its ranking on Friedman #1 beside randomForest's,
# its independence of the thread count, and the forests and data it needs.

friedmanData <- function(n, seed) {
  set.seed(seed)
  friedman <- mlbench::mlbench.friedman1(n, sd = 1)
  data.frame(friedman$x, y = friedman$y)
}

test_that("informative predictors of Friedman #1 rank above noise, as randomForest ranks them", {
  skip_if_not_installed("mlbench")
  skip_if_not_installed("randomForest")
  data <- friedmanData(500, 1)
  rf <- quillmoor(y ~ ., data = data, num.trees = 200, keep.inbag = TRUE, num.threads = 2, seed = 3)
  vi <- permutationImportance(rf, data, num.threads = 2, seed = 5)
  expect_s3_class(vi, "quillmoor.importance")
  expect_equal(row.names(vi), paste0("X", 1:10))
  expect_equal(attr(vi, "num.trees"), 200)
  informative <- paste0("X", 1:5)
  noise <- paste0("X", 6:10)
  expect_gt(min(vi[informative, "importance"]), max(vi[noise, "importance"]))
  expect_true(all(vi[informative, "importance"] > 4 * vi[informative, "standard.error"]))
  expect_equal(vi$scaled, vi$importance / vi$standard.error)

  set.seed(2)
  reference <- randomForest::randomForest(y ~ ., data = data, ntree = 200, importance = TRUE)
  theirs <- randomForest::importance(reference, type = 1)[, 1]
  expect_setequal(names(sort(theirs, decreasing = TRUE))[1:5], informative)
  expect_equal(names(which.max(theirs)), row.names(vi)[which.max(vi$importance)])
  expect_gt(stats::cor(vi$importance, theirs, method = "spearman"), 0.7)
})

test_that("each kind gives the same importance for 1 and 2 threads, set by the seed", {
  data <- separableData(120)
  data$noise <- runif(120)
  regression_data <- regressionData(150)
  forests <- list(
    regression = quillmoor(y ~ ., data = regression_data, num.trees = 30, keep.inbag = TRUE,
                           num.threads = 2, seed = 1),
    classification = quillmoor(class ~ ., data = data, num.trees = 30, keep.inbag = TRUE, num.threads = 2,
                               seed = 1),
    probability = quillmoor(class ~ ., data = data, probability = TRUE, num.trees = 30, keep.inbag = TRUE,
                            num.threads = 2, seed = 1)
  )
  for (kind in names(forests)) {
    rf <- forests[[kind]]
    one <- permutationImportance(rf, num.threads = 1, seed = 7)
    two <- permutationImportance(rf, num.threads = 2, seed = 7)
    expect_identical(one, two, info = kind)
    expect_false(identical(one$importance, permutationImportance(rf, num.threads = 2, seed = 8)$importance),
                 info = kind)
    expect_equal(attr(one, "error"), quillmoor:::errorMeasureName(kind), info = kind)
    set.seed(4)
    drawn <- permutationImportance(rf, num.threads = 2)
    set.seed(4)
    expect_identical(permutationImportance(rf, num.threads = 1), drawn, info = kind)
  }
  # x1 decides the class; x2 and the noise nothing.
  vi <- permutationImportance(forests$classification, num.threads = 2, seed = 7)
  expect_equal(row.names(vi)[which.max(vi$importance)], "x1")
  expect_lt(abs(vi["noise", "importance"]), 0.05)
})

test_that("a forest without in-bag counts is refused with the call that grows it again with them", {
  data <- regressionData(80)
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, num.threads = 2, seed = 21)
  expect_error(permutationImportance(rf, data), "update\\(model, keep.inbag = TRUE, seed = 21\\)")
  again <- update(rf, keep.inbag = TRUE, seed = rf$seed)
  same <- setdiff(names(rf$forest), "inbag.counts")
  expect_identical(again$forest[same], rf$forest[same])
  expect_equal(lengths(again$forest$inbag.counts), rep(80, 10))
  expect_s3_class(permutationImportance(again, data, num.threads = 2, seed = 1), "quillmoor.importance")
})

test_that("the training data is given or found, and other data is refused", {
  data <- regressionData(80)
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, keep.inbag = TRUE, num.threads = 2, seed = 2)
  given <- permutationImportance(rf, data, num.threads = 2, seed = 1)
  expect_identical(permutationImportance(rf, num.threads = 2, seed = 1), given)
  expect_identical(permutationImportance(rf, data[, -1], num.threads = 2, seed = 1), given)
  expect_error(permutationImportance(rf, data[1:40, ]), "training data: 80 samples, not 40")
  expect_error(permutationImportance(rf, transform(data, y = rev(y))), "response differs")

  hidden <- data
  lost <- quillmoor(y ~ ., data = hidden, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 2)
  rm(hidden)
  expect_error(permutationImportance(lost), "needs the training data: give it as data =")

  predictors <- data[, -1]
  xy <- quillmoor(x = predictors, y = data$y, num.trees = 10, keep.inbag = TRUE, num.threads = 2, seed = 2)
  expect_identical(permutationImportance(xy, num.threads = 2, seed = 1)$importance, given$importance)
  # A call that holds an expression is not run to find the data.
  computed <- quillmoor(y ~ ., data = regressionData(80), num.trees = 5, keep.inbag = TRUE, num.threads = 2,
                        seed = 2)
  expect_error(permutationImportance(computed), "needs the training data")
})

test_that("what the importance cannot use is refused with a reason", {
  data <- regressionData(60)
  no_oob <- quillmoor(y ~ ., data = data, num.trees = 5, keep.inbag = TRUE, sample.with.replacement = FALSE,
                      sample.fraction = 1, num.threads = 2, seed = 2)
  expect_error(permutationImportance(no_oob, data), "No tree has out-of-bag rows")
  expect_error(permutationImportance("rf", data), "model must be a forest grown by quillmoor")
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 2)
  expect_error(permutationImportance(rf, data, seed = 0), "seed must be a whole number from 1")
  expect_error(permutationImportance(rf, data, num.threads = 0), "num.threads must be")
})

test_that("the importance prints sorted with the error it measures", {
  data <- regressionData(80)
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, keep.inbag = TRUE, num.threads = 2, seed = 2)
  vi <- permutationImportance(rf, num.threads = 2, seed = 1)
  printed <- capture.output(print(vi))
  expect_match(printed[1], "^Permutation importance \\(increase of the out-of-bag mean squared error, 10 trees\\)")
  shown <- trimws(sub(" .*", "", printed[-(1:3)]))
  expect_equal(shown, row.names(vi)[order(-vi$importance)])
})
