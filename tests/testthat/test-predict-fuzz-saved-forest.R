# Saved forests damaged at random (elements dropped, truncated, extended,
# retyped, renumbered or swapped, down to single nodes of single trees) must
# never bring the session down: predict() and representativeTrees() end with
# a result or an R error, and the undamaged forests predict as before.

fuzzModels <- function() {
  set.seed(11)
  n <- 60
  regression <- data.frame(a = runif(n), b = runif(n), f = factor(sample(c("u", "v", "w"), n, TRUE)))
  regression$y <- 3 * regression$a + (regression$f == "v") + rnorm(n, sd = 0.2)
  classes <- data.frame(a = runif(n), b = runif(n), c = runif(n))
  classes$k <- factor(ifelse(classes$a + rnorm(n, sd = 0.1) > 0.5, "yes", "no"))
  grow <- function(formula, data, ...) {
    quillmoor(formula, data = data, num.trees = 4, keep.inbag = TRUE, num.root.candidates = 5,
              num.threads = 1, seed = 3, verbose = FALSE, ...)
  }
  list(
    regression = list(model = grow(y ~ ., regression), data = regression, variables = c("a", "f")),
    classification = list(model = grow(k ~ ., classes), data = classes, variables = c("a", "c")),
    probability = list(model = grow(k ~ ., classes, probability = TRUE), data = classes, variables = c("b"))
  )
}

# A value of another type standing in for `x`.
retyped <- function(x) {
  values <- function(x) unlist(x)
  make <- switch(sample(12, 1),
                 function(x) as.character(values(x)),
                 function(x) "a",
                 function(x) as.logical(values(x)),
                 function(x) suppressWarnings(as.integer(values(x))),
                 function(x) as.list(values(x)),
                 function(x) NULL,
                 function(x) as.complex(values(x)),
                 function(x) as.raw(0:3),
                 function(x) identity,
                 function(x) new.env(),
                 function(x) factor(values(x)),
                 function(x) suppressWarnings(matrix(as.numeric(values(x)))))
  # A function or environment left by an earlier damage converts to nothing.
  tryCatch(make(x), error = function(e) "a")
}

# Replaces some numbers of a numeric vector by IDs, counts or non-numbers
# that do not fit the forest.
renumbered <- function(x) {
  if (!is.numeric(x) && !is.logical(x) || length(x) == 0) {
    return(c(x, -1))
  }
  x <- as.numeric(x)
  top <- max(c(1, abs(x[is.finite(x)])))
  specials <- c(-1, -0.5, 0, 0.5, NA, NaN, Inf, -Inf, 1e10, 2^53, 2^64, 1e300, .Machine$integer.max,
                length(x), length(x) + 1)
  positions <- sample(length(x), sample(min(3, length(x)), 1))
  x[positions] <- if (runif(1) < 0.5) {
    sample(specials, length(positions), replace = TRUE)
  } else {
    sample(0:(2 * ceiling(min(top, 1e6)) + 3), length(positions), replace = TRUE)
  }
  x
}

truncated <- function(x) {
  if (length(x) == 0 || is.function(x) || is.environment(x)) {
    return(x)
  }
  x[seq_len(sample(0:(length(x) - 1), 1))]
}

extended <- function(x) {
  if (is.list(x)) {
    c(x, if (length(x) > 0 && runif(1) < 0.5) x[sample(length(x), 1)] else list(runif(2)))
  } else if (is.numeric(x) || is.logical(x)) {
    c(x, sample(c(0, 1, 7, 1e6), sample(3, 1), replace = TRUE))
  } else {
    x
  }
}

swappedInside <- function(x) {
  if (length(x) < 2 || is.function(x) || is.environment(x)) {
    return(x)
  }
  i <- sample(length(x), 2)
  x[rev(i)] <- x[i]
  x
}

# One damage to the element at `path` (a vector of names or indices).
damaged <- function(x, path, operation) {
  if (length(path) == 0) {
    return(switch(operation,
                  drop = NULL,
                  truncate = truncated(x),
                  extend = extended(x),
                  retype = retyped(x),
                  renumber = renumbered(x),
                  swap = swappedInside(x)))
  }
  key <- path[[1]]
  inner <- damaged(x[[key]], path[-1], operation)
  if (is.null(inner)) {
    x[[key]] <- NULL
  } else {
    x[[key]] <- inner
  }
  x
}

# A random path into the saved forest: an element, possibly one tree of it,
# possibly one vector (child side, terminal node) of that tree.
randomPath <- function(forest) {
  path <- list(sample(names(forest), 1))
  value <- forest[[path[[1]]]]
  while (is.list(value) && length(value) > 0 && runif(1) < 0.65) {
    index <- sample(length(value), 1)
    path <- c(path, index)
    value <- value[[index]]
  }
  path
}

# Swaps the values of two top-level elements, or of two trees of an element.
swappedElements <- function(forest) {
  if (runif(1) < 0.5) {
    names <- sample(names(forest), 2)
    forest[rev(names)] <- forest[names]
  } else {
    per_tree <- names(forest)[vapply(forest, function(e) is.list(e) && length(e) > 1, logical(1))]
    if (length(per_tree) == 0) {
      return(forest)
    }
    name <- sample(per_tree, 1)
    trees <- sample(length(forest[[name]]), 2)
    forest[[name]][rev(trees)] <- forest[[name]][trees]
  }
  forest
}

damagedForest <- function(forest) {
  operations <- c("drop", "truncate", "extend", "retype", "renumber", "swap", "swap elements")
  for (k in seq_len(sample(3, 1, prob = c(0.7, 0.2, 0.1)))) {
    operation <- sample(operations, 1)
    if (operation == "swap elements") {
      forest <- swappedElements(forest)
    } else {
      path <- randomPath(forest)
      forest <- damaged(forest, path, operation)
    }
    if (!is.list(forest)) {
      break
    }
  }
  forest
}

# The outcome of a call: "result", "engine error" (the engine refused the
# forest), "R error" or, never expected, something else. The engine's notes
# on the console are dropped.
outcomeOf <- function(expr) {
  tryCatch(
    withCallingHandlers({
      utils::capture.output(value <- expr)
      # A model (representative roots) or predictions (numbers, classes or
      # probabilities).
      if (is.list(value) || is.numeric(value) || is.factor(value)) "result" else "unexpected value"
    }, warning = function(w) invokeRestart("muffleWarning"),
    message = function(m) invokeRestart("muffleMessage")),
    quillmoor_error = function(e) "engine error",
    error = function(e) "R error")
}

test_that("randomly damaged saved forests end in a result or an R error", {
  cases <- fuzzModels()
  reference <- lapply(cases, function(case) {
    list(prediction = predict(case$model, case$data, seed = 1, num.threads = 1),
         representative = quietly(representativeTrees(case$model, case$data, case$variables,
                                                      num.threads = 1))$forest)
  })

  set.seed(20240611)
  num_corruptions <- 600
  outcomes <- character(0)
  for (i in seq_len(num_corruptions)) {
    case <- cases[[((i - 1) %% length(cases)) + 1]]
    model <- case$model
    if (runif(1) < 0.03) {
      model$num.trees <- renumbered(model$num.trees)
    } else {
      model["forest"] <- list(damagedForest(model$forest))
    }
    outcomes <- c(outcomes,
                  outcomeOf(predict(model, case$data, seed = 1, num.threads = 2)),
                  outcomeOf(representativeTrees(model, case$data, case$variables, num.threads = 2)))
  }
  counts <- table(factor(outcomes, levels = c("result", "engine error", "R error", "unexpected value")))
  expect_equal(unname(counts[["unexpected value"]]), 0)
  expect_equal(sum(counts), 2 * num_corruptions)
  # The damage reaches the engine's loader: many corruptions are refused
  # there, and some still load.
  expect_gt(counts[["engine error"]], num_corruptions / 4)
  expect_gt(counts[["result"]], 0)

  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(predict(case$model, case$data, seed = 1, num.threads = 1),
                     reference[[name]]$prediction, info = name)
    expect_identical(quietly(representativeTrees(case$model, case$data, case$variables, num.threads = 1))$forest,
                     reference[[name]]$representative, info = name)
  }
})

test_that("a saved forest without trees or with its response outside the data is refused", {
  cases <- fuzzModels()
  # The engine's own refusal, for a forest that reaches it without the
  # package's check: a prediction, and representative roots.
  enginePredict <- function(model, data) {
    quillmoor:::predictEngineRows(model, quillmoor:::predictionData(model, data, NULL, "na.fail"), "response",
                                  1, 1, FALSE)
  }
  engineRoots <- function(model, data, variables) {
    rows <- quillmoor:::trainingRows(model, data, NULL, NULL)
    quietly(quillmoor:::runEngine(quillmoor:::savedForestSettings(model, rows$engine_data, FALSE, 1,
                                                                  repr_tree_mode = TRUE,
                                                                  repr_variable_names = variables)))
  }
  for (name in names(cases)) {
    case <- cases[[name]]
    no_trees <- case$model
    no_trees$num.trees <- 0
    expect_error(predict(no_trees, case$data), "its number of trees (num.trees) is not a whole number of at least 1",
                 class = "quillmoor_error", fixed = TRUE, info = name)
    expect_error(representativeTrees(no_trees, case$data, case$variables), "num.trees", class = "quillmoor_error",
                 fixed = TRUE, info = name)
    expect_error(enginePredict(no_trees, case$data), "Saved forest holds no trees.", class = "quillmoor_error",
                 fixed = TRUE, info = name)
    expect_error(engineRoots(no_trees, case$data, case$variables), "Saved forest holds no trees.",
                 class = "quillmoor_error", fixed = TRUE, info = name)
    outside <- case$model
    outside$forest$dependent.varID <- ncol(case$data)
    expect_error(quietly(representativeTrees(outside, case$data, case$variables)),
                 "its dependent.varID is not the response the forest was grown with", class = "quillmoor_error",
                 info = name)
    expect_error(engineRoots(outside, case$data, case$variables), "dependent.varID is not a column of the data",
                 class = "quillmoor_error", info = name)
    expect_error(enginePredict(outside, case$data), "dependent.varID is not a column of the data",
                 class = "quillmoor_error", info = name)
  }
})
