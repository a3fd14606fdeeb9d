# The raw .Call interface converts every argument before any work starts: a
# value of an incompatible type in any of the 51 positions is an R error,
# never a crash, and the session goes on working.

# A small valid training request in the engine's layout.
validArguments <- function() {
  data <- regressionMatrix(30)
  args <- quillmoor:::engineDefaults()
  args$dependent_variable_name <- "y"
  args$data_matrix <- data
  args$variable_names <- colnames(data)
  args$num_trees <- 2
  args$num_threads <- 1
  args$seed <- 1
  args$num_root_candidates <- 3
  args
}

# Calls the routine with the values as they are (symbols and calls are not
# evaluated on the way).
callRoutine <- function(args) {
  capture.output(result <- do.call(.Call, c(list(quillmoor:::`_quillmoor_arbexCpp`), unname(args)), quote = TRUE))
  result
}

test_that("the routine takes 51 arguments, laid out by engineDefaults()", {
  expect_length(quillmoor:::engineDefaults(), 51)
  expect_equal(getNativeSymbolInfo("_quillmoor_arbexCpp", "quillmoor")$numParameters, 51)
  args <- validArguments()
  expect_true("predictions" %in% names(callRoutine(args)))
  expect_error(callRoutine(args[-51]), "51")
})

test_that("an incompatible type in any position is an R error", {
  populated <- new.env()
  assign("a", c(1, 2), envir = populated)
  pointer <- getNativeSymbolInfo("_quillmoor_arbexCpp", "quillmoor")$address
  # Incompatible with every position except loaded_forest, which is turned
  # into a list with as.list() and so takes anything but a pointer.
  everywhere <- list(list = list(1, "a"), "function" = identity, environment = populated,
                     symbol = quote(x), S4 = Matrix::Matrix(c(1, 2, 3, 4), 2, 2), pointer = pointer)
  text <- list(character = c("a", "b"))
  number <- list(number = 1.5)
  nothing <- list("NULL" = NULL)

  args <- validArguments()
  positions <- names(args)
  strings <- c("dependent_variable_name", "aux_variable_name")
  string_vectors <- c("variable_names", "always_split_variable_names", "unordered_variable_names",
                      "repr_variable_names")
  matrices <- c("data_matrix", "snp_data", "sparse_data")
  # An empty list is a valid value of these, and NULL stands for one.
  # Values of a convertible kind are not tried here: TRUE for a number or
  # a number for a flag (accepted), raw values for a numeric vector, a data
  # frame or an empty environment for a list of vectors; NA, NaN or a
  # fractional count are refused by the checks tried further below.
  lists_of_vectors <- c("split_select_weights", "manual_inbag")

  wrong_values <- function(position) {
    if (position == "loaded_forest") {
      return(list(pointer = pointer))
    }
    values <- everywhere
    if (!(position %in% string_vectors)) {
      values <- c(values, text)
    }
    if (position %in% c(strings, string_vectors, matrices)) {
      values <- c(values, number)
    }
    if (!(position %in% lists_of_vectors)) {
      values <- c(values, nothing)
    }
    values
  }

  tried <- 0
  for (i in seq_along(args)) {
    values <- wrong_values(positions[i])
    for (kind in names(values)) {
      damaged <- args
      damaged[i] <- list(values[[kind]])
      expect_error(callRoutine(damaged), info = sprintf("position %d (%s): %s", i, positions[i], kind))
      tried <- tried + 1
    }
  }
  expect_gt(tried, 51 * 6)

  # Every refused call left the session working: the valid call gives the
  # same forest as before.
  first <- callRoutine(args)
  expect_identical(callRoutine(args), first)
})

test_that("loaded_forest of any other type is refused by the engine's loader, not a crash", {
  args <- validArguments()
  args$prediction_mode <- TRUE
  populated <- new.env()
  assign("child.nodeIDs", list(list(0, 0)), envir = populated)
  for (value in list("a", 1.5, identity, populated, NULL)) {
    damaged <- args
    damaged["loaded_forest"] <- list(value)
    messages <- captureMessages(callRoutine(damaged))
    expect_false("predictions" %in% names(messages$value))
    expect_match(messages$messages, "^Error: .* arbex will EXIT now\\.$")
  }
})

test_that("the sparse placeholder of a dense request does not load the Matrix package", {
  output <- runInFreshR(c(
    "library(quillmoor)",
    "rf <- quillmoor(mpg ~ ., mtcars, num.trees = 5, num.threads = 2, seed = 1)",
    "p <- predict(rf, mtcars)",
    "cat('Matrix loaded:', isNamespaceLoaded('Matrix'), '\\n')"))
  expect_true("Matrix loaded: FALSE " %in% output, info = paste(output, collapse = "\n"))
})

# Counts, flags and numbers are checked as they are converted: a value the
# parameter cannot hold is an R error naming the argument, before any work,
# rather than a wrapped, saturated or truncated count (a forest of one tree
# out of 2^32 + 1, a loop of 4.29e9 root candidates), a flag NA taken as
# TRUE, or a NaN proportion.
BAD_COUNTS <- list(NA, NaN, Inf, -Inf, -1, 1.5, 2^32, 2^32 + 1, 1e10, NA_integer_, -1L)
BAD_NUMBERS <- list(NA, NaN, Inf, -Inf)

expectArgumentRefused <- function(call, name, info) {
  expect_error(call, paste0("^Argument ", name, " must be "), info = info)
}

test_that("every count, flag and number of the main routine refuses a value it cannot hold", {
  args <- validArguments()
  counts <- c("tree_type", "mtry", "num_trees", "seed", "num_threads", "importance_mode", "min_node_size",
              "min_node_size_root", "split_rule", "prediction_type", "extratrees_num_splits", "max_depth",
              "max_depth_root", "num_root_candidates")
  flags <- c("verbose", "write_forest", "use_split_select_weights", "use_always_split_variable_names",
             "prediction_mode", "sample_with_replacement", "probability", "use_unordered_variable_names",
             "low_memory_splitting", "use_case_weights", "predict_per_tree", "keep_inbag_counts",
             "zero_weight_holdout", "use_sparse_data", "order_snp_levels", "compute_oob_error",
             "use_manual_inbag", "repr_tree_mode")
  numbers <- c("maxstat_alpha", "maxstat_min_prop", "prop_var_root", "prop_best_splits")
  vectors <- c("sample_fraction", "case_weights", "class_weights")
  cases <- c(
    unlist(lapply(counts, function(name) lapply(BAD_COUNTS, function(value) list(name, value))), recursive = FALSE),
    lapply(flags, function(name) list(name, NA)),
    unlist(lapply(c(numbers, vectors), function(name) lapply(BAD_NUMBERS, function(value) list(name, value))),
           recursive = FALSE),
    list(list("sample_fraction", c(0.5, NaN)), list("case_weights", c(rep(1, 29), Inf)),
         list("split_select_weights", list(c(0.5, NaN, 1))), list("manual_inbag", list(c(1, -1))),
         list("manual_inbag", list(c(1, 0.5))), list("manual_inbag", list(c(1, NA))),
         list("manual_inbag", list(c(1, 2^64))), list("manual_inbag", list(c(1, Inf)))))
  expect_length(setdiff(c(counts, flags, numbers), names(args)), 0)
  for (case in cases) {
    damaged <- args
    damaged[[case[[1]]]] <- case[[2]]
    expectArgumentRefused(callRoutine(damaged), case[[1]], sprintf("%s = %s", case[[1]], deparse(case[[2]])))
  }
  # Values a parameter holds are taken as before: the largest 32-bit count,
  # whole numbers as integers, flags as numbers.
  edge <- args
  edge$seed <- 4294967295
  edge$num_trees <- 2L
  edge$compute_oob_error <- 0
  expect_true("predictions" %in% names(callRoutine(edge)))
})

test_that("the list routine takes the 51 arguments and the root score, which it checks", {
  args <- validArguments()
  listCall <- function(extra) {
    capture.output(result <- .Call(quillmoor:::`_quillmoor_arbexListCpp`, c(unname(args), extra)))
    result
  }
  # Without the root score, and with the in-bag score, the list routine is
  # the main routine.
  expect_identical(listCall(list()), callRoutine(args))
  expect_identical(listCall(list(0)), callRoutine(args))
  expect_false(identical(listCall(list(1))$forest, callRoutine(args)$forest))
  for (value in c(BAD_COUNTS, list(3))) {
    expectArgumentRefused(listCall(list(value)), "root_score", deparse(value))
    expectArgumentRefused(quillmoor:::engineChunkCall(c(args, root_score = list(value)), 0, 2), "root_score",
                          deparse(value))
  }
  expect_error(listCall(list(1, 2)), "list of 51 values, or of 52")
  expect_error(.Call(quillmoor:::`_quillmoor_arbexListCpp`, unname(args)[-51]), "list of 51 values, or of 52")
})

test_that("a classification training result is the specified list; the list routine adds the out-of-bag votes", {
  args <- validArguments()
  args$tree_type <- 1
  args$data_matrix[, "y"] <- rep(c(0, 1, 2), length.out = nrow(args$data_matrix))
  args$compute_oob_error <- TRUE
  args$num_trees <- 5
  main <- callRoutine(args)
  expect_identical(names(main), c("predictions", "num.trees", "num.independent.variables", "mtry", "min.node.size",
                                  "prediction.error", "forest"))
  capture.output(listed <- .Call(quillmoor:::`_quillmoor_arbexListCpp`, unname(args)))
  expect_identical(listed[names(main)], main)
  votes <- matrix(listed$oob.votes, ncol = 3)
  # Each row's votes are the trees that held it out of their bag.
  expect_equal(nrow(votes), nrow(args$data_matrix))
  expect_true(all(rowSums(votes) <= args$num_trees))
  expect_gt(sum(votes), 0)
})

test_that("representative roots without a loaded forest are refused before any work", {
  args <- validArguments()
  args$repr_tree_mode <- TRUE
  args$repr_variable_names <- "a"
  expect_error(callRoutine(args), "^Argument repr_tree_mode needs prediction_mode")
})

test_that("the other routines check their counts and flags the same way", {
  rf <- quillmoor(y ~ ., regressionData(60), num.trees = 3, keep.inbag = TRUE, num.threads = 1, seed = 1)
  settings <- validArguments()
  importanceArgs <- function() {
    list(tree_type = 3, data_matrix = settings$data_matrix, variable_names = settings$variable_names,
         loaded_forest = rf$forest, num_trees = 3, snp_data = matrix(raw(0), 0, 0), probability = FALSE,
         sparse_data = quillmoor:::emptySparseMatrix(), use_sparse_data = FALSE, seed = 1, num_threads = 1,
         verbose = FALSE)
  }
  for (name in c("tree_type", "num_trees", "seed", "num_threads")) {
    for (value in BAD_COUNTS) {
      args <- importanceArgs()
      args[[name]] <- value
      expectArgumentRefused(do.call(.Call, c(list(quillmoor:::`_quillmoor_permutationImportance`), unname(args))),
                            name, sprintf("%s = %s", name, deparse(value)))
    }
  }
  for (name in c("probability", "use_sparse_data", "verbose")) {
    args <- importanceArgs()
    args[[name]] <- NA
    expectArgumentRefused(do.call(.Call, c(list(quillmoor:::`_quillmoor_permutationImportance`), unname(args))),
                          name, name)
  }
  for (value in BAD_COUNTS) {
    info <- deparse(value)
    expectArgumentRefused(quillmoor:::engineChunkCall(settings, value, 2), "first_tree", info)
    expectArgumentRefused(quillmoor:::engineChunkCall(settings, 0, value), "num_trees", info)
    expectArgumentRefused(quillmoor:::engineStepsCall(settings, list(), list(), value), "step_threads", info)
    damaged <- settings
    damaged$num_root_candidates <- value
    expectArgumentRefused(quillmoor:::engineChunkCall(damaged, 0, 2), "num_root_candidates", info)
  }
})

test_that("a valid but enormous number of root candidates can be stopped", {
  # Every 32-bit count is a valid setting (quillmoor() takes up to 2^31 - 1);
  # growth looks for a stop request after each random tree.
  args <- validArguments()
  args$num_root_candidates <- 2^32 - 1
  setTimeLimit(elapsed = 1, transient = TRUE)
  outcome <- tryCatch(quillmoor:::runEngine(args), error = function(e) e)
  setTimeLimit()
  expect_s3_class(outcome, "error")
  expect_match(conditionMessage(outcome), "time limit")
})

test_that("a saved tree count beyond 32 bits is refused, not wrapped to the first tree", {
  rf <- quillmoor(Species ~ ., iris, num.trees = 3, num.threads = 1, seed = 1)
  for (count in c(2^32 + 1, 2^32 + 3, -2, 1.5)) {
    damaged <- rf
    damaged$num.trees <- count
    outcome <- tryCatch(predict(damaged, iris[1:5, ], num.threads = 1), error = function(e) e)
    expect_s3_class(outcome, "error")
  }
})
