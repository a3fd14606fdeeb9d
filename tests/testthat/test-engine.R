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
  # Values that convert are accepted by design and not tried here: TRUE, NA,
  # 1.5 or 1i for a number or flag, raw values for a numeric vector, a data
  # frame or an empty environment for a list of vectors.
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
