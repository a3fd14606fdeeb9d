# A saved forest is untrusted input: every function that reads one refuses a
# damaged forest with the same message, in the model's terms, before any
# result; the engine refuses what reaches it directly.

checkModels <- function() {
  set.seed(5)
  n <- 60
  mixed <- data.frame(a = runif(n), b = runif(n), f = factor(sample(c("u", "v", "w", "x"), n, TRUE)))
  mixed$y <- 3 * mixed$a + (mixed$f %in% c("u", "w")) + rnorm(n, sd = 0.2)
  grow <- function(formula, data, ...) {
    quillmoor(formula, data = data, num.trees = 3, keep.inbag = TRUE, num.threads = 1, seed = 2, verbose = FALSE,
              ...)
  }
  sparse_x <- Matrix::Matrix(round(as.matrix(mixed[c("a", "b")]), 1), sparse = TRUE)
  list(
    regression = list(model = grow(y ~ ., mixed, unordered.factors = "partition"), data = mixed),
    classification = list(model = grow(Species ~ ., iris), data = iris),
    probability = list(model = grow(Species ~ ., iris, probability = TRUE), data = iris),
    sparse = list(model = quillmoor(x = sparse_x, y = mixed$y, num.trees = 3, keep.inbag = TRUE, num.threads = 1,
                                    seed = 2), data = sparse_x)
  )
}

# Node positions (from 1) of tree 1: its first split node, first leaf and
# first split on a factor by level partition.
firstNodes <- function(model) {
  forest <- model$forest
  terminal <- forest$child.nodeIDs[[1]][[1]] == 0 & forest$child.nodeIDs[[1]][[2]] == 0
  varIDs <- forest$split.varIDs[[1]]
  list(inner = which(!terminal)[1], leaf = which(terminal)[1],
       partition = which(!terminal & !forest$is.ordered[varIDs + 1])[1])
}

# Sets entry `node` of tree 1's `element` to `value`.
atNode <- function(element, where, value) {
  function(model) {
    node <- firstNodes(model)[[where]]
    model$forest[[element]][[1]][node] <- value
    model
  }
}

DAMAGED <- "^The model's forest is damaged: .*\\. Grow the forest again\\.$"

test_that("damaged forests are refused by predict() with what is damaged", {
  models <- checkModels()
  leafFrequencies <- function(values) {
    function(model) {
      node <- firstNodes(model)$leaf
      model$forest$terminal.class.counts[[1]][[node]] <- values
      model
    }
  }
  cases <- list(
    list("sparse", "leaf variable 7", atNode("split.varIDs", "leaf", 7), "split.varIDs name variables"),
    list("sparse", "leaf variable 1e9", atNode("split.varIDs", "leaf", 1e9), "split.varIDs name variables"),
    list("regression", "leaf variable -1", atNode("split.varIDs", "leaf", -1), "split.varIDs name variables"),
    list("regression", "split on the response", atNode("split.varIDs", "inner", 0), "a tree splits on the response"),
    list("classification", "split on the response", atNode("split.varIDs", "inner", 0),
         "a tree splits on the response"),
    list("regression", "response 1", function(m) { m$forest$dependent.varID <- 1; m }, "dependent.varID"),
    list("regression", "response 1e6", function(m) { m$forest$dependent.varID <- 1e6; m }, "dependent.varID"),
    list("classification", "leaf class -1", atNode("split.values", "leaf", -1), "a leaf predicts a value"),
    list("classification", "leaf class 0", atNode("split.values", "leaf", 0), "a leaf predicts a value"),
    list("classification", "leaf class 7", atNode("split.values", "leaf", 7), "a leaf predicts a value"),
    list("classification", "leaf class 2.5", atNode("split.values", "leaf", 2.5), "a leaf predicts a value"),
    list("classification", "leaf class NaN", atNode("split.values", "leaf", NaN), "a leaf predicts a value"),
    list("regression", "NaN split value", atNode("split.values", "inner", NaN), "not numbers at split nodes"),
    list("classification", "NA split value", atNode("split.values", "inner", NA), "not numbers at split nodes"),
    list("regression", "fewer num.trees", function(m) { m$num.trees <- 2; m$forest$num.trees <- 2; m },
         "child.nodeIDs is not one entry per tree"),
    list("regression", "more num.trees", function(m) { m$num.trees <- 4; m$forest$num.trees <- 4; m },
         "child.nodeIDs is not one entry per tree"),
    list("regression", "num.trees of the model only", function(m) { m$num.trees <- 2; m },
         "its number of trees differs"),
    list("regression", "num.trees 2^32 + 1", function(m) { m$num.trees <- 2^32 + 1; m }, "num.trees"),
    list("probability", "negative frequency", leafFrequencies(c(1.5, -0.5, 0)), "negative or not finite"),
    list("probability", "NaN frequency", leafFrequencies(c(NaN, 0.5, 0.5)), "negative or not finite"),
    list("probability", "frequencies summing to 2", leafFrequencies(c(1, 1, 0)), "do not sum to 1"),
    list("probability", "two frequencies", leafFrequencies(c(0.5, 0.5)), "one class frequency per class"),
    list("regression", "mask beyond the levels", atNode("split.values", "partition", 2^40), "a split on a factor"),
    list("regression", "mask of a fifth level", atNode("split.values", "partition", 16), "a split on a factor"),
    list("regression", "empty mask", atNode("split.values", "partition", 0), "a split on a factor"),
    list("regression", "mask -1", atNode("split.values", "partition", -1), "a split on a factor"),
    list("regression", "mask 2.5", atNode("split.values", "partition", 2.5), "a split on a factor"),
    list("regression", "mask NaN", atNode("split.values", "partition", NaN), "not numbers"),
    list("probability", "class values 1, 2, 99", function(m) { m$forest$class.values <- c(1, 2, 99); m },
         "class.values are not distinct codes of the 3 response levels"),
    list("classification", "class values repeated", function(m) { m$forest$class.values <- c(1, 1, 2); m },
         "class.values are not distinct codes"),
    list("classification", "class weights short", function(m) { m$forest$class.weights <- 1; m },
         "class.weights"),
    list("regression", "in-bag counts one short",
         function(m) { m$forest$inbag.counts[[2]] <- m$forest$inbag.counts[[2]][-1]; m }, "inbag.counts"),
    list("regression", "negative in-bag count", atNode("inbag.counts", "leaf", -2), "inbag.counts"),
    list("regression", "child list in a list", function(m) { m$forest$child.nodeIDs[[1]] <- list(list(), list()); m },
         "child.nodeIDs"),
    list("regression", "is.ordered too short", function(m) { m$forest$is.ordered <- TRUE; m }, "is.ordered"),
    list("regression", "forest not a list", function(m) { m$forest <- "forest"; m }, "not a list")
  )
  for (case in cases) {
    model <- case[[3]](models[[case[[1]]]]$model)
    info <- paste(case[[1]], case[[2]])
    error <- tryCatch(predict(model, models[[case[[1]]]]$data, num.threads = 1), error = function(e) e)
    expect_s3_class(error, "quillmoor_error")
    expect_match(conditionMessage(error), DAMAGED, info = info)
    expect_match(conditionMessage(error), case[[4]], fixed = TRUE, info = info)
  }
  # The undamaged forests still predict.
  for (case in models) {
    expect_length(predict(case$model, case$data, num.threads = 1, type = "terminalNodes"), 3 * nrow(case$data))
  }
})

test_that("valid forests pass the check, infinite split values of data with infinite values included", {
  models <- checkModels()
  for (name in names(models)) {
    expect_null(quillmoor:::forestDamage(models[[name]]$model), info = name)
  }
  data <- data.frame(x = c(-Inf, -Inf, seq_len(30), Inf), z = runif(33))
  data$y <- ifelse(is.infinite(data$x), 0, 1) + data$z
  rf <- quillmoor(y ~ ., data, num.trees = 10, num.threads = 1, seed = 1)
  expect_true(any(is.infinite(unlist(rf$forest$split.values))))
  expect_null(quillmoor:::forestDamage(rf))
  expect_length(predict(rf, data, num.threads = 1), 33)
  repr <- quietly(representativeTrees(models$regression$model, models$regression$data, c("a", "f"),
                                      num.threads = 1))
  expect_null(quillmoor:::forestDamage(repr))
  expect_length(predict(repr, models$regression$data, num.threads = 1), 60)
  # A forest without a class that a level of the response names.
  two_of_three <- droplevels(iris[iris$Species != "setosa", ])
  levels(two_of_three$Species) <- c("versicolor", "virginica")
  two_of_three$Species <- factor(as.character(two_of_three$Species), levels = levels(iris$Species))
  probability <- quietly(quillmoor(Species ~ ., two_of_three, probability = TRUE, num.trees = 3, num.threads = 1,
                                   seed = 1))
  expect_null(quillmoor:::forestDamage(probability))
  expect_equal(unname(predict(probability, iris[1:2, ], num.threads = 1)[, "setosa"]), c(0, 0))
})

test_that("every function that reads a saved forest refuses a damaged one with the same message", {
  models <- checkModels()
  case <- models$regression
  data <- case$data
  damages <- list(
    "a split on a factor" = atNode("split.values", "partition", 2^40),
    "inbag.counts" = function(m) { m$forest$inbag.counts[[3]] <- m$forest$inbag.counts[[3]][-1]; m },
    "not one entry per tree" = function(m) { m$forest$split.values <- m$forest$split.values[1:2]; m },
    "lacks its element 'split.varIDs'" = function(m) { m$forest$split.varIDs <- NULL; m }
  )
  calls <- list(
    predict = function(m) predict(m, data, num.threads = 1),
    predictDistributed = function(m) predict(m, data, num.threads = 1, distribute = TRUE),
    drawTree = function(m) drawToPng(drawTree(m, 1)),
    treeInfo = function(m) treeInfo(m, 1),
    plot = function(m) drawToPng(plot(m, data, num.threads = 1)),
    representativeTrees = function(m) representativeTrees(m, data, "a", num.threads = 1),
    partialDependence = function(m) partialDependence(m, "a", data, num.threads = 1),
    permutationImportance = function(m) permutationImportance(m, data, num.threads = 1),
    combineForests = function(m) combineForests(case$model, m)
  )
  previous <- future::plan("sequential")
  on.exit(future::plan(previous))
  for (what in names(damages)) {
    damaged <- damages[[what]](case$model)
    for (name in names(calls)) {
      error <- tryCatch(calls[[name]](damaged), error = function(e) e)
      info <- paste(name, what)
      expect_s3_class(error, "quillmoor_error")
      expected <- if (name == "combineForests") "^Forest 2 (is damaged|lacks its element)" else
        "^The model's forest (is damaged|lacks its element)"
      expect_match(conditionMessage(error), expected, info = info)
      expect_match(conditionMessage(error), "Grow the forest again.", fixed = TRUE, info = info)
      expect_match(conditionMessage(error), what, fixed = TRUE, info = info)
    }
  }
})

test_that("permutationImportance() refuses a response column other than the forest's", {
  models <- checkModels()
  rf <- quillmoor(mpg ~ ., mtcars, keep.inbag = TRUE, num.trees = 5, num.threads = 1, seed = 1)
  for (varID in c(1, 3, 1e6)) {
    damaged <- rf
    damaged$forest$dependent.varID <- varID
    expect_error(permutationImportance(damaged, num.threads = 1),
                 "its dependent.varID is not the response the forest was grown with", class = "quillmoor_error",
                 info = varID)
  }
})

# The engine's own refusals, for forests that reach its routines without the
# R check.
enginePredict <- function(model, data) {
  new_data <- quillmoor:::predictionData(model, data, NULL, "na.fail")
  quillmoor:::predictEngineRows(model, new_data, "response", 1, 1, FALSE)
}

test_that("the engine refuses damaged forests that reach it directly", {
  models <- checkModels()
  cases <- list(
    list("sparse", atNode("split.varIDs", "leaf", 7), "Saved tree 0 splits on a variable not in the data."),
    list("sparse", atNode("split.varIDs", "leaf", 1e9), "Saved tree 0 splits on a variable not in the data."),
    list("regression", atNode("split.varIDs", "leaf", 9), "Saved tree 0 splits on a variable not in the data."),
    list("regression", atNode("split.varIDs", "inner", 0), "Saved tree 0 splits on the response."),
    list("classification", atNode("split.values", "inner", NaN),
         "Saved tree 0 has a split value that is not a number."),
    list("regression", function(m) { m$forest$dependent.varID <- 1e6; m },
         "Saved forest element dependent.varID is not a column of the data.")
  )
  for (case in cases) {
    model <- case[[2]](models[[case[[1]]]]$model)
    expect_error(enginePredict(model, models[[case[[1]]]]$data), case[[3]], fixed = TRUE,
                 class = "quillmoor_error", info = case[[3]])
  }
  # Permutation importance reads the response column of the training data.
  model <- models$regression$model
  model$forest$dependent.varID <- 1e6
  settings <- quillmoor:::savedForestSettings(model, quillmoor:::trainingRows(model, models$regression$data, NULL,
                                                                               NULL)$engine_data,
                                              FALSE, 1, seed = 1)
  expect_error(quillmoor:::runEngine(settings, routine = quillmoor:::permutationImportanceCall, entry = "importance"),
               "dependent.varID is not a column of the data", class = "quillmoor_error")
})

test_that("the routine that checks every node refuses arguments of other shapes without reading them", {
  forest <- checkModels()$probability$model$forest
  valid <- list(lapply(forest$child.nodeIDs, `[[`, 1), lapply(forest$child.nodeIDs, `[[`, 2), forest$split.varIDs,
                forest$split.values, c(0, 0, 0, 0, 0), 2L, forest$class.values, forest$terminal.class.counts,
                forest$nodeID.in.root, forest$inbag.counts)
  routine <- function(args) do.call(.Call, c(list(quillmoor:::`_quillmoor_forestNodeDamage`), args))
  expect_null(routine(valid))
  bad_values <- list("a", NULL, list(), list("a"), list(list()), NA, -1, 1e300, 2^31, c(TRUE, FALSE),
                     rep(list(1:3), 3), rep(list(NULL), 3), new.env())
  for (position in seq_along(valid)) {
    for (bad in bad_values) {
      args <- valid
      args[position] <- list(bad)
      outcome <- tryCatch(routine(args), error = function(e) "an R error")
      # nodeID.in.root and inbag.counts may be left out (NULL), and their
      # lengths are the R side's to check: whole numbers pass.
      if (is.null(outcome)) {
        expect_true(position %in% c(9, 10) && (is.null(bad) || identical(bad, rep(list(1:3), 3))),
                    info = paste(position, deparse(bad)))
      } else {
        expect_true(is.character(outcome) && length(outcome) == 1, info = paste(position, deparse(bad)))
      }
    }
  }
})
