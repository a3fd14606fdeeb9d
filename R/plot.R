#' Out-of-bag error against the number of trees
#'
#' Draws the out-of-bag error of the forest made of its first 1, 2, ...,
#' `num.trees` trees, as randomForest's `plot()` does: the mean squared error
#' for regression forests; for classification forests the share of
#' misclassified rows overall (`OOB`) and within each class (the class's
#' rows that are predicted wrongly); for probability forests the Brier score
#' overall and within each class.
#'
#' Nothing is grown again: every tree predicts the training rows once (one
#' engine call), and each row's out-of-bag prediction is built up tree by
#' tree from the trees that left it out of bag. So the forest must have kept
#' its in-bag counts (`keep.inbag = TRUE`; for a forest grown without them,
#' the error message says how to grow the same forest with them), and the
#' training data is needed: the response is kept in the model, the
#' predictors are given as `data`, or found by the name the model's call
#' gives them (where the model was grown, or where `plot()` is called; an
#' expression in the call is not evaluated).
#' A row counts once some tree has left it out of bag. Votes tied between
#' classes go to the first class in level order, while the forest's own
#' out-of-bag error breaks ties at random, so the last value of a
#' classification curve can differ slightly from `prediction.error`.
#'
#' @param x A `quillmoor` model grown with `keep.inbag = TRUE`.
#' @param data The training data (predictors, and for a formula model
#'   possibly the response); `NULL` uses the object the model's call names
#'   as `data` (or `x`).
#' @param y The training response, when `data` does not hold it; by default
#'   the response kept in the model.
#' @param snp.data The training genotypes, for models grown with them.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param main Title; by default the model's name.
#' @param legend Draw a legend of the curves (classification and probability
#'   forests).
#' @param ... Further graphical parameters for [graphics::matplot()].
#' @return Invisibly, a matrix with one row per number of trees and the
#'   columns `OOB` and, for classification and probability forests, one per
#'   class: the errors drawn.
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 100, keep.inbag = TRUE,
#'                 num.threads = 2, seed = 1)
#' errors <- plot(rf)
#' tail(errors, 3)
#' @method plot quillmoor
#' @export
plot.quillmoor <- function(x, data = NULL, y = NULL, snp.data = NULL, num.threads = NULL, main = NULL,
                           legend = TRUE, ...) {
  if (is.null(main)) {
    main <- paste(deparse(substitute(x)), collapse = " ")
  }
  what <- "The out-of-bag error curve"
  checkForestHeld(x, what, representative = FALSE)
  checkFlag(legend, "legend")
  counts <- keptInbagCounts(x, what)
  data <- dataOrTrainingData(x, data, parent.frame(), what)
  rows <- trainingRows(x, data, y, snpDataOrTraining(x, snp.data, parent.frame()))
  errors <- oobErrorCurve(x, rows, counts, num.threads)
  columns <- ncol(errors)
  graphics::matplot(seq_len(nrow(errors)), errors, type = "l", lty = seq_len(columns), col = seq_len(columns),
                    xlab = "trees", ylab = paste("OOB", errorMeasureName(x$kind)), main = main, ...)
  if (legend && columns > 1) {
    graphics::legend("topright", legend = colnames(errors), lty = seq_len(columns), col = seq_len(columns),
                     bty = "n")
  }
  invisible(errors)
}

# Out-of-bag error of the first 1, 2, ... trees, from each tree's
# predictions of the training rows and its out-of-bag rows.
oobErrorCurve <- function(model, rows, counts, num.threads) {
  num_rows <- model$num.samples
  num_trees <- model$num.trees
  classes <- model$response.levels
  checkMemory(predictionMemory(num_rows, num_trees, TRUE, length(classes)), "The out-of-bag error curve")
  # The seed only breaks ties of votes, which per-tree predictions have none of.
  settings <- predictionSettings(model, rows$engine_data, per_tree = TRUE, terminal_nodes = FALSE, num.threads,
                                 seed = 1, verbose = FALSE)
  raw <- predictionLevels(runEngine(settings)$predictions)
  out_of_bag <- outOfBagRows(model, counts)
  response <- rows$response
  switch(model$kind,
    regression = regressionErrorCurve(rowsToMatrix(raw[[1]], num_rows, num_trees), out_of_bag, response),
    classification = classErrorCurve(rowsToMatrix(raw[[1]], num_rows, num_trees), out_of_bag, response, classes),
    probability = {
      # Per tree and row, the probability the tree gives the row's class.
      values <- array(unlist(raw, use.names = FALSE),
                      dim = c(num_trees, length(model$forest$class.values), num_rows))
      class_position <- match(response, model$forest$class.values)
      true_class <- matrix(values[cbind(rep(seq_len(num_trees), num_rows), rep(class_position, each = num_trees),
                                        rep(seq_len(num_rows), each = num_trees))], num_trees, num_rows)
      brierErrorCurve(true_class, out_of_bag, response, classes)
    }
  )
}

regressionErrorCurve <- function(predictions, out_of_bag, response) {
  sums <- numeric(length(response))
  counts <- numeric(length(response))
  errors <- vapply(seq_along(out_of_bag), function(t) {
    rows <- out_of_bag[[t]]
    sums[rows] <<- sums[rows] + predictions[rows, t]
    counts[rows] <<- counts[rows] + 1
    seen <- counts > 0
    sum((sums[seen] / counts[seen] - response[seen])^2) / sum(seen)
  }, numeric(1))
  matrix(errors, ncol = 1, dimnames = list(NULL, "OOB"))
}

# Votes of the out-of-bag trees per row and class; a row's class is the one
# with the most votes, the first in level order on ties.
classErrorCurve <- function(votes_per_tree, out_of_bag, response, classes) {
  num_rows <- length(response)
  votes <- matrix(0, num_rows, length(classes))
  errors <- t(vapply(seq_along(out_of_bag), function(t) {
    rows <- which(out_of_bag[[t]])
    cells <- cbind(rows, votes_per_tree[rows, t])
    votes[cells] <<- votes[cells] + 1
    seen <- rowSums(votes) > 0
    wrong <- max.col(votes, ties.method = "first") != response
    errorsPerClass(wrong, seen, response, length(classes))
  }, numeric(length(classes) + 1)))
  dimnames(errors) <- list(NULL, c("OOB", classes))
  errors
}

# `true_class`: per tree (rows) and training row (columns), the probability
# the tree gives the row's class.
brierErrorCurve <- function(true_class, out_of_bag, response, classes) {
  sums <- numeric(length(response))
  counts <- numeric(length(response))
  errors <- t(vapply(seq_along(out_of_bag), function(t) {
    rows <- out_of_bag[[t]]
    sums[rows] <<- sums[rows] + true_class[t, rows]
    counts[rows] <<- counts[rows] + 1
    seen <- counts > 0
    errorsPerClass((1 - sums / pmax(counts, 1))^2, seen, response, length(classes))
  }, numeric(length(classes) + 1)))
  dimnames(errors) <- list(NULL, c("OOB", classes))
  errors
}

# Mean loss over the rows seen so far, then within each class (NaN for a
# class none of whose rows was seen).
errorsPerClass <- function(loss, seen, response, num_classes) {
  overall <- sum(loss[seen]) / sum(seen)
  per_class <- vapply(seq_len(num_classes), function(k) {
    in_class <- seen & response == k
    sum(loss[in_class]) / sum(in_class)
  }, numeric(1))
  c(overall, per_class)
}
