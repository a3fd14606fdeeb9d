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
