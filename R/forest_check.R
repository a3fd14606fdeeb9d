# The consistency check of a model's saved forest.
#
# A model is an ordinary R list: users save it, send it and load it again,
# and a damaged or hand-edited one must not crash the session nor give a
# plausible but wrong answer. Every function that reads a saved forest (in R
# or through the engine) runs checkForest() first. The check is vectorised
# over all nodes of all trees (lengths(), unlist() and range tests, no loop
# per node in R), so that it costs little next to a prediction.

# Stops with a "quillmoor_error" when the model's forest is damaged, saying
# what in the model's terms; `prefix` names the model for callers that take
# several.
checkForest <- function(model, prefix = "The model's forest") {
  problem <- forestDamage(model)
  if (is.null(problem)) {
    return(invisible(model))
  }
  missing_element <- regmatches(problem, regexec("^lacks (.*)$", problem))[[1]]
  message <- if (length(missing_element) == 2) {
    sprintf("%s lacks its element '%s': the model was changed or damaged. Grow the forest again.", prefix,
            missing_element[2])
  } else {
    sprintf("%s is damaged: %s. Grow the forest again.", prefix, problem)
  }
  stop(structure(class = c("quillmoor_error", "error", "condition"), list(message = message, call = NULL)))
}

# Elements with one entry per tree.
SAVED_TREE_ELEMENTS <- c("child.nodeIDs", "split.varIDs", "split.values", "score.values", "is.in.best",
                       "nodeID.in.root", "inbag.counts", "terminal.class.counts")

# What is wrong with the model's forest, in the model's terms; NULL for a
# forest as grown.
forestDamage <- function(model) {
  forest <- model$forest
  if (!is.list(forest) || is.object(forest)) {
    return("it is not a list of the forest's elements")
  }
  representative <- inherits(model, "quillmoor.representative")
  kind <- model$kind
  if (!(identical(kind, "regression") || identical(kind, "classification") || identical(kind, "probability"))) {
    return("the model's kind is not regression, classification or probability")
  }
  class_based <- kind != "regression"
  num_trees <- model$num.trees
  if (length(num_trees) != 1 || !isWholeNumber(num_trees) || num_trees < 1 || num_trees > .Machine$integer.max) {
    return("its number of trees (num.trees) is not a whole number of at least 1")
  }
  if (!representative && (!is.numeric(forest$num.trees) ||
                          !identical(as.numeric(forest$num.trees), as.numeric(num_trees)))) {
    return("its number of trees differs from that of its forest")
  }
  required <- c("dependent.varID", "child.nodeIDs", "split.varIDs", "split.values", "is.ordered", "is.in.best",
                "nodeID.in.root", "inbag.counts",
                if (class_based) "class.values",
                if (class_based && !representative) "class.weights",
                if (kind == "probability") "terminal.class.counts",
                if (representative) "score.values")
  absent <- setdiff(required, names(forest))
  if (length(absent) > 0) {
    return(paste("lacks", absent[1]))
  }
  for (name in intersect(SAVED_TREE_ELEMENTS, names(forest))) {
    if (!is.list(forest[[name]]) || is.object(forest[[name]]) || length(forest[[name]]) != num_trees) {
      return(sprintf("its %s is not one entry per tree (num.trees is %d)", name, as.integer(num_trees)))
    }
  }

  # The columns the trees split on: the response first, then the predictors.
  num_columns <- length(model$independent.variable.names) + 1
  is_ordered <- forest$is.ordered
  if (!is.logical(is_ordered) || length(is_ordered) != num_columns || anyNA(is_ordered)) {
    return(sprintf("its is.ordered is not one flag per column (%d)", num_columns))
  }
  partition <- vapply(model$independent.variable.names, function(name) {
    isTRUE(model$predictor.info[[name]]$partition)
  }, logical(1), USE.NAMES = FALSE)
  if (any(is_ordered[-1] == partition)) {
    return("its is.ordered does not say which predictors are split by level partitions")
  }
  # The engine's data always holds the response in its first column.
  if (!is.numeric(forest$dependent.varID) || !identical(as.numeric(forest$dependent.varID), 0)) {
    return("its dependent.varID is not the response the forest was grown with")
  }

  nodes <- lengths(forest$split.varIDs)
  if (any(nodes == 0)) {
    return(sprintf("tree %d has no nodes", which(nodes == 0)[1]))
  }
  numeric_lists <- c("split.varIDs", "split.values", "nodeID.in.root", "inbag.counts",
                     if (representative) "score.values")
  for (name in numeric_lists) {
    if (!allNumeric(forest[[name]])) {
      return(sprintf("its %s holds values that are not numbers", name))
    }
  }
  if (!all(vapply(forest$is.in.best, is.logical, logical(1)))) {
    return("its is.in.best holds values that are not TRUE or FALSE")
  }
  same_length <- c("split.values", "nodeID.in.root", if (representative) "score.values",
                   if (kind == "probability") "terminal.class.counts")
  for (name in same_length) {
    if (!identical(lengths(forest[[name]]), nodes)) {
      return(sprintf("the trees' %s and split.varIDs differ in length", name))
    }
  }
  best <- lengths(forest$is.in.best)
  if (any(best != 0 & best != nodes)) {
    return("the trees' is.in.best and split.varIDs differ in length")
  }
  children <- forest$child.nodeIDs
  if (any(lengths(children) != 2) || !all(vapply(children, is.list, logical(1)))) {
    return("the trees' child.nodeIDs do not have one left and one right child per node")
  }
  left_children <- lapply(children, `[[`, 1)
  right_children <- lapply(children, `[[`, 2)
  if (!allNumeric(left_children) || !allNumeric(right_children) ||
      !identical(lengths(left_children), nodes) || !identical(lengths(right_children), nodes)) {
    return("the trees' child.nodeIDs do not have one left and one right child per node")
  }
  inbag <- lengths(forest$inbag.counts)
  if (any(inbag != 0 & inbag != model$num.samples)) {
    return("the trees' inbag.counts are not one per sample")
  }

  # Node by node, all trees at once.
  node <- sequence(nodes) - 1
  tree_size <- rep(nodes, nodes)
  left <- unlist(left_children, use.names = FALSE)
  right <- unlist(right_children, use.names = FALSE)
  terminal <- left == 0 & right == 0
  # Children are made after their parent, so that a walk always ends.
  inner_ok <- isWholeNumber(left) & isWholeNumber(right) & left > node & right > node & left < tree_size &
    right < tree_size
  shaped <- terminal | inner_ok
  if (anyNA(shaped) || !all(shaped)) {
    return("its child.nodeIDs do not form trees (a child ID outside the tree, or not after its parent)")
  }
  # Every node but the top one is the child of exactly one node.
  offsets <- rep(cumsum(c(0, nodes[-length(nodes)])), nodes)
  inner <- !terminal
  child_keys <- c(offsets[inner] + left[inner], offsets[inner] + right[inner])
  if (length(child_keys) != length(node) - length(nodes) || anyDuplicated(child_keys)) {
    return("its child.nodeIDs do not form trees (a node with two parents)")
  }
  varIDs <- unlist(forest$split.varIDs, use.names = FALSE)
  # Leaves are read too (the walk over sparse data reads every step's
  # column), so their variable IDs must name a column as well.
  if (!all(isWholeNumber(varIDs) & varIDs >= 0 & varIDs < num_columns)) {
    return("its split.varIDs name variables the model does not have")
  }
  if (any(varIDs[inner] == 0)) {
    return("a tree splits on the response")
  }
  values <- unlist(forest$split.values, use.names = FALSE)
  inner_values <- values[inner]
  # Data with infinite values grows splits at -Inf; none is grown at NaN.
  if (anyNA(inner_values)) {
    return("its split.values hold values that are not numbers at split nodes")
  }
  partition <- !is_ordered[varIDs[inner] + 1]
  if (any(partition)) {
    problem <- levelMaskDamage(model, varIDs[inner][partition], inner_values[partition])
    if (!is.null(problem)) {
      return(problem)
    }
  }

  if (!all(isWholeNumber(unlist(forest$nodeID.in.root, use.names = FALSE)) &
           unlist(forest$nodeID.in.root, use.names = FALSE) >= 0)) {
    return("its nodeID.in.root holds values that are not node IDs")
  }
  counts <- unlist(forest$inbag.counts, use.names = FALSE)
  if (!all(isWholeNumber(counts) & counts >= 0)) {
    return("its inbag.counts hold values that are not counts")
  }
  if (!is.null(forest$snp.order)) {
    problem <- snpOrderDamage(forest$snp.order, length(model$snp.names))
    if (!is.null(problem)) {
      return(problem)
    }
  }
  # A leaf predicts the mean of its training rows' responses.
  if (kind == "regression" && anyNA(values[terminal])) {
    return("a leaf predicts a value that is not a number")
  }
  if (class_based) {
    return(classDamage(model, forest, terminal, values, nodes, representative))
  }
  NULL
}

# Whether each element is a whole number (NA and non-numbers are not).
isWholeNumber <- function(x) {
  if (!is.numeric(x)) {
    return(rep(FALSE, length(x)))
  }
  !is.na(x) & is.finite(x) & x == trunc(x)
}

# Whether every entry of a list is a plain numeric vector.
allNumeric <- function(vectors) {
  all(vapply(vectors, function(v) is.numeric(v) && !is.object(v), logical(1)))
}

# Level masks of partition splits: bits only for levels of the variable's
# factor, at least one level to each side.
levelMaskDamage <- function(model, varIDs, masks) {
  info <- model$predictor.info
  names <- model$independent.variable.names
  num_levels <- vapply(names[varIDs], function(name) {
    levels <- info[[name]]$levels
    if (is.null(levels) || !isTRUE(info[[name]]$partition)) NA_real_ else as.numeric(length(levels))
  }, numeric(1), USE.NAMES = FALSE)
  if (anyNA(num_levels)) {
    return("is.ordered marks a predictor as split by level partitions that the model codes otherwise")
  }
  if (!all(isWholeNumber(masks) & masks >= 1 & masks < 2^num_levels)) {
    return("a split on a factor sends levels the factor does not have, or none, to the right")
  }
  NULL
}

snpOrderDamage <- function(snp_order, num_snps) {
  if (!is.list(snp_order) || length(snp_order) != num_snps ||
      !all(vapply(snp_order, function(order) is.numeric(order) && length(order) == 3 &&
                    !anyNA(order) && all(sort(order) == 0:2), logical(1)))) {
    return("its snp.order is not an order of the three genotypes per SNP")
  }
  NULL
}

# Class values, class weights and what the leaves of class-based forests
# predict: class values that are level codes of the response, leaves that
# name one of them (classification) or hold class frequencies
# (probability).
classDamage <- function(model, forest, terminal, values, nodes, representative) {
  num_levels <- length(model$response.levels)
  class_values <- forest$class.values
  if (!is.numeric(class_values) || is.object(class_values) || length(class_values) == 0 ||
      !all(isWholeNumber(class_values) & class_values >= 1 & class_values <= num_levels) ||
      anyDuplicated(class_values)) {
    return(sprintf("its class.values are not distinct codes of the %d response levels", num_levels))
  }
  if (!representative) {
    weights <- forest$class.weights
    if (!is.numeric(weights) || length(weights) != length(class_values) || !all(is.finite(weights)) ||
        any(weights < 0)) {
      return("its class.weights are not one weight of at least 0 per class")
    }
  }
  if (model$kind == "classification") {
    if (!all(values[terminal] %in% class_values)) {
      return("a leaf predicts a value that is not one of the forest's classes")
    }
    return(NULL)
  }
  frequencies <- unlist(forest$terminal.class.counts, recursive = FALSE, use.names = FALSE)
  if (!all(vapply(frequencies, function(f) is.numeric(f) && !is.object(f), logical(1)))) {
    return("its terminal.class.counts hold values that are not numbers")
  }
  sizes <- lengths(frequencies)
  num_classes <- length(class_values)
  if (any(sizes[terminal] != num_classes)) {
    return("a leaf does not hold one class frequency per class")
  }
  leaf_values <- matrix(unlist(frequencies[terminal], use.names = FALSE), nrow = num_classes)
  if (!all(is.finite(leaf_values) & leaf_values >= 0)) {
    return("a leaf holds class frequencies that are negative or not finite")
  }
  if (any(abs(colSums(leaf_values) - 1) > 1e-6)) {
    return("a leaf holds class frequencies that do not sum to 1")
  }
  NULL
}
