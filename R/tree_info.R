#' A readable table of one tree
#'
#' Lists the nodes of one tree of a forest: node ID, split variable, split
#' value (or, for factors split by level partitions, the levels that go to
#' the right child; for factors split by level code, also the levels that go
#' to the left child), the children, whether the node is a split copied from the
#' tree root, its representative-root score and, at terminal nodes, the
#' prediction.
#'
#' @param model A `quillmoor` model (or representative trees).
#' @param tree Number of the tree, from 1.
#' @return A data frame with one row per node: `nodeID`, `leftChild`,
#'   `rightChild`, `splitvarName`, `splitval`, `rightLevels`, `terminal`,
#'   `rootSplit`, `score`, `prediction` and `leftLevels` (IDs from 0, as in
#'   the engine). `leftLevels` names the levels with codes up to `splitval` of a
#'   factor split by level code (the first three and the count of all when
#'   there are more than four).
#'   `prediction` is set at terminal nodes: a number for regression, the
#'   class name for classification and, for probability forests, the class
#'   frequencies as text.
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 5, num.threads = 2, seed = 1)
#' head(treeInfo(rf, 1))
#' @export
treeInfo <- function(model, tree = 1) {
  checkForestHeld(model, "treeInfo()")
  forest <- model$forest
  num_trees <- length(forest$split.varIDs)
  if (!is.numeric(tree) || length(tree) != 1 || tree < 1 || tree > num_trees || tree != round(tree)) {
    stop(sprintf("tree must be a whole number from 1 to %d.", num_trees), call. = FALSE)
  }
  left <- forest$child.nodeIDs[[tree]][[1]]
  right <- forest$child.nodeIDs[[tree]][[2]]
  varIDs <- forest$split.varIDs[[tree]]
  values <- forest$split.values[[tree]]
  terminal <- left == 0 & right == 0
  names <- c(model$dependent.variable.name, model$independent.variable.names)
  split_names <- ifelse(terminal, NA_character_, names[varIDs + 1])
  ordered <- forest$is.ordered[varIDs + 1]
  right_levels <- rep(NA_character_, length(left))
  left_levels <- rep(NA_character_, length(left))
  for (node in which(!terminal & !ordered)) {
    right_levels[node] <- rightLevels(values[node], model$predictor.info[[split_names[node]]])
  }
  # A factor split by level code: its threshold lies between two codes, so
  # the levels that go left are named too.
  for (node in which(!terminal & ordered)) {
    levels <- model$predictor.info[[split_names[node]]]$levels
    if (!is.null(levels)) {
      left_levels[node] <- levelList(levels[seq_along(levels) <= values[node]])
    }
  }
  score <- if (!is.null(forest$score.values)) forest$score.values[[tree]] else rep(NA_real_, length(left))
  score[!is.na(score) & score == -99] <- NA
  data.frame(
    nodeID = seq_along(left) - 1,
    leftChild = ifelse(terminal, NA, left),
    rightChild = ifelse(terminal, NA, right),
    splitvarName = split_names,
    splitval = ifelse(terminal | !ordered, NA, values),
    rightLevels = right_levels,
    terminal = terminal,
    rootSplit = rootSplitNodes(forest, tree),
    score = score,
    prediction = terminalPredictions(model, forest, tree, terminal, values),
    # Last, so that the columns before keep their places for callers.
    leftLevels = left_levels,
    stringsAsFactors = FALSE
  )
}

# Level names, the first few and the count of all beyond a few.
levelList <- function(labels) {
  if (length(labels) > 4) {
    return(sprintf("%s, ... (%d levels)", paste(labels[1:3], collapse = ", "), length(labels)))
  }
  paste(labels, collapse = ", ")
}

# Level names (or codes) whose bit is set in a level mask.
rightLevels <- function(mask, info) {
  codes <- maskLevelCodes(mask)
  labels <- if (!is.null(info$levels)) info$levels[codes] else as.character(codes)
  paste(labels[!is.na(labels)], collapse = ", ")
}

# Level codes whose bit is set in a level mask (level c has bit c - 1),
# ascending.
maskLevelCodes <- function(mask) {
  codes <- integer(0)
  remaining <- mask
  for (code in seq_len(64)) {
    if (remaining <= 0) break
    bit <- remaining %% 2
    if (bit == 1) codes <- c(codes, code)
    remaining <- (remaining - bit) / 2
  }
  codes
}

# Regression values stay numbers, so that they can be computed with.
terminalPredictions <- function(model, forest, tree, terminal, values) {
  if (model$kind == "regression") {
    result <- rep(NA_real_, length(terminal))
    result[terminal] <- values[terminal]
    return(result)
  }
  result <- rep(NA_character_, length(terminal))
  if (model$kind == "classification") {
    result[terminal] <- model$response.levels[values[terminal]]
  } else {
    counts <- forest$terminal.class.counts[[tree]]
    classes <- model$response.levels[forest$class.values]
    result[terminal] <- vapply(counts[terminal], function(freq) {
      paste(sprintf("%s: %.3g", classes[seq_along(freq)], freq), collapse = ", ")
    }, character(1))
  }
  result
}
