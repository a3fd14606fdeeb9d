# treeInfo(): the table of one tree must describe the tree the forest
# predicts with. Each row of the training data, walked down the table by its
# split variables, values and right levels, must end in the terminal node
# whose prediction the forest gives for that tree.

# The terminal row of `info` that the data row `x` reaches.
walkTable <- function(info, x) {
  node <- 0
  repeat {
    row <- info[info$nodeID == node, ]
    if (row$terminal) return(row)
    value <- x[[row$splitvarName]]
    right <- if (is.na(row$rightLevels)) {
      is.na(value) || value > row$splitval
    } else {
      as.character(value) %in% strsplit(row$rightLevels, ", ", fixed = TRUE)[[1]]
    }
    node <- if (right) row$rightChild else row$leftChild
  }
}

partitionData <- function(n = 300, seed = 8) {
  set.seed(seed)
  colour <- factor(sample(c("red", "green", "blue", "grey"), n, replace = TRUE))
  x <- runif(n)
  y <- 3 * (colour %in% c("red", "grey")) + 2 * x + rnorm(n, sd = 0.2)
  data.frame(y = y, colour = colour, x = x)
}

test_that("walking the table of a regression tree gives the tree's own predictions", {
  data <- partitionData()
  rf <- quillmoor(y ~ ., data = data, num.trees = 4, unordered.factors = "partition", num.threads = 2, seed = 5)
  per_tree <- predict(rf, data, type = "perTree")
  used_levels <- FALSE
  for (tree in seq_len(rf$num.trees)) {
    info <- treeInfo(rf, tree)
    used_levels <- used_levels || any(!is.na(info$rightLevels))
    for (i in seq_len(40)) {
      reached <- walkTable(info, data[i, ])
      expect_identical(reached$prediction, per_tree[i, tree])
    }
  }
  # The factor is split by level partitions somewhere, so the right levels
  # were walked too.
  expect_true(used_levels)
})

test_that("walking the table of a classification tree gives the tree's class", {
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 3, num.threads = 2, seed = 9)
  per_tree <- predict(rf, iris, type = "perTree")
  for (tree in seq_len(3)) {
    info <- treeInfo(rf, tree)
    for (i in seq(1, 150, by = 7)) {
      expect_equal(walkTable(info, iris[i, ])$prediction, as.character(per_tree[i, tree]))
    }
  }
})

test_that("terminal nodes of a probability tree list class frequencies that sum to 1", {
  rf <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 2, num.threads = 2, seed = 9)
  info <- treeInfo(rf, 2)
  for (text in info$prediction[info$terminal]) {
    parts <- strsplit(strsplit(text, ", ", fixed = TRUE)[[1]], ": ", fixed = TRUE)
    expect_setequal(vapply(parts, `[`, "", 1), levels(iris$Species))
    expect_equal(sum(as.numeric(vapply(parts, `[`, "", 2))), 1, tolerance = 0.01)
  }
  expect_true(all(is.na(info$prediction[!info$terminal])))
})

test_that("scores appear on the root splits of representative trees only", {
  data <- partitionData(200)
  rf <- quillmoor(y ~ ., data = data, num.trees = 20, keep.inbag = TRUE, prop.best.splits = 0.01, num.threads = 2,
                  seed = 3)
  expect_true(all(is.na(treeInfo(rf, 1)$score)))
  # Twenty trees give fewer best splits than a share of 0.01 wants.
  expect_warning(repr <- representativeTrees(rf, data, "x", num.threads = 2), "fewer than 5 best splits",
                 class = "quillmoor_warning")
  info <- treeInfo(repr, 1)
  expect_equal(!is.na(info$score), info$rootSplit)
  expect_true(all(info$score[info$rootSplit] >= 0 & info$score[info$rootSplit] <= 1))
})

test_that("a tree number outside the forest is refused with the valid range", {
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 3, num.threads = 2, seed = 2)
  for (tree in list(0, 4, 1.5, "1", c(1, 2))) {
    expect_error(treeInfo(rf, tree), "tree must be a whole number from 1 to 3.", fixed = TRUE)
  }
})

test_that("a factor split by level code lists the levels that go left, abbreviated beyond four", {
  set.seed(4)
  levels <- sprintf("maker%02d", 1:12)
  data <- data.frame(f = factor(sample(levels, 400, replace = TRUE), levels = levels), x = runif(400))
  data$y <- as.integer(data$f) %% 5 + data$x + rnorm(400, sd = 0.1)
  rf <- quillmoor(y ~ ., data = data, num.trees = 3, unordered.factors = "order", num.threads = 2, seed = 1)
  per_tree <- predict(rf, data, type = "perTree")
  shown <- c()
  for (tree in 1:3) {
    info <- treeInfo(rf, tree)
    by_code <- which(info$splitvarName %in% "f")
    expect_true(all(is.na(info$leftLevels[!info$splitvarName %in% "f"])))
    for (node in by_code) {
      left <- levels[seq_along(levels) <= info$splitval[node]]
      expected <- if (length(left) > 4) sprintf("%s, ... (%d levels)", paste(left[1:3], collapse = ", "),
                                                 length(left)) else paste(left, collapse = ", ")
      expect_equal(info$leftLevels[node], expected)
      shown <- c(shown, length(left))
    }
    # The table still leads each row to the tree's own prediction.
    for (i in seq(1, 400, by = 37)) {
      row <- data[i, ]
      row$f <- as.integer(row$f)
      expect_equal(walkTable(info, row)$prediction, per_tree[i, tree])
    }
  }
  # Both a short list and an abbreviated one were met.
  expect_true(any(shown <= 4) && any(shown > 4))
})
