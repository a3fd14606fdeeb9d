#' Variable importance of a forest
#'
#' randomForest has a generic function of the same name. Both keep working
#' whichever package is attached last: the quillmoor method is registered
#' with randomForest's generic too, and quillmoor's generic hands objects it
#' has no method for (such as randomForest models) to randomForest's.
#'
#' @param x A model.
#' @param ... Passed on to the method.
#' @return A named numeric vector with one importance value per predictor.
#' @export
importance <- function(x, ...) {
  UseMethod("importance")
}

#' @describeIn importance The importance computed when the forest was grown
#'   (`importance` argument of [quillmoor()]).
#' @examples
#' rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 50, importance = "impurity",
#'                 num.threads = 2, seed = 1)
#' sort(importance(rf), decreasing = TRUE)
#' @export
#' @rawNamespace S3method(randomForest::importance, quillmoor)
importance.quillmoor <- function(x, ...) {
  if (is.null(x$variable.importance)) {
    stop("No variable importance available: grow the forest with importance = ",
         "\"impurity\", \"impurity_corrected\" or \"merrow\".", call. = FALSE)
  }
  x$variable.importance
}

#' @describeIn importance Any other model: handed to randomForest's
#'   `importance()` when randomForest is loaded.
#' @export
importance.default <- function(x, ...) {
  if (isNamespaceLoaded("randomForest")) {
    # Called from the global environment: called from here, randomForest's
    # dispatch would find this method again for classes it has none for.
    return(do.call(getExportedValue("randomForest", "importance"), list(x, ...), envir = globalenv()))
  }
  stop(sprintf("importance() has no method for an object of class %s.", class(x)[1]), call. = FALSE)
}

# The Merrow importance scores, per variable, the best share
# prop.best.splits of its root splits, at least 5; the engine notes where it
# had to use 5. A variable with fewer than 5 root splits in the whole forest
# (it seldom wins a root, which is common with the one-split regression
# roots) has all of them scored, and no share would give it more: such
# variables are kept with the model and shown by print() instead of a
# warning on every such forest. The engine's note is given as a warning
# where the share was too small for a variable with enough root splits.
merrowNote <- function(model, note) {
  if (is.null(model$forest)) {
    # A forest kept in files on the workers: its root splits are not here
    # to count, so the engine's note stands as it is.
    warning(note)
    return(model)
  }
  counts <- rootSplitCounts(model)
  few <- names(counts)[counts < MIN_BEST_SPLITS]
  share_too_small <- counts >= MIN_BEST_SPLITS &
    floor(counts * model$prop.best.splits) < MIN_BEST_SPLITS & model$prop.best.splits < 1
  if (any(share_too_small) || length(few) == 0) {
    warning(note)
  }
  model$merrow.few.splits <- few
  model
}

MIN_BEST_SPLITS <- 5

# Root splits per predictor over the forest. nodeID.in.root maps each node
# of a full tree that copies a node of its root to that root node (0 for
# the top node and for the nodes the full tree adds); a split of the root is
# a copied node whose children are copied too.
rootSplitCounts <- function(model) {
  forest <- model$forest
  variables <- unlist(Map(function(children, varIDs, in_root) {
    copied <- in_root != 0
    copied[1] <- TRUE
    left <- children[[1]]
    splits <- which(left != 0 & copied[left + 1])
    varIDs[splits]
  }, forest$child.nodeIDs, forest$split.varIDs, forest$nodeID.in.root), use.names = FALSE)
  # Column 0 of the engine's data is the response.
  counts <- tabulate(variables, nbins = length(model$independent.variable.names))
  stats::setNames(counts, model$independent.variable.names)
}
