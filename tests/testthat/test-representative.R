informativeData <- function(n = 400, seed = 6) {
  set.seed(seed)
  data <- as.data.frame(matrix(runif(n * 8), n, 8, dimnames = list(NULL, paste0("x", 1:8))))
  data$y <- 6 * data$x1 + 4 * (data$x2 > 0.5) + rnorm(n, sd = 0.2)
  data
}

test_that("each informative variable's representative root splits on it and scores it highest", {
  data <- informativeData()
  # Roots of three levels: the profiles of the candidates then differ.
  rf <- quillmoor(y ~ ., data = data, num.trees = 100, keep.inbag = TRUE, prop.best.splits = 0.1,
                  max.depth.root = 3, num.threads = 2, seed = 12)
  repr <- representativeTrees(rf, data, c("x1", "x2"), num.threads = 2)
  expect_s3_class(repr, "quillmoor.representative")
  expect_equal(repr$num.trees, 2)
  expect_equal(names(repr$forest), c("dependent.varID", "child.nodeIDs", "split.varIDs", "split.values",
                                     "score.values", "is.ordered", "is.in.best", "nodeID.in.root",
                                     "inbag.counts"))
  for (variable in c("x1", "x2")) {
    scores <- repr$scores[[variable]]
    expect_true(variable %in% names(scores))
    expect_equal(names(which.max(scores)), variable)
    info <- treeInfo(repr, match(variable, c("x1", "x2")))
    expect_true(variable %in% info$splitvarName[info$rootSplit])
  }
  # The representative trees predict like any forest.
  pred <- predict(repr, data[1:5, ])
  expect_length(pred, 5)
  expect_true(all(is.finite(pred)))
})

test_that("representative roots work for class-based forests", {
  rf <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 30, keep.inbag = TRUE,
                  num.threads = 2, seed = 4)
  repr <- quietly(representativeTrees(rf, iris, c("Petal.Width", "Sepal.Width"), num.threads = 2))
  expect_equal(repr$num.trees, 2)
  expect_equal(dim(predict(repr, iris[1:3, ])), c(3, 3))
})

test_that("models and variables the selection cannot use are refused with a reason", {
  data <- informativeData(100)
  without_inbag <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  expect_error(representativeTrees(without_inbag, data, "x1"), "keep.inbag = TRUE")
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 1)
  expect_error(representativeTrees(rf, data, c("x1", "nothere")), "Unknown variables of interest: nothere")
  expect_error(representativeTrees(rf, data, c("x1", "x1")), "named once")
  expect_error(representativeTrees(rf, data[1:50, ], "x1"), "training data")
  other_response <- transform(data, y = rev(y))
  expect_error(representativeTrees(rf, other_response, "x1"), "response differs")
  expect_error(representativeTrees(rf, data[, -9], "x1", y = rev(data$y)), "response differs")
})

test_that("without the response in data, the response kept in the model is used", {
  data <- informativeData(150)
  rf <- quillmoor(y ~ ., data = data, num.trees = 20, keep.inbag = TRUE, prop.best.splits = 0.3,
                  num.threads = 2, seed = 3)
  with_response <- quietly(representativeTrees(rf, data, c("x1", "x2"), num.threads = 2))
  expect_identical(quietly(representativeTrees(rf, data[, -9], c("x1", "x2"), num.threads = 2))$forest,
                   with_response$forest)
  # An x/y model has no response column in data at all.
  xy <- quillmoor(x = data[, -9], y = data$y, num.trees = 20, keep.inbag = TRUE, prop.best.splits = 0.3,
                  num.threads = 2, seed = 3)
  expect_identical(quietly(representativeTrees(xy, data[, -9], c("x1", "x2"), num.threads = 2))$forest,
                   with_response$forest)
  # A model without the kept response (grown before it was kept) needs it.
  xy$y <- NULL
  expect_error(representativeTrees(xy, data[, -9], "x1"), "Give the training response")
})

test_that("treeInfo describes any tree of any model", {
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 3, num.threads = 2, seed = 2)
  info <- treeInfo(rf, 2)
  expect_equal(names(info), c("nodeID", "leftChild", "rightChild", "splitvarName", "splitval", "rightLevels",
                              "terminal", "rootSplit", "score", "prediction", "leftLevels"))
  expect_equal(nrow(info), length(rf$forest$split.varIDs[[2]]))
  expect_true(all(info$prediction[info$terminal] %in% levels(iris$Species)))
  expect_true(all(is.na(info$splitvarName[info$terminal])))
  expect_true(all(info$leftChild[!info$terminal] > info$nodeID[!info$terminal]))
  expect_error(treeInfo(rf, 4), "tree must be")

  set.seed(3)
  data <- data.frame(y = runif(60), f = factor(sample(c("a", "b", "c"), 60, replace = TRUE)))
  data$y <- data$y + (data$f == "b") * 3
  partitioned <- quillmoor(y ~ f, data = data, num.trees = 2, unordered.factors = "partition",
                           num.threads = 2, seed = 1)
  info <- treeInfo(partitioned, 1)
  inner <- !info$terminal
  expect_true(all(is.na(info$splitval[inner])))
  expect_true(all(nzchar(info$rightLevels[inner])))
})

test_that("the training data goes through the model's formula and missing-value rule again", {
  data <- informativeData(200)
  data$x3[c(4, 8)] <- NA
  complete <- data[-c(4, 8), ]
  complete$lx1 <- log(complete$x1)
  rf <- quillmoor(y ~ log(x1) + x2 + x3, data = data, na.action = na.omit, num.trees = 30, keep.inbag = TRUE,
                  num.threads = 2, seed = 7)
  by_hand <- quillmoor(y ~ lx1 + x2 + x3, data = complete, num.trees = 30, keep.inbag = TRUE, num.threads = 2,
                       seed = 7)
  expect_identical(rf$forest, by_hand$forest)
  repr <- quietly(representativeTrees(rf, data, c("log(x1)", "x2"), num.threads = 2))
  repr_by_hand <- quietly(representativeTrees(by_hand, complete, c("lx1", "x2"), num.threads = 2))
  expect_identical(repr$forest, repr_by_hand$forest)
  # Without the response column, the rows left after the rule get the kept
  # response.
  without_response <- quietly(representativeTrees(rf, data[, c("x1", "x2", "x3")], c("log(x1)", "x2"),
                                                  num.threads = 2))
  expect_identical(without_response$forest, repr$forest)
})

test_that("among 95 noise columns, the default roots keep Friedman #1's variables first in the Merrow importance and the representative roots", {
  set.seed(5)
  x <- matrix(runif(1000 * 100), 1000, 100, dimnames = list(NULL, paste0("x", 1:100)))
  y <- 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5] + rnorm(1000)
  signal <- paste0("x", 1:5)
  rf <- suppressWarnings(quillmoor(x = x, y = y, num.trees = 300, importance = "merrow",
                                   keep.inbag = TRUE, num.threads = 2, seed = 3))
  importance <- importance(rf)
  # Every signal variable ahead of every noise column, with a margin: a
  # signal variable that no root splits on would tie the noise at zero.
  expect_gt(min(importance[signal]), 2 * max(importance[!names(importance) %in% signal]))
  repr <- suppressWarnings(representativeTrees(rf, x, signal, num.threads = 2))
  for (variable in signal) {
    info <- treeInfo(repr, match(variable, signal))
    expect_true(variable %in% info$splitvarName[info$rootSplit], info = variable)
    expect_equal(names(which.max(repr$scores[[variable]])), variable, info = variable)
  }
})
