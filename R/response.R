# The response: numbers for regression, a factor for classification and
# probability estimation. Classes are coded by their level codes.

describeResponse <- function(y, probability) {
  if (is.character(y) || is.logical(y)) {
    y <- factor(y)
  }
  if (is.factor(y)) {
    y <- droplevels(y)
    kind <- if (probability) "probability" else "classification"
    return(list(kind = kind, levels = levels(y), values = as.double(as.integer(y))))
  }
  if (is.numeric(y)) {
    if (probability) {
      stop("probability = TRUE needs a factor response (classes), but the response is numeric.", call. = FALSE)
    }
    return(list(kind = "regression", levels = NULL, values = as.double(y)))
  }
  stop(sprintf("The response has unsupported type '%s'; use numbers or a factor.", class(y)[1]), call. = FALSE)
}

treeTypeCode <- function(kind) {
  switch(kind, classification = 1, regression = 3, probability = 9)
}

# Class codes in the order of their first appearance in the response, the
# order the engine gives its classes.
classOrder <- function(response) {
  unique(response$values)
}

# A per-class setting given in level order or named by level, in the
# engine's class order.
perClassSetting <- function(value, response, what) {
  levels <- response$levels
  if (!is.null(names(value))) {
    unknown <- setdiff(names(value), levels)
    if (length(unknown) > 0 || length(value) != length(levels)) {
      stop(sprintf("%s must name every class once: %s.", what, paste(levels, collapse = ", ")), call. = FALSE)
    }
    value <- value[levels]
  } else if (length(value) != length(levels)) {
    stop(sprintf("%s must have one value per class (%d), not %d.", what, length(levels), length(value)),
         call. = FALSE)
  }
  unname(value[classOrder(response)])
}
