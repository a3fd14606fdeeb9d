#' Count reference values strictly smaller than each value
#'
#' For every entry of `values`, counts the entries of `reference` that are
#' strictly smaller than it. Equal values are not counted. The work is a sort
#' of `reference` followed by one binary search per value, so it is fast for
#' long vectors. Neither argument is modified.
#'
#' Missing values: `NaN` and `NA` entries of `reference` are never counted as
#' smaller than a value, and a `NaN` or `NA` entry of `values` gives 0.
#'
#' @param values Numeric vector of values to be ranked.
#' @param reference Numeric vector of reference values.
#' @return An integer vector of the same length as `values`.
#' @examples
#' numSmaller(c(2, 2.5, 0, 9), c(1, 2, 2, 3))
#' # 1 3 0 4
#' @export
numSmaller <- function(values, reference) {
  if (!is.numeric(values)) {
    stop("'values' must be a numeric vector.", call. = FALSE)
  }
  if (!is.numeric(reference)) {
    stop("'reference' must be a numeric vector.", call. = FALSE)
  }
  .Call(`_quillmoor_numSmaller`, as.double(values), as.double(reference))
}
