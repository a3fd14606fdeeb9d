test_that("a training request returns the entries in order, with the standard forest", {
  m <- regressionMatrix()
  result <- rawCall(tree_type = 3, dependent_variable_name = "y", data_matrix = m,
                    variable_names = colnames(m), num_trees = 5, seed = 1, num_threads = 2,
                    importance_mode = 1, compute_oob_error = TRUE)
  expect_equal(names(result), c("predictions", "num.trees", "num.independent.variables", "mtry",
                                "min.node.size", "variable.importance", "prediction.error", "forest"))
  expect_type(result$predictions, "double")
  expect_length(result$predictions, nrow(m))
  expect_equal(result$num.trees, 5)
  expect_equal(result$num.independent.variables, 3)
  expect_length(result$variable.importance, 3)
  forest <- result$forest
  expect_equal(names(forest), c("dependent.varID", "num.trees", "child.nodeIDs", "split.varIDs",
                                "split.values", "is.ordered", "is.in.best", "nodeID.in.root",
                                "inbag.counts"))
  expect_equal(forest$dependent.varID, 0)
  expect_length(forest$child.nodeIDs, 5)
  expect_length(forest$child.nodeIDs[[1]], 2)
  expect_equal(lengths(forest$split.varIDs), lengths(forest$split.values))
  expect_equal(forest$is.ordered, rep(TRUE, 4))
  expect_equal(lengths(forest$inbag.counts), rep(0, 5))
})

test_that("classification and probability forests save their classes", {
  m <- cbind(class = as.numeric(iris$Species), as.matrix(iris[, 1:4]))
  classification <- rawCall(tree_type = 1, dependent_variable_name = "class", data_matrix = m,
                            variable_names = colnames(m), num_trees = 3, seed = 1, num_threads = 2)
  expect_equal(classification$forest$class.values, c(1, 2, 3))
  expect_equal(classification$forest$class.weights, c(1, 1, 1))
  expect_false("terminal.class.counts" %in% names(classification$forest))

  probability <- rawCall(tree_type = 1, probability = TRUE, dependent_variable_name = "class",
                         data_matrix = m, variable_names = colnames(m), num_trees = 3, seed = 1,
                         num_threads = 2, class_weights = c(1, 2, 3), keep_inbag_counts = TRUE)
  forest <- probability$forest
  expect_equal(names(forest), c("dependent.varID", "num.trees", "child.nodeIDs", "split.varIDs",
                                "split.values", "is.ordered", "class.values", "class.weights",
                                "terminal.class.counts", "is.in.best", "nodeID.in.root", "inbag.counts"))
  expect_equal(forest$class.weights, c(1, 2, 3))
  expect_equal(lengths(forest$terminal.class.counts), lengths(forest$split.values))
  expect_equal(lengths(forest$inbag.counts), rep(150, 3))
})

test_that("prediction requests return predictions, counts and nothing of training", {
  m <- regressionMatrix()
  grown <- rawCall(tree_type = 3, dependent_variable_name = "y", data_matrix = m,
                   variable_names = colnames(m), num_trees = 4, seed = 1, num_threads = 2)
  predicted <- rawCall(tree_type = 3, data_matrix = m, variable_names = colnames(m), num_trees = 4,
                       prediction_mode = TRUE, loaded_forest = grown$forest, write_forest = FALSE,
                       num_threads = 2)
  expect_equal(names(predicted), c("predictions", "num.trees", "num.independent.variables"))
  per_tree <- rawCall(tree_type = 3, data_matrix = m[1, , drop = FALSE], variable_names = colnames(m),
                      num_trees = 4, prediction_mode = TRUE, loaded_forest = grown$forest,
                      write_forest = FALSE, predict_per_tree = TRUE)
  # one sample, four trees: one outer entry with one middle entry
  expect_type(per_tree$predictions, "double")
  expect_length(per_tree$predictions, 4)
  two <- rawCall(tree_type = 3, data_matrix = m[1:2, ], variable_names = colnames(m), num_trees = 4,
                 prediction_mode = TRUE, loaded_forest = grown$forest, write_forest = FALSE,
                 predict_per_tree = TRUE)
  expect_type(two$predictions, "list")
  expect_length(two$predictions, 2)
  expect_equal(two$predictions[[1]], per_tree$predictions)
})

test_that("engine errors print one line and return an empty list", {
  m <- regressionMatrix()
  captured <- captureMessages(rawCall(tree_type = 3, dependent_variable_name = "y", data_matrix = m,
                                      variable_names = colnames(m), mtry = 10, num_trees = 2))
  expect_length(captured$value, 0)
  expect_equal(captured$messages, paste("Error: mtry can not be larger than number of variables in data.",
                                        "arbex will EXIT now."))
})

test_that("the split select weights warning appears only with importance", {
  m <- regressionMatrix()
  call <- function(importance_mode) {
    capture.output(rawCall(tree_type = 3, dependent_variable_name = "y", data_matrix = m,
                           variable_names = colnames(m), num_trees = 2, verbose = TRUE,
                           importance_mode = importance_mode, split_select_weights = list(c(0.5, 0.5, 0.5)),
                           use_split_select_weights = TRUE, num_threads = 2))
  }
  warning_line <- paste("Warning: Split select weights used. Variable importance measures are only",
                        "comparable for variables with equal weights.")
  expect_true(warning_line %in% call(1))
  expect_false(warning_line %in% call(0))
})

test_that("a forest copied into R in several batches keeps every tree in its place", {
  # The trees go to R in batches of about 16 MB; tree i of a forest with seed
  # s grows as the one tree of a forest with seed s * i, so trees late in the
  # forest can be checked one by one.
  set.seed(3)
  d <- data.frame(x1 = runif(3000), x2 = runif(3000), x3 = runif(3000))
  d$y <- d$x1 + rnorm(3000)
  big <- quillmoor(y ~ ., d, num.trees = 300, min.node.size = 1, seed = 7, num.threads = 2)
  saved <- big$forest
  entries <- sum(lengths(unlist(saved$child.nodeIDs, recursive = FALSE)), lengths(saved$split.varIDs),
                 lengths(saved$split.values), lengths(saved$nodeID.in.root))
  expect_gt(entries * 8, 2 * 16 * 2^20)
  for (i in c(1, 150, 299, 300)) {
    single <- quillmoor(y ~ ., d, num.trees = 1, min.node.size = 1, seed = 7 * i, num.threads = 1)$forest
    expect_identical(saved$child.nodeIDs[[i]], single$child.nodeIDs[[1]])
    expect_identical(saved$split.varIDs[[i]], single$split.varIDs[[1]])
    expect_identical(saved$split.values[[i]], single$split.values[[1]])
    expect_identical(saved$nodeID.in.root[[i]], single$nodeID.in.root[[1]])
  }
})
