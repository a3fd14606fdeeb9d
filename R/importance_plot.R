#' Dot chart of variable importance
#'
#' Draws the importance of the predictors as a dot chart, the most important
#' at the top, as randomForest's `varImpPlot()` does; the axis names the
#' importance. It takes the importance a forest holds (`importance =
#' "impurity"`, `"impurity_corrected"` or `"merrow"` of [quillmoor()]), the
#' result of [permutationImportance()] (drawn with bars of one standard error
#' on either side) or any named numeric vector.
#'
#' @param x A `quillmoor` model grown with an importance, the result of
#'   [permutationImportance()], or a named numeric vector.
#' @param top Number of predictors shown: the `top` most important.
#' @param main Title; by default the model's name.
#' @param xlab Axis label; by default the name of the importance.
#' @param ... Further graphical parameters for [graphics::dotchart()].
#' @return Invisibly, a data frame of the predictors drawn, most important
#'   first: `variable`, `importance` and, for permutation importance,
#'   `standard.error`.
#' @examples
#' rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 100, importance = "impurity",
#'                 num.threads = 2, seed = 1)
#' importancePlot(rf, top = 5)
#' @export
importancePlot <- function(x, top = 30, main = NULL, xlab = NULL, ...) {
  if (is.null(main)) {
    main <- paste(deparse(substitute(x)), collapse = " ")
  }
  shown <- importanceToShow(x)
  top <- checkCount(top, "top", min = 1)
  if (is.null(xlab)) {
    xlab <- shown$label
  }
  values <- shown$values
  if (length(values) == 0 || all(is.na(values))) {
    stop("There is no importance to draw.", call. = FALSE)
  }
  chosen <- utils::head(order(values, decreasing = TRUE), top)
  drawn <- data.frame(variable = names(values)[chosen], importance = unname(values[chosen]),
                      stringsAsFactors = FALSE)
  if (!is.null(shown$standard_error)) {
    drawn$standard.error <- unname(shown$standard_error[chosen])
  }
  # dotchart() draws its first value at the bottom.
  bottom_up <- rev(seq_len(nrow(drawn)))
  low <- drawn$importance
  high <- drawn$importance
  if (!is.null(drawn$standard.error)) {
    spread <- ifelse(is.na(drawn$standard.error), 0, drawn$standard.error)
    low <- low - spread
    high <- high + spread
  }
  graphics::dotchart(drawn$importance[bottom_up], labels = drawn$variable[bottom_up], main = main, xlab = xlab,
                     xlim = range(low, high, na.rm = TRUE), pch = 19, ...)
  if (!is.null(drawn$standard.error)) {
    positions <- seq_len(nrow(drawn))
    graphics::segments(low[bottom_up], positions, high[bottom_up], positions)
  }
  invisible(drawn)
}

# The values to draw (named by predictor), their standard errors if any, and
# the axis label that names the importance.
importanceToShow <- function(x) {
  if (inherits(x, "quillmoor.importance")) {
    return(list(values = stats::setNames(x$importance, row.names(x)),
                standard_error = stats::setNames(x$standard.error, row.names(x)),
                label = sprintf("Permutation importance (increase of the OOB %s)", attr(x, "error"))))
  }
  if (inherits(x, "quillmoor")) {
    if (is.null(x$variable.importance)) {
      stop("The forest holds no importance: grow it with importance = \"impurity\", \"impurity_corrected\" or ",
           "\"merrow\", or compute permutationImportance() and draw that.", call. = FALSE)
    }
    label <- switch(x$importance.mode,
                    impurity = "Impurity importance (mean decrease of node impurity)",
                    impurity_corrected = "Corrected impurity importance (decrease less that of permuted copies)",
                    merrow = "Merrow importance (best root splits, permuted out of bag)",
                    "Importance")
    return(list(values = x$variable.importance, label = label))
  }
  if (is.numeric(x) && !is.null(names(x))) {
    return(list(values = x, label = "Importance"))
  }
  stop("x must be a quillmoor model, a permutation importance or a named numeric vector, not ", shownValue(x), ".",
       call. = FALSE)
}

#' @describeIn permutationImportance Dot chart of the permutation importance
#'   with one standard error on either side; see [importancePlot()].
#' @param x The result of `permutationImportance()`.
#' @param main Title; by default the name of `x`.
#' @param ... Passed to [importancePlot()].
#' @method plot quillmoor.importance
#' @export
plot.quillmoor.importance <- function(x, main = NULL, ...) {
  if (is.null(main)) {
    main <- paste(deparse(substitute(x)), collapse = " ")
  }
  importancePlot(x, main = main, ...)
}
