# Drawing a tree's root, a representative root and the first levels of a
# tree: which nodes are drawn, their branch labels (thresholds and level
# sets decoded from the mask) and their sizes.

test_that("the root view draws exactly the splits copied from the tree root, with their sizes", {
  data <- regressionData(200)
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 4)
  for (tree in 1:5) {
    nodes <- drawToPng(drawTree(rf, tree, data = data))
    info <- treeInfo(rf, tree)
    split <- !is.na(nodes$variable)
    expect_true(all(nodes$rootSplit[split]), info = tree)
    expect_equal(nodes$variable[split], info$splitvarName[nodes$nodeID[split] + 1], info = tree)
    expect_lte(max(nodes$depth), 3)
    # What is drawn as a leaf of the root is a terminal node or the start of
    # the tree's own search.
    expect_true(all(!nodes$rootSplit[!split]), info = tree)
    expect_equal(nodes$continues, !split & !nodes$terminal, info = tree)
    # In-bag sizes: the top holds the bootstrap sample, each split its two
    # children.
    expect_equal(nodes$size[1], sum(rf$forest$inbag.counts[[tree]]), info = tree)
    for (i in which(split)) {
      children <- nodes$parent %in% nodes$nodeID[i]
      expect_equal(sum(nodes$size[children]), nodes$size[i], info = tree)
    }
    thresholds <- vapply(info$splitval[nodes$nodeID[split] + 1], function(value) format(signif(value, 3)),
                         character(1))
    expect_equal(nodes$left[split], paste("<=", thresholds))
    expect_equal(nodes$right[split], paste(">", thresholds))
  }
})

test_that("the tree view draws the first levels, sizes counting rows of data without in-bag counts", {
  data <- regressionData(200)
  rf <- quillmoor(y ~ ., data = data, num.trees = 2, num.threads = 2, seed = 4)
  nodes <- drawToPng(drawTree(rf, 2, what = "tree", depth = 2, data = data))
  expect_equal(max(nodes$depth), 2)
  expect_equal(nodes$nodeID[nodes$depth <= 1], c(0, 1, 2))
  expect_true(all(!is.na(nodes$variable[nodes$depth < 2])))
  expect_equal(nodes$size[1], 200)
  terminal_nodes <- predict(rf, data, type = "terminalNodes")[, 2]
  left <- nodes$nodeID[2]
  info <- treeInfo(rf, 2)
  below_left <- function(node) {
    while (node > left) node <- which(info$leftChild == node | info$rightChild == node) - 1
    node == left
  }
  expect_equal(nodes$size[2], sum(vapply(terminal_nodes, below_left, logical(1))))
  expect_equal(nodes$rootSplit, info$rootSplit[nodes$nodeID + 1])
  # The data named in the model's call is found; without it, no sizes.
  expect_equal(drawToPng(drawTree(rf, 2, what = "tree", depth = 2))$size, nodes$size)
  gone <- data
  lost <- quillmoor(y ~ ., data = gone, num.trees = 2, num.threads = 2, seed = 4)
  rm(gone)
  expect_true(all(is.na(drawToPng(drawTree(lost, 2, what = "tree", depth = 2))$size)))
})

test_that("a factor split shows the level sets its mask sends either way", {
  set.seed(3)
  data <- data.frame(f = factor(sample(c("a", "b", "c", "d"), 300, replace = TRUE)), x = runif(300))
  data$y <- ifelse(data$f %in% c("b", "d"), 5, 0) + data$x + rnorm(300, sd = 0.1)
  rf <- quillmoor(y ~ ., data = data, num.trees = 3, unordered.factors = "partition", keep.inbag = TRUE,
                  num.threads = 2, seed = 1)
  found <- FALSE
  for (tree in 1:3) {
    nodes <- drawToPng(drawTree(rf, tree, what = "tree", depth = 2, data = data))
    info <- treeInfo(rf, tree)
    for (i in which(nodes$variable %in% "f")) {
      found <- TRUE
      right <- strsplit(info$rightLevels[nodes$nodeID[i] + 1], ", ")[[1]]
      expect_equal(nodes$right[i], paste0("{", paste(right, collapse = ", "), "}"))
      expect_equal(nodes$left[i], paste0("{", paste(setdiff(c("a", "b", "c", "d"), right), collapse = ", "), "}"))
    }
  }
  expect_true(found)
})

test_that("a factor split by level code shows the level names either way, with a count beyond a few", {
  set.seed(4)
  levels <- sprintf("maker%02d", 1:12)
  data <- data.frame(f = factor(sample(levels, 400, replace = TRUE), levels = levels), x = runif(400))
  data$y <- as.integer(data$f) %% 5 + data$x + rnorm(400, sd = 0.1)
  rf <- quillmoor(y ~ ., data = data, num.trees = 3, unordered.factors = "order", num.threads = 2, seed = 1)
  set_of <- function(names) {
    if (length(names) > 4) names <- c(names[1:3], sprintf("... (%d)", length(names)))
    paste0("{", paste(names, collapse = ", "), "}")
  }
  found <- FALSE
  for (tree in 1:3) {
    nodes <- drawToPng(drawTree(rf, tree, what = "tree", depth = 3, data = data))
    info <- treeInfo(rf, tree)
    for (i in which(nodes$variable %in% "f")) {
      found <- TRUE
      left <- seq_along(levels) <= info$splitval[nodes$nodeID[i] + 1]
      expect_equal(nodes$left[i], set_of(levels[left]))
      expect_equal(nodes$right[i], set_of(levels[!left]))
    }
  }
  expect_true(found)
})

test_that("a deep tree is drawn with smaller text where it fits and refused where it cannot be read", {
  data <- regressionData(400)
  rf <- quillmoor(y ~ ., data = data, num.trees = 1, min.node.size = 1, num.threads = 2, seed = 1)
  drawAt <- function(width, height, depth, cex = 0.8) {
    grDevices::pdf(NULL, width = width, height = height)
    on.exit(grDevices::dev.off())
    drawTree(rf, 1, what = "tree", depth = depth, data = data, cex = cex)
  }
  shallow <- drawAt(7, 7, 2)
  expect_equal(attr(shallow, "cex"), 0.8)
  wide <- drawAt(40, 12, 6)
  narrow <- drawAt(20, 8, 6)
  expect_lt(attr(narrow, "cex"), attr(wide, "cex"))
  expect_gte(attr(narrow, "cex"), 0.45)
  expect_error(drawAt(5, 5, 8), "too many to read on a device of 5 x 5 inches: draw fewer levels \\(depth = [1-7] fits\\)")
  expect_error(drawTree(rf, 1, cex = 0), "cex must be a number in \\(0, Inf\\]")
})

test_that("a representative root is drawn by its variable's name, with the scores of its splits", {
  set.seed(6)
  data <- as.data.frame(matrix(runif(400 * 4), 400, 4, dimnames = list(NULL, paste0("x", 1:4))))
  data$y <- 6 * data$x1 + 4 * (data$x2 > 0.5) + rnorm(400, sd = 0.2)
  rf <- quillmoor(y ~ ., data = data, num.trees = 40, keep.inbag = TRUE, prop.best.splits = 0.2, num.threads = 2,
                  seed = 12)
  repr <- quietly(representativeTrees(rf, data, c("x1", "x2"), num.threads = 2))
  nodes <- drawToPng(drawTree(repr, "x2", data = data))
  expect_equal(nodes, drawToPng(drawTree(repr, 2, data = data)))
  split <- !is.na(nodes$variable)
  expect_true("x2" %in% nodes$variable)
  expect_equal(nodes$score[split], repr$scores$x2[nodes$variable[split]], ignore_attr = TRUE)
  expect_error(drawTree(repr, "x3"), "variable of interest of these representative trees \\(x1, x2\\)")
})

test_that("a probability tree shows its most probable class; wrong requests are refused", {
  rf <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 3, num.threads = 2, seed = 1)
  nodes <- drawToPng(drawTree(rf, 1, what = "tree", depth = 4, data = iris))
  expect_true(all(grepl("^(setosa|versicolor|virginica) [0-9.]+$", nodes$prediction[nodes$terminal])))
  expect_error(drawTree(rf, 4), "tree must be a whole number from 1 to 3")
  expect_error(drawTree(rf, "x1"), "tree must be a whole number")
  expect_error(drawTree(rf, 1, what = "leaves"), "what must be one of \"root\", \"tree\"")
  expect_error(drawTree(rf, 1, depth = 0), "depth must be a whole number from 1")
})
