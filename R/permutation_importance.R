#' Permutation importance of the predictors
#'
#' The classic out-of-bag permutation importance, as randomForest's
#' `importance(type = 1)` reports it: for every tree and predictor, the
#' predictor's values are permuted among the tree's out-of-bag rows, and the
#' increase of the tree's out-of-bag error over its error on the rows as they
#' are is recorded. A predictor's importance is the mean increase over the
#' trees, given with its standard error (the standard deviation over the
#' trees divided by the square root of their number). The error is the one
#' the forest reports as its out-of-bag error: the mean squared error
#' (regression), the share of misclassified rows (classification) or the
#' Brier score (probability forests).
#'
#' The trees are spread over `num.threads` threads; the permutations come
#' from `seed` alone, so that the result is the same for any number of
#' threads. A tree without out-of-bag rows does not count; a predictor a tree
#' does not split on adds 0 for that tree.
#'
#' The forest must have been grown with `keep.inbag = TRUE` (each tree's
#' out-of-bag rows are read from its in-bag counts), and the data must be the
#' training data, in the same rows and order.
#'
#' @param model A `quillmoor` model grown with `keep.inbag = TRUE`.
#' @param data The training data: a data frame, numeric matrix or `dgCMatrix`
#'   of the predictors. `NULL` uses the object that the model's call names as
#'   `data` (or `x`), looked up by that name where the model was grown or
#'   where this function is called.
#' @param y The training response, when `data` does not hold it; by default
#'   the response kept in the model.
#' @param snp.data The training genotypes, for models grown with them.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param seed Seed of the permutations; `NULL` draws one from R's random
#'   number generator, so that [set.seed()] makes the result reproducible.
#' @param verbose Show progress lines of long computations.
#' @return A data frame of class `quillmoor.importance`, one row per
#'   predictor (in the model's order, named by it), with the columns
#'   `importance` (the mean increase of the error), `standard.error` and
#'   `scaled` (importance divided by its standard error, what randomForest's
#'   `importance(type = 1)` shows by default; 0 where both are 0). Its
#'   attributes `measure` ("permutation"), `error` (the error measure) and
#'   `num.trees` (trees that counted) describe it. [plot()] draws it with
#'   [importancePlot()].
#' @seealso [importancePlot()], [importance.quillmoor()]
#' @examples
#' rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 100, keep.inbag = TRUE,
#'                 num.threads = 2, seed = 1)
#' vi <- permutationImportance(rf, mtcars, num.threads = 2, seed = 1)
#' vi
#' plot(vi)
#' @export
permutationImportance <- function(model, data = NULL, y = NULL, snp.data = NULL, num.threads = NULL, seed = NULL,
                                  verbose = FALSE) {
  checkForestHeld(model, "Permutation importance", representative = FALSE)
  checkFlag(verbose, "verbose")
  num_threads <- checkThreads(num.threads)
  seed <- resolveSeed(seed)
  counts <- keptInbagCounts(model, "Permutation importance")
  data <- dataOrTrainingData(model, data, parent.frame(), "Permutation importance")
  rows <- trainingRows(model, data, y, snpDataOrTraining(model, snp.data, parent.frame()))
  num_predictors <- length(model$independent.variable.names)
  checkMemory(c("the increases per tree and predictor (num.trees)" = as.double(model$num.trees) * num_predictors * 8,
                "the in-bag counts" = as.double(model$num.trees) * model$num.samples * 16),
              "This permutation importance")
  forest <- model$forest
  forest$inbag.counts <- lapply(outOfBagRows(model, counts), function(oob) as.double(!oob))
  settings <- savedForestSettings(model, rows$engine_data, verbose, num_threads, seed = seed, forest = forest)
  result <- runEngine(settings, routine = permutationImportanceCall, entry = "importance")
  if (result$num.trees.used == 0) {
    stop("No tree has out-of-bag rows (each was grown on all rows), so no permutation importance can be computed.",
         call. = FALSE)
  }
  importanceTable(result$importance, result$standard.error, model$independent.variable.names,
                  errorMeasureName(model$kind), result$num.trees.used)
}

# The importance of permuted predictors as a table: importance, standard
# error and their ratio, one row per predictor.
importanceTable <- function(importance, standard_error, names, error, num_trees) {
  scaled <- importance / standard_error
  scaled[importance == 0 & standard_error == 0] <- 0
  table <- data.frame(importance = importance, standard.error = standard_error, scaled = scaled,
                      row.names = names)
  structure(table, class = c("quillmoor.importance", "data.frame"), measure = "permutation", error = error,
            num.trees = num_trees)
}

errorMeasureName <- function(kind) {
  switch(kind, regression = "mean squared error", classification = "misclassification rate",
         probability = "Brier score")
}

#' @method print quillmoor.importance
#' @export
print.quillmoor.importance <- function(x, ...) {
  cat(sprintf("Permutation importance (increase of the out-of-bag %s, %d trees):\n\n", attr(x, "error"),
              attr(x, "num.trees")))
  table <- x
  class(table) <- "data.frame"
  print(table[order(-table$importance), ], ...)
  invisible(x)
}
