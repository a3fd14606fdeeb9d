#' Variable importance of a forest
#'
#' @param x A model.
#' @param ... Not used.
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
importance.quillmoor <- function(x, ...) {
  if (is.null(x$variable.importance)) {
    stop("No variable importance available: grow the forest with importance = ",
         "\"impurity\", \"impurity_corrected\" or \"merrow\".", call. = FALSE)
  }
  x$variable.importance
}
