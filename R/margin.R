#' Margins of a classification forest
#'
#' The margin of a row is the share of the votes for its observed class
#' minus the largest share of any other class, as randomForest's `margin()`
#' gives it: positive where the forest predicts the observed class, negative
#' where it predicts another, near 0 where the vote is close.
#'
#' For a model the shares are the out-of-bag vote shares of the training
#' rows (`predict(model, type = "prob")`), so that no second forest is
#' needed; a probability forest uses its out-of-bag class probabilities.
#' For a matrix of vote shares or probabilities (such as that of
#' `predict(model, newdata, type = "prob")`) give the observed classes too.
#'
#' randomForest has a generic function of the same name. Both keep working
#' whichever package is attached last: the quillmoor method is registered
#' with randomForest's generic too, and quillmoor's generic hands
#' randomForest models to randomForest's. ggplot2 (attached by caret) has a
#' `margin()` of its own for plot themes: after `library(caret)`, call
#' `quillmoor::margin()`.
#'
#' @param x A classification or probability forest grown by [quillmoor()],
#'   or a matrix with one column per class (named by class) of vote shares,
#'   probabilities or vote counts (a row that does not sum to 1 is divided
#'   by its sum).
#' @param observed The observed classes, a factor or character vector with
#'   one value per row of `x` (for a matrix only).
#' @param ... Passed on to the method.
#' @return A numeric vector with one margin per row, named by the observed
#'   class; `NA` for a row without votes (a training row that every tree
#'   held). For a model, one per row grown on.
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 100, num.threads = 2, seed = 1)
#' # quillmoor:: where ggplot2 may be attached (caret attaches it)
#' m <- quillmoor::margin(rf)
#' tapply(m, names(m), mean)
#' # On new data
#' quillmoor::margin(predict(rf, iris[c(1, 51, 101), ], type = "prob"), iris$Species[c(1, 51, 101)])
#' @export
margin <- function(x, ...) {
  UseMethod("margin")
}

#' @describeIn margin Margins of the out-of-bag votes of the training rows.
#' @export
#' @rawNamespace S3method(randomForest::margin, quillmoor)
margin.quillmoor <- function(x, ...) {
  if (x$kind == "regression") {
    stop("margin() is for classification and probability forests; this forest is a regression forest.",
         call. = FALSE)
  }
  if (is.null(x$predictions)) {
    why <- if (inherits(x, "quillmoor.representative")) "representative trees have none" else
      "the forest was grown with oob.error = FALSE"
    stop(sprintf("margin() needs the out-of-bag votes (%s).", why), call. = FALSE)
  }
  shares <- if (x$kind == "classification") oobVoteShares(x) else x$predictions
  marginOf(shares, x$y)
}

#' @describeIn margin A matrix of vote shares or probabilities with the
#'   observed classes; any other object is handed to randomForest's
#'   `margin()` when randomForest is loaded.
#' @export
margin.default <- function(x, observed = NULL, ...) {
  if (is.matrix(x) || is.data.frame(x)) {
    return(marginOf(voteMatrix(x), observed))
  }
  if (isNamespaceLoaded("randomForest")) {
    # Called from the global environment: called from here, randomForest's
    # dispatch would find this method again for classes it has none for.
    arguments <- if (is.null(observed)) list(x, ...) else list(x, observed, ...)
    return(do.call(getExportedValue("randomForest", "margin"), arguments, envir = globalenv()))
  }
  stop(sprintf("margin() has no method for an object of class %s.", class(x)[1]), call. = FALSE)
}

# Vote shares from a matrix of shares, probabilities or counts, one named
# column per class.
voteMatrix <- function(x) {
  x <- as.matrix(x)
  if (!is.numeric(x) || is.null(colnames(x)) || anyDuplicated(colnames(x))) {
    stop("x must be a numeric matrix with one column per class, named by class.", call. = FALSE)
  }
  if (any(x < 0, na.rm = TRUE)) {
    stop("x must hold vote shares, probabilities or vote counts, which are not negative.", call. = FALSE)
  }
  totals <- rowSums(x)
  off <- !is.na(totals) & abs(totals - 1) > sqrt(.Machine$double.eps) & totals > 0
  x[off, ] <- x[off, , drop = FALSE] / totals[off]
  x[!is.na(totals) & totals == 0, ] <- NA_real_
  x
}

marginOf <- function(shares, observed) {
  if (is.null(observed)) {
    stop("Give the observed classes: margin(x, observed).", call. = FALSE)
  }
  if (!is.factor(observed) && !is.character(observed)) {
    stop("observed must be a factor or character vector of classes, not ", shownValue(observed), ".",
         call. = FALSE)
  }
  observed <- as.character(observed)
  if (length(observed) != nrow(shares)) {
    stop(sprintf("observed has %d values for %d rows of votes.", length(observed), nrow(shares)), call. = FALSE)
  }
  column <- match(observed, colnames(shares))
  unknown <- unique(observed[is.na(column) & !is.na(observed)])
  if (length(unknown) > 0) {
    stop(sprintf("observed holds classes that x has no column for: %s.", rowList(unknown)), call. = FALSE)
  }
  # A row without an observed class has no margin.
  rows <- which(!is.na(column))
  own <- shares[cbind(rows, column[rows])]
  others <- shares[rows, , drop = FALSE]
  others[cbind(seq_along(rows), column[rows])] <- -Inf
  best_other <- if (ncol(shares) > 1) apply(others, 1, max) else rep(0, length(rows))
  margins <- rep(NA_real_, length(observed))
  margins[rows] <- own - best_other
  stats::setNames(margins, observed)
}
