#' Choose mtry by the out-of-bag error
#'
#' Grows one forest per value of `mtry` on the same data, with the same seed
#' (so that the forests differ by `mtry` alone), and returns their
#' out-of-bag errors. The forests are small (`num.trees`, 100 by default)
#' since only their errors are compared; grow the final forest with the
#' best value and more trees.
#'
#' @param formula,data,x,y The data, as for [quillmoor()].
#' @param mtry The values to try (whole numbers from 1 to the number of
#'   predictors). `NULL` tries up to seven values spread around the default
#'   of [quillmoor()]: a fourth, half, once and twice the square root of the
#'   number of predictors and a third, half and all of them.
#' @param num.trees Number of trees of each forest.
#' @param seed Seed of every forest; `NULL` draws one from R's random number
#'   generator, so that [set.seed()] makes the table reproducible.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param ... Further arguments of [quillmoor()] (such as `min.node.size`),
#'   the same for every forest.
#' @return A data frame of class `quillmoor.tune` with one row per value of
#'   `mtry`: `mtry`, `oob.error` (the forest's out-of-bag error) and `best`
#'   (`TRUE` for the value with the lowest error, the smaller value on a
#'   tie). Its attributes `best` (that value) and `error` (the error
#'   measure) describe it; [plot()] draws the errors against `mtry`.
#' @seealso [quillmoor()], [caretMethod()] for tuning by cross-validation.
#' @examples
#' tuned <- tuneMtry(Species ~ ., data = iris, mtry = 1:4, num.trees = 50,
#'                   num.threads = 2, seed = 1)
#' tuned
#' plot(tuned)
#' rf <- quillmoor(Species ~ ., data = iris, mtry = attr(tuned, "best"),
#'                 num.threads = 2, seed = 1)
#' @export
tuneMtry <- function(formula = NULL, data = NULL, x = NULL, y = NULL, mtry = NULL, num.trees = 100,
                     seed = NULL, num.threads = NULL, ...) {
  # The names only: subset and weights are evaluated where model.frame()
  # looks for them, in data.
  taken <- intersect(names(match.call(expand.dots = FALSE)$...), c("oob.error", "verbose"))
  if (length(taken) > 0) {
    stop(sprintf("tuneMtry() sets %s itself.", taken[1]), call. = FALSE)
  }
  checkCount(num.trees, "num.trees", min = 1)
  seed <- resolveSeed(seed)
  grow <- function(value) {
    quillmoor(formula = formula, data = data, x = x, y = y, mtry = value, num.trees = num.trees, seed = seed,
              num.threads = num.threads, oob.error = TRUE, verbose = FALSE, ...)
  }
  first <- NULL
  if (is.null(mtry)) {
    # The number of predictors is known once the data are coded: the first
    # forest, at the default, gives it.
    first <- grow(NULL)
    mtry <- mtryGrid(first$num.independent.variables)
  }
  if (!is.numeric(mtry) || length(mtry) == 0 || anyNA(mtry) || any(mtry < 1) || any(mtry != round(mtry))) {
    refuse("mtry", "whole numbers from 1 (the values to try)", mtry)
  }
  mtry <- sort(unique(mtry))
  errors <- vapply(mtry, function(value) {
    rf <- if (!is.null(first) && identical(as.numeric(first$mtry), as.numeric(value))) first else grow(value)
    if (is.null(first)) {
      first <<- rf
    }
    rf$prediction.error
  }, numeric(1))
  if (all(is.na(errors))) {
    stop("No out-of-bag error could be computed (no row was out of bag in any tree).", call. = FALSE)
  }
  best <- mtry[which.min(errors)]
  table <- data.frame(mtry = mtry, oob.error = errors, best = mtry == best)
  structure(table, class = c("quillmoor.tune", "data.frame"), best = best,
            error = errorMeasureName(first$kind))
}

# Values around the default: a fourth, half, once and twice the square root
# of the number of predictors, and a third, half and all of them.
mtryGrid <- function(num_predictors) {
  root <- sqrt(num_predictors)
  values <- floor(c(root / 4, root / 2, root, 2 * root, num_predictors / 3, num_predictors / 2, num_predictors))
  sort(unique(pmin(num_predictors, pmax(1, values))))
}

#' Plot the out-of-bag errors of tuneMtry()
#'
#' Draws the out-of-bag error against `mtry`, the best value circled.
#'
#' @param x The table returned by [tuneMtry()].
#' @param ... Graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' plot(tuneMtry(mpg ~ ., data = mtcars, mtry = c(1, 3, 10), num.trees = 50,
#'               num.threads = 2, seed = 1))
#' @export
plot.quillmoor.tune <- function(x, ...) {
  arguments <- utils::modifyList(list(x = x$mtry, y = x$oob.error, type = "b", pch = 19, xlab = "mtry",
                                      ylab = paste("OOB error:", attr(x, "error")),
                                      main = "Out-of-bag error by mtry"), list(...))
  do.call(graphics::plot, arguments)
  best <- x$best & !is.na(x$best)
  graphics::points(x$mtry[best], x$oob.error[best], pch = 1, cex = 2, col = "red")
  invisible(x)
}
