# A campaign of damaged forests: a seeded generator damages saved forests
# (elements dropped, retyped, cut, lengthened, renumbered; IDs, masks, class
# values, frequencies and counts out of range; num.trees apart from the
# trees) and every function that reads a saved forest is called with each.
# Each call must end in a clean refusal (the package's error, in the user's
# terms) or, when the check lets the forest through, in the result of the
# undamaged forest; only damages that can leave a valid forest (a split value
# moved, two children swapped) may change the result. It runs under the
# sanitizers too (tools/sanitize.sh), where QUILLMOOR_CAMPAIGN_FORESTS sets
# the number of damaged forests.

campaignForests <- function() {
  value <- Sys.getenv("QUILLMOOR_CAMPAIGN_FORESTS", "48")
  as.integer(value)
}

campaignCases <- function() {
  set.seed(7)
  n <- 50
  mixed <- data.frame(a = runif(n), b = runif(n), f = factor(sample(c("u", "v", "w"), n, TRUE)))
  mixed$y <- 3 * mixed$a + (mixed$f == "v") + rnorm(n, sd = 0.2)
  classes <- iris[seq(1, 150, by = 3), ]
  grow <- function(formula, data, ...) {
    quillmoor(formula, data = data, num.trees = 3, keep.inbag = TRUE, num.threads = 1, seed = 4, verbose = FALSE,
              ...)
  }
  sparse_x <- Matrix::Matrix(round(as.matrix(mixed[c("a", "b")]), 1), sparse = TRUE)
  list(
    regression = list(model = grow(y ~ ., mixed, unordered.factors = "partition"), data = mixed, variable = "a"),
    classification = list(model = grow(Species ~ ., classes), data = classes, variable = "Petal.Width"),
    probability = list(model = grow(Species ~ ., classes, probability = TRUE), data = classes,
                       variable = "Petal.Length"),
    sparse = list(model = quillmoor(x = sparse_x, y = mixed$y, num.trees = 3, keep.inbag = TRUE, num.threads = 1,
                                    seed = 4), data = sparse_x, variable = "a")
  )
}

# Every function that reads a saved forest, as a user calls it.
campaignCalls <- function(case) {
  data <- case$data
  list(
    predict = function(m) predict(m, data, num.threads = 1, seed = 1),
    terminalNodes = function(m) predict(m, data, type = "terminalNodes", num.threads = 1),
    distributed = function(m) predict(m, data, num.threads = 1, seed = 1, distribute = TRUE),
    treeInfo = function(m) treeInfo(m, 2),
    drawTree = function(m) drawToPng(drawTree(m, 1, what = "tree")),
    plot = function(m) drawToPng(plot(m, data, num.threads = 1)),
    representativeTrees = function(m) quietly(representativeTrees(m, data, case$variable, num.threads = 1)),
    partialDependence = function(m) partialDependence(m, case$variable, data, grid.size = 3, num.threads = 1),
    permutationImportance = function(m) permutationImportance(m, data, num.threads = 1, seed = 1),
    combineForests = function(m) quietly(combineForests(case$model, m))
  )
}

# Messages of R itself that would mean a damage got past the check.
INTERNAL_ERRORS <- paste(c("missing value where TRUE/FALSE needed", "subscript out of bounds",
                           "invalid subscript type", "argument is of length zero", "non-numeric argument",
                           "NAs are not allowed", "incorrect number of", "replacement has",
                           "arguments imply differing", "cannot be coerced", "object of type"), collapse = "|")

# "refused" (a clean error), "internal" (an error of R's own making), or the
# call's value.
campaignOutcome <- function(call, model) {
  tryCatch(list(value = call(model)),
           quillmoor_error = function(e) "refused",
           error = function(e) {
             if (is.null(conditionCall(e)) && !grepl(INTERNAL_ERRORS, conditionMessage(e))) "refused" else
               paste("internal:", conditionMessage(e))
           })
}

# A value that no saved forest holds at that place: out of range, not whole,
# not a number, or of another type.
DAMAGING_VALUES <- list(-1, 0.5, NaN, NA, 1e9, 2^53, 2^64, -Inf, Inf, 1e300, .Machine$integer.max + 1)

# One random damage to the model: the damaged model, and whether the damage
# may have left a valid forest.
damageModel <- function(model) {
  forest <- model$forest
  per_tree <- intersect(c("child.nodeIDs", "split.varIDs", "split.values", "terminal.class.counts",
                          "nodeID.in.root", "inbag.counts", "is.in.best"), names(forest))
  element <- sample(names(forest), 1)
  tree <- sample(model$num.trees, 1)
  may_stay_valid <- FALSE
  what <- sample(c("drop", "retype", "value", "cut", "lengthen", "trees", "num.trees", "swap"), 1,
                 prob = c(1, 1, 5, 1, 1, 1, 1, 1))
  switch(what,
    drop = {
      forest[[element]] <- NULL
    },
    retype = {
      forest[[element]] <- sample(list("a", TRUE, list(), identity, as.character(unlist(forest[[element]]))), 1)[[1]]
    },
    value = {
      value <- sample(DAMAGING_VALUES, 1)[[1]]
      if (element %in% per_tree) {
        target <- forest[[element]][[tree]]
        if (element == "child.nodeIDs") {
          side <- sample(2, 1)
          target[[side]][sample(length(target[[side]]), 1)] <- value
        } else if (element == "terminal.class.counts") {
          leaves <- which(lengths(target) > 0)
          node <- if (length(leaves) > 0) sample(leaves, 1) else 1
          target[[node]][sample(max(1, length(target[[node]])), 1)] <- value
        } else if (length(target) > 0) {
          target[sample(length(target), 1)] <- value
        } else {
          target <- value
        }
        forest[[element]][[tree]] <- target
        # A split value that is a number is a split at another place; an
        # infinite one as data with infinite values grows; leaves of
        # probability forests hold no value; in-bag counts and root IDs may
        # be other whole numbers.
        may_stay_valid <- (element == "split.values" && !is.na(value)) ||
          (element %in% c("inbag.counts", "nodeID.in.root") && !is.na(value) && value >= 0 &&
             value == trunc(value) && is.finite(value)) ||
          (element == "terminal.class.counts" && length(forest[[element]][[tree]]) == 0)
      } else if (element == "class.weights") {
        forest[[element]][sample(length(forest[[element]]), 1)] <- value
        may_stay_valid <- !is.na(value) && value >= 0 && is.finite(value)
      } else if (element == "num.trees") {
        forest$num.trees <- value
      } else if (is.logical(forest[[element]])) {
        forest[[element]][sample(length(forest[[element]]), 1)] <- NA
      } else if (is.list(forest[[element]])) {
        forest[[element]][[sample(length(forest[[element]]), 1)]] <- value
      } else {
        forest[[element]][sample(max(1, length(forest[[element]])), 1)] <- value
      }
    },
    cut = {
      if (element %in% per_tree && length(forest[[element]][[tree]]) > 0 && element != "inbag.counts") {
        forest[[element]][[tree]] <- forest[[element]][[tree]][-1]
      } else if (length(forest[[element]]) > 0) {
        forest[[element]] <- forest[[element]][-length(forest[[element]])]
      } else {
        forest[[element]] <- NULL
      }
    },
    lengthen = {
      if (element %in% per_tree) {
        forest[[element]][[tree]] <- c(forest[[element]][[tree]], forest[[element]][[tree]][1])
      } else {
        forest[[element]] <- c(forest[[element]], if (is.list(forest[[element]])) list(1) else 1)
      }
    },
    trees = {
      # Lists one tree short or one tree long, for one element or all.
      names <- if (runif(1) < 0.5) per_tree else sample(per_tree, 1)
      longer <- runif(1) < 0.5
      for (name in names) {
        forest[[name]] <- if (longer) c(forest[[name]], forest[[name]][1]) else forest[[name]][-1]
      }
    },
    num.trees = {
      change <- sample(c(-1, 1, 2^32), 1)
      model$num.trees <- model$num.trees + change
      if (runif(1) < 0.5) forest$num.trees <- model$num.trees
    },
    swap = {
      # Two children of a node swapped, two class values, or two trees of an
      # element.
      choice <- sample(3, 1)
      if (choice == 1) {
        children <- forest$child.nodeIDs[[tree]]
        forest$child.nodeIDs[[tree]] <- list(children[[2]], children[[1]])
        may_stay_valid <- TRUE
      } else if (choice == 2 && !is.null(forest$class.values)) {
        forest$class.values <- rev(forest$class.values)
        may_stay_valid <- TRUE
      } else {
        name <- sample(per_tree, 1)
        forest[[name]][1:2] <- forest[[name]][2:1]
        may_stay_valid <- TRUE
      }
    }
  )
  model["forest"] <- list(forest)
  list(model = model, may_stay_valid = may_stay_valid, what = paste(what, element))
}

test_that("damaged forests are refused cleanly or predict as the undamaged forest by every function", {
  cases <- campaignCases()
  previous <- future::plan("sequential")
  on.exit(future::plan(previous))
  references <- lapply(cases, function(case) {
    calls <- campaignCalls(case)
    lapply(calls, function(call) campaignOutcome(call, case$model))
  })
  set.seed(20261218)
  num_forests <- campaignForests()
  counts <- c(forests = 0, calls = 0, refused = 0, identical = 0, valid.changed = 0)
  for (i in seq_len(num_forests)) {
    name <- names(cases)[(i - 1) %% length(cases) + 1]
    case <- cases[[name]]
    damage <- damageModel(case$model)
    counts[["forests"]] <- counts[["forests"]] + 1
    calls <- campaignCalls(case)
    for (call in names(calls)) {
      outcome <- campaignOutcome(calls[[call]], damage$model)
      reference <- references[[name]][[call]]
      info <- sprintf("forest %d (%s, %s), %s", i, name, damage$what, call)
      counts[["calls"]] <- counts[["calls"]] + 1
      if (is.character(outcome)) {
        expect_identical(outcome, "refused", info = info)
        counts[["refused"]] <- counts[["refused"]] + 1
      } else if (identical(outcome, reference)) {
        counts[["identical"]] <- counts[["identical"]] + 1
      } else {
        expect_true(damage$may_stay_valid, info = paste(info, ": accepted with another result"))
        counts[["valid.changed"]] <- counts[["valid.changed"]] + 1
      }
    }
  }
  message(sprintf("forest check campaign: %s", paste(names(counts), counts, sep = " ", collapse = ", ")))
  expect_equal(counts[["calls"]], counts[["refused"]] + counts[["identical"]] + counts[["valid.changed"]])
  # The damages reach the check: most calls are refused.
  expect_gt(counts[["refused"]], counts[["calls"]] / 2)
})
