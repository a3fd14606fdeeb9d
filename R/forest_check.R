# The consistency check of a model's saved forest.
#
# A model is an ordinary R list: users save it, send it and load it again,
# and a damaged or hand-edited one must not crash the session nor give a
# plausible but wrong answer. Every function that reads a saved forest (in R
# or through the engine) runs checkForest() first. The shapes are checked
# here, tree by tree at most; the values of every node of every tree in
# compiled code, over the R vectors as they are, so that the check costs
# little next to a prediction.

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

  if (!is.null(forest$snp.order)) {
    problem <- snpOrderDamage(forest$snp.order, length(model$snp.names))
    if (!is.null(problem)) {
      return(problem)
    }
  }
  if (class_based) {
    problem <- classDamage(model, forest, representative)
    if (!is.null(problem)) {
      return(problem)
    }
  }
  if (kind == "probability" && !all(vapply(forest$terminal.class.counts, is.list, logical(1)))) {
    return("its terminal.class.counts are not one list of class frequencies per tree")
  }
  # Node by node, in compiled code: the loop over every node of every tree
  # costs little next to a prediction there.
  partition_levels <- c(0, vapply(model$independent.variable.names, function(name) {
    info <- model$predictor.info[[name]]
    if (isTRUE(info$partition)) as.numeric(length(info$levels)) else 0
  }, numeric(1), USE.NAMES = FALSE))
  .Call(`_quillmoor_forestNodeDamage`, left_children, right_children, forest$split.varIDs, forest$split.values,
        partition_levels, match(kind, c("regression", "classification", "probability")) - 1L,
        if (class_based) as.double(forest$class.values) else numeric(0),
        if (kind == "probability") forest$terminal.class.counts, forest$nodeID.in.root, forest$inbag.counts)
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

snpOrderDamage <- function(snp_order, num_snps) {
  if (!is.list(snp_order) || length(snp_order) != num_snps ||
      !all(vapply(snp_order, function(order) is.numeric(order) && length(order) == 3 &&
                    !anyNA(order) && all(sort(order) == 0:2), logical(1)))) {
    return("its snp.order is not an order of the three genotypes per SNP")
  }
  NULL
}

# Class values and class weights of class-based forests: class values that
# are distinct level codes of the response, one weight of at least 0 each.
classDamage <- function(model, forest, representative) {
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
  NULL
}
