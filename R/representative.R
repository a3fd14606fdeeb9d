#' Representative tree roots of chosen variables
#'
#' For each variable of interest, picks the one tree of the forest whose root
#' best represents how the forest's tree roots use that variable. The best
#' root splits of each variable are found out of bag (as in the Merrow
#' importance); the trees holding them are the variable's candidates, and the
#' candidate whose root profile (the variables its root splits on, weighted by
#' depth) is closest to those of all other candidates is chosen. Every chosen
#' tree carries a score per variable: how strongly the variable is used in
#' the candidates' roots compared with the whole forest.
#'
#' The forest must have been grown with `keep.inbag = TRUE`, since the roots
#' are scored on each tree's out-of-bag samples, and the data must be the
#' training data (same rows, same order); the response is kept in the model.
#'
#' A root of one split (the default for regression and for more than 200
#' predictors, see [quillmoor()]) shows only that split; grow the forest with
#' `max.depth.root = 3` for roots that show which variables a variable works
#' with.
#'
#' @param model A `quillmoor` model grown with `keep.inbag = TRUE`.
#' @param data The training data: a data frame (for a formula model it holds
#'   the response too), a numeric matrix or a `dgCMatrix` of the predictors.
#' @param variables Names of the variables of interest.
#' @param y The training response, when `data` does not hold it; by
#'   default the response kept in the model.
#' @param snp.data The training genotypes, for models grown with them.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param verbose Show progress lines.
#' @return A model of class `quillmoor.representative` (a `quillmoor` model)
#'   with one tree per variable of interest, in the order given; `predict()`
#'   and [treeInfo()] accept it. Its `scores` hold, per tree (named by its
#'   variable), the scores of the variables its root splits on.
#' @examples
#' set.seed(1)
#' n <- 300
#' data <- data.frame(a = runif(n), b = runif(n), c = runif(n), d = runif(n))
#' data$y <- 4 * data$a + 2 * (data$b > 0.5) + rnorm(n, sd = 0.2)
#' rf <- quillmoor(y ~ ., data = data, num.trees = 100, keep.inbag = TRUE,
#'                 max.depth.root = 3, prop.best.splits = 0.05, num.threads = 2, seed = 1)
#' repr <- representativeTrees(rf, data, c("a", "b"), num.threads = 2)
#' repr$scores
#' treeInfo(repr, 1)
#' @export
representativeTrees <- function(model, data, variables, y = NULL, snp.data = NULL, num.threads = NULL,
                                verbose = FALSE) {
  checkForestHeld(model, "representativeTrees()")
  # The roots are scored on each tree's out-of-bag rows.
  keptInbagCounts(model, "Scoring the roots out of bag")
  if (!is.character(variables) || length(variables) == 0 || anyNA(variables)) {
    refuse("variables", "the names of one or more predictors", variables)
  }
  if (anyDuplicated(variables)) {
    stop("Each variable of interest may be named once; repeated: ",
         paste(unique(variables[duplicated(variables)]), collapse = ", "), call. = FALSE)
  }
  unknown <- setdiff(variables, model$independent.variable.names)
  if (length(unknown) > 0) {
    stop("Unknown variables of interest: ", paste(unknown, collapse = ", "), call. = FALSE)
  }
  checkFlag(verbose, "verbose")
  num_threads <- checkThreads(num.threads)
  rows <- trainingRows(model, data, y, snp.data)
  settings <- savedForestSettings(model, rows$engine_data, verbose, num_threads, repr_tree_mode = TRUE,
                                  repr_variable_names = variables,
                                  prop_best_splits = if (is.null(model$prop.best.splits))
                                    ENGINE_PROP_BEST_SPLITS else model$prop.best.splits)
  result <- runEngine(settings)
  representativeModel(model, result$forest, variables)
}

representativeModel <- function(model, forest, variables) {
  repr <- model
  repr$forest <- forest
  repr$num.trees <- length(variables)
  repr$predictions <- NULL
  repr$prediction.error <- NA_real_
  repr$variable.importance <- NULL
  repr$representative.variables <- variables
  names <- c(model$dependent.variable.name, model$independent.variable.names)
  repr$scores <- stats::setNames(lapply(seq_along(variables), function(i) {
    rootScores(forest, i, names)
  }), variables)
  class(repr) <- c("quillmoor.representative", "quillmoor")
  repr
}

# The scores of the variables a tree's root splits on, named by variable.
rootScores <- function(forest, tree, names) {
  scores <- forest$score.values[[tree]]
  varIDs <- forest$split.varIDs[[tree]]
  root_split <- rootSplitNodes(forest, tree)
  values <- scores[root_split]
  vars <- names[varIDs[root_split] + 1]
  keep <- !duplicated(vars)
  stats::setNames(values[keep], vars[keep])
}

# Root split nodes: inner nodes whose left child is mapped into the tree root.
rootSplitNodes <- function(forest, tree) {
  left <- forest$child.nodeIDs[[tree]][[1]]
  in_root <- forest$nodeID.in.root[[tree]]
  inner <- left > 0
  inner_nodes <- which(inner)
  result <- logical(length(left))
  result[inner_nodes] <- in_root[left[inner_nodes] + 1] != 0
  result
}

#' @method print quillmoor.representative
#' @export
print.quillmoor.representative <- function(x, ...) {
  cat("quillmoor representative tree roots\n\n")
  cat("Type:               ", x$treetype, "\n")
  cat("Variables of interest and their trees:\n")
  for (i in seq_along(x$representative.variables)) {
    scores <- x$scores[[i]]
    cat(sprintf("  tree %d: %s (root splits on %s)\n", i, x$representative.variables[i],
                if (length(scores) > 0) paste(names(scores), collapse = ", ") else "nothing"))
  }
  invisible(x)
}
