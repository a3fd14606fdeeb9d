# plot() of a forest: the out-of-bag error of its first trees, built from
# each tree's predictions and in-bag counts, checked against the forest's own
# out-of-bag error and against a plain recomputation.

# The out-of-bag error of the first `t` trees, computed plainly from the
# per-tree predictions of the training rows: for each row the trees that
# left it out of bag, their mean or their vote.
plainOobError <- function(rf, data, t) {
  counts <- rf$forest$inbag.counts[seq_len(t)]
  out_of_bag <- sapply(counts, function(count) count == 0)
  per_tree <- predict(rf, data, type = "perTree")
  y <- rf$y
  errors <- c()
  if (rf$kind == "regression") {
    for (row in seq_along(y)) {
      trees <- which(out_of_bag[row, ])
      if (length(trees) > 0) errors <- c(errors, (mean(per_tree[row, trees]) - y[row])^2)
    }
    return(mean(errors))
  }
  wrong <- rep(NA, length(y))
  for (row in seq_along(y)) {
    trees <- which(out_of_bag[row, ])
    if (length(trees) == 0) next
    if (rf$kind == "classification") {
      votes <- table(factor(per_tree[row, trees], levels = levels(y)))
      wrong[row] <- names(votes)[which.max(votes)] != y[row]
    } else {
      wrong[row] <- (1 - mean(per_tree[row, as.character(y[row]), trees]))^2
    }
  }
  c(OOB = mean(wrong, na.rm = TRUE), tapply(wrong, y, mean, na.rm = TRUE))
}

test_that("the curve of each kind is the plain out-of-bag error of the first trees, ending at the forest's", {
  data <- separableData(120)
  data$x2 <- data$x2 + 0.3 * (data$class == "high")
  forests <- list(
    regression = list(quillmoor(y ~ ., data = regressionData(100), num.trees = 15, keep.inbag = TRUE,
                                num.threads = 2, seed = 1), regressionData(100)),
    classification = list(quillmoor(class ~ ., data = data, num.trees = 15, keep.inbag = TRUE, num.threads = 2,
                                    seed = 1), data),
    probability = list(quillmoor(class ~ ., data = data, probability = TRUE, num.trees = 15, keep.inbag = TRUE,
                                 num.threads = 2, seed = 1), data)
  )
  for (kind in names(forests)) {
    rf <- forests[[kind]][[1]]
    training <- forests[[kind]][[2]]
    errors <- drawToPng(plot(rf, training))
    expect_equal(dim(errors), c(15, if (kind == "regression") 1 else 3), info = kind)
    expect_equal(colnames(errors), c("OOB", rf$response.levels), info = kind)
    for (t in c(3, 15)) {
      expect_equal(errors[t, ], plainOobError(rf, training, t), info = paste(kind, t), ignore_attr = TRUE)
    }
    if (kind != "classification") {
      expect_equal(errors[15, "OOB"], rf$prediction.error, info = kind, ignore_attr = TRUE)
    }
  }
})

test_that("classification ties go to the first class, so the last value differs from the forest's by ties only", {
  data <- separableData(200, seed = 5)
  data$x1 <- data$x1 + rnorm(200, sd = 1)
  rf <- quillmoor(class ~ ., data = data, num.trees = 10, keep.inbag = TRUE, num.threads = 2, seed = 4)
  errors <- drawToPng(plot(rf, data))
  per_tree <- predict(rf, data, type = "perTree")
  out_of_bag <- sapply(rf$forest$inbag.counts, function(count) count == 0)
  ties <- sum(vapply(seq_len(nrow(data)), function(row) {
    votes <- table(factor(per_tree[row, out_of_bag[row, ]], levels = levels(data$class)))
    sum(votes) > 0 && sum(votes == max(votes)) > 1
  }, logical(1)))
  seen <- sum(rowSums(out_of_bag) > 0)
  expect_gt(ties, 0)
  expect_lte(abs(errors[10, "OOB"] - rf$prediction.error), ties / seen)
})

test_that("a forest grown with zero.weight.holdout takes the rows of weight 0 as out of bag", {
  data <- regressionData(100)
  weights <- rep(c(1, 0), c(70, 30))
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, keep.inbag = TRUE, case.weights = weights,
                  zero.weight.holdout = TRUE, num.threads = 2, seed = 3)
  errors <- drawToPng(plot(rf, data))
  expect_equal(errors[10, "OOB"], rf$prediction.error, ignore_attr = TRUE)
})

test_that("the data is found through the model's call, and what is missing is said", {
  data <- regressionData(60)
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 2)
  grDevices::png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off())
  expect_identical(plot(rf), plot(rf, data))
  expect_identical(plot(rf, legend = FALSE, main = "errors", lwd = 2), plot(rf, data))

  without <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 9)
  expect_error(plot(without), "keep.inbag = TRUE and the same seed, e.g. update\\(model, keep.inbag = TRUE, seed = 9\\)")
  gone <- data
  lost <- quillmoor(y ~ ., data = gone, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 2)
  rm(gone)
  expect_error(plot(lost), "The out-of-bag error curve needs the training data")
  expect_identical(plot(lost, data), plot(rf, data))
  # Only names are looked up: an expression in a model's call is no program
  # to run.
  trap <- rf
  trap$call$data <- quote(stop("the call was evaluated"))
  expect_error(plot(trap), "needs the training data")
  expect_error(plot(rf, data, legend = NA), "legend must be TRUE or FALSE")
})
