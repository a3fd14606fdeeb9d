# Proximities: the share of trees placing two rows in one terminal node,
# checked against a pair count from the terminal nodes predict() gives, for
# all pairs and out-of-bag pairs; the nearest rows; the refusals; outlier
# scores and the scaling plot built on them.

# Pair counts from the terminal nodes, tree by tree: the definition.
countedProximity <- function(nodes, out_of_bag = NULL) {
  n <- nrow(nodes)
  same <- matrix(0, n, n)
  counted <- matrix(0, n, n)
  for (t in seq_len(ncol(nodes))) {
    both <- if (is.null(out_of_bag)) matrix(TRUE, n, n) else outer(out_of_bag[[t]], out_of_bag[[t]], "&")
    counted <- counted + both
    same <- same + (outer(nodes[, t], nodes[, t], "==") & both)
  }
  result <- same / counted
  result[counted == 0] <- NA
  diag(result) <- 1
  result
}

test_that("proximities are the shares of trees sharing a node, over all or out-of-bag pairs, for each kind", {
  data <- separableData(40)
  regression_data <- regressionData(40)
  cases <- list(
    list(formula = class ~ ., data = data, probability = FALSE),
    list(formula = class ~ ., data = data, probability = TRUE),
    list(formula = y ~ ., data = regression_data, probability = FALSE)
  )
  for (case in cases) {
    rf <- quillmoor(case$formula, data = case$data, probability = case$probability, num.trees = 15,
                    keep.inbag = TRUE, num.threads = 2, seed = 1)
    nodes <- predict(rf, case$data, type = "terminalNodes", num.threads = 2, seed = 1)
    out_of_bag <- lapply(rf$inbag.counts, function(count) count == 0)
    info <- paste(rf$kind, deparse(case$formula))
    prox <- proximity(rf, case$data, num.threads = 2)
    expect_equal(prox, countedProximity(nodes), ignore_attr = TRUE, info = info)
    expect_equal(dimnames(prox), list(rownames(case$data), rownames(case$data)), info = info)
    expect_true(isSymmetric(unname(prox)), info = info)
    oob_prox <- proximity(rf, case$data, oob = TRUE, num.threads = 2)
    expect_equal(oob_prox, countedProximity(nodes, out_of_bag), ignore_attr = TRUE, info = info)
    # The same for one thread as for two.
    expect_identical(proximity(rf, case$data, oob = TRUE, num.threads = 1), oob_prox, info = info)
  }
})

test_that("the training data is found from the model's call, and rows left out for missing values are NA", {
  data <- regressionData(50)
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, num.threads = 2, seed = 1)
  expect_equal(proximity(rf, num.threads = 2), proximity(rf, data, num.threads = 2))

  gappy <- data
  gappy$x1[c(3, 7)] <- NA
  excluded <- quillmoor(y ~ ., data = gappy, num.trees = 10, na.action = na.exclude, num.threads = 2, seed = 1)
  prox <- proximity(excluded, gappy, num.threads = 2)
  expect_equal(dim(prox), c(50, 50))
  expect_true(all(is.na(prox[c(3, 7), ])) && all(is.na(prox[, c(3, 7)])))
  expect_equal(prox[-c(3, 7), -c(3, 7)], proximity(excluded, gappy[-c(3, 7), ], num.threads = 2))
  near <- proximity(excluded, gappy, k = 3, num.threads = 2)
  expect_true(all(is.na(near$index[c(3, 7), ])))
  expect_false(any(near$index %in% c(3, 7)))
})

test_that("the k nearest rows are the rows of highest proximity, ties by row number", {
  data <- separableData(60)
  for (oob in c(FALSE, TRUE)) {
    rf <- quillmoor(class ~ ., data = data, num.trees = 30, keep.inbag = TRUE, num.threads = 2, seed = 3)
    prox <- proximity(rf, data, oob = oob, num.threads = 2)
    near <- proximity(rf, data, oob = oob, k = 4, num.threads = 2)
    expect_s3_class(near, "quillmoor.neighbours")
    expect_equal(dim(near$index), c(60, 4))
    for (i in c(1, 17, 60)) {
      others <- prox[i, ]
      others[i] <- NA
      positive <- which(!is.na(others) & others > 0)
      expected <- unname(positive[order(-others[positive], positive)][1:4])
      expect_equal(unname(near$index[i, ]), expected, info = paste("oob", oob, "row", i))
      expect_equal(unname(near$proximity[i, ]), unname(others[expected]), info = paste("oob", oob, "row", i))
    }
  }
  expect_output(print(near), "The 4 nearest rows of each of 60 rows")
})

test_that("proximity() refuses what it cannot compute, in the user's terms", {
  data <- separableData(40)
  rf <- quillmoor(class ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  with_inbag <- quillmoor(class ~ ., data = data, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 1)
  large <- data[rep(seq_len(40), length.out = 10001), ]
  refusals <- list(
    list(quote(proximity(rf, large)), "A proximity matrix of 10,001 rows needs 800 MB of memory"),
    list(quote(proximity(rf, data, oob = TRUE)), "proximity(oob = TRUE) needs each tree's in-bag counts"),
    list(quote(proximity(with_inbag, data[1:30, ], oob = TRUE)), "needs the training data in its rows: 40 samples, not 30"),
    list(quote(proximity(rf, data, k = 0)), "k must be a whole number from 1 to 39, not 0."),
    list(quote(proximity(rf, data, k = 2.5)), "k must be a whole number"),
    list(quote(proximity(rf, data, oob = NA)), "oob must be TRUE or FALSE"),
    list(quote(proximity(list(), data)), "model must be a forest grown by quillmoor()")
  )
  for (refusal in refusals) {
    expect_error(eval(refusal[[1]]), refusal[[2]], fixed = TRUE, info = deparse(refusal[[1]]))
  }
  # The nearest rows of as many rows are no trouble.
  near <- proximity(rf, large, k = 2, num.threads = 2)
  expect_equal(dim(near$proximity), c(10001, 2))
})

test_that("the engine's proximity count refuses damaged terminal nodes and flags as errors, not crashes", {
  count <- function(nodes, out_of_bag = list(), k = 0) {
    quillmoor:::runEngine(list(terminal_nodes = nodes, out_of_bag = out_of_bag, k = k, num_threads = 1),
                          routine = quillmoor:::proximityCall, entry = "proximity")
  }
  # Tree 1 pairs rows 1 and 2, tree 2 rows 2 and 3.
  nodes <- matrix(c(1, 1, 2, 3, 4, 4), 3, 2)
  expect_equal(count(nodes)$proximity, matrix(c(1, 0.5, 0, 0.5, 1, 0.5, 0, 0.5, 1), 3, 3))
  cases <- list(
    list(nodes = replace(nodes, 2, NA), out_of_bag = list(), k = 0, message = "node numbers, without missing values"),
    list(nodes = replace(nodes, 2, -1), out_of_bag = list(), k = 0, message = "node numbers, without missing values"),
    list(nodes = replace(nodes, 2, 1.5), out_of_bag = list(), k = 0, message = "node numbers, without missing values"),
    list(nodes = nodes, out_of_bag = list(c(TRUE, FALSE, TRUE)), k = 0, message = "given for every tree"),
    list(nodes = nodes, out_of_bag = list(TRUE, c(TRUE, FALSE, TRUE)), k = 1, message = "one per row")
  )
  for (case in cases) {
    expect_error(count(case$nodes, case$out_of_bag, case$k), case$message, fixed = TRUE, info = case$message)
  }
  expect_error(count(nodes, k = -1), "k must be a whole number")
})

test_that("outlier scores follow randomForest's measure: class-wise n / sum of squares, by median and MAD", {
  # One class; raw scores 3 / 1.25, 3 / 1.25 and 3 / 1: their MAD is 0, so
  # they are only centred.
  prox <- matrix(c(1, 0.5, 0, 0.5, 1, 0, 0, 0, 1), 3, 3, dimnames = list(c("a", "b", "c"), c("a", "b", "c")))
  expect_equal(outlier(prox), c(a = 0, b = 0, c = 0.6))
  # Five rows of one class: raw scores 5 / sums of squares.
  prox <- diag(5)
  prox[1, 2] <- prox[2, 1] <- 0.8
  prox[2, 3] <- prox[3, 2] <- 0.6
  prox[3, 4] <- prox[4, 3] <- 0.4
  raw <- 5 / rowSums(prox^2)
  expect_equal(outlier(prox), (raw - median(raw)) / mad(raw))
  # Within classes: a row far from its own class stands out even when it
  # is near the other class.
  prox <- matrix(0.1, 6, 6)
  prox[1:3, 1:3] <- 0.9
  prox[4:6, 4:6] <- 0.9
  prox[3, 1:2] <- prox[1:2, 3] <- 0.05
  prox[3, 4:6] <- prox[4:6, 3] <- 0.9
  diag(prox) <- 1
  scores <- outlier(prox, cls = c("p", "p", "p", "q", "q", "q"))
  expect_equal(which.max(scores), 3)
  expect_error(outlier(matrix(1, 2, 3)), "x must be a square proximity matrix")
  expect_error(outlier(diag(3), cls = 1:2), "cls must give one class per row: 3 rows, 2 classes given.")
})

test_that("a model's outlier scores are those of its proximities and its training classes", {
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 30, num.threads = 2, seed = 1)
  scores <- outlier(rf, data = iris, num.threads = 2)
  expect_equal(scores, outlier(proximity(rf, iris, num.threads = 2), cls = iris$Species))
  expect_equal(names(scores), rownames(iris))
  # randomForest's generic of the same name reaches quillmoor's method, and
  # quillmoor's hands randomForest models to randomForest's.
  skip_if_not_installed("randomForest")
  expect_equal(randomForest::outlier(rf, data = iris, num.threads = 2), scores)
  set.seed(1)
  other <- randomForest::randomForest(Species ~ ., data = iris, ntree = 20, proximity = TRUE)
  expect_equal(outlier(other), randomForest::outlier(other))
})

test_that("the scaling plot draws the classical scaling of 1 - proximity, and refuses pairs without one", {
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 30, keep.inbag = TRUE, num.threads = 2, seed = 1)
  scaling <- drawToPng(proximityPlot(rf, iris, num.threads = 2))
  expected <- cmdscale(1 - proximity(rf, iris, num.threads = 2), k = 2)
  expect_equal(abs(unname(scaling$points)), abs(unname(expected)))
  expect_equal(dim(drawToPng(proximityPlot(rf, iris, k = 3, num.threads = 2))$points), c(150, 3))
  few <- quillmoor(Species ~ ., data = iris, num.trees = 2, keep.inbag = TRUE, num.threads = 2, seed = 1)
  expect_error(drawToPng(proximityPlot(few, iris, oob = TRUE, num.threads = 2)),
               "never out of bag together")
  expect_error(proximityPlot(rf, iris, k = 1), "k must be a whole number from 2 to 10")
})
