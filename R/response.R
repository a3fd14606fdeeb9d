# The response: numbers for regression, a factor for classification and
# probability estimation. Classes are coded by their level codes; levels
# that no sample has are kept, so that predictions carry the response's full
# level set (they are never predicted and have probability 0).

# Largest number of distinct numeric responses for which a regression forest
# is grown with a warning: such a response is more likely classes coded as
# numbers.
FEW_RESPONSE_VALUES <- 5

describeResponse <- function(y, probability, name) {
  if (length(y) == 0) {
    stop("The data set is empty: there are no samples.", call. = FALSE)
  }
  if (is.character(y) || is.logical(y)) {
    y <- factor(y)
  }
  if (is.factor(y)) {
    kind <- if (probability) "probability" else "classification"
    if (nlevels(y) == 0) {
      stop(sprintf("The response %s has no classes.", name), call. = FALSE)
    }
    return(list(kind = kind, levels = levels(y), values = as.double(as.integer(y))))
  }
  if (is.numeric(y) && !is.object(y)) {
    if (probability) {
      stop("probability = TRUE needs a factor response (classes), but the response is numeric.", call. = FALSE)
    }
    infinite <- which(is.infinite(y))
    if (length(infinite) > 0) {
      stop(sprintf("The response %s holds infinite values (rows %s); a regression forest needs finite numbers.",
                   name, rowList(infinite)), call. = FALSE)
    }
    checkResponseMagnitude(y, name)
    distinct <- length(unique(y))
    if (distinct <= FEW_RESPONSE_VALUES) {
      shown <- if (distinct == 1) "one distinct value" else sprintf("%d distinct values", distinct)
      warning(sprintf(paste0("The response %s has only %s, so a regression forest is grown. ",
                             "For classes, make it a factor."), name, shown), call. = FALSE)
    }
    return(list(kind = "regression", levels = NULL, values = as.double(y)))
  }
  stop(sprintf("The response %s has unsupported type '%s'; use numbers or a factor.", name, class(y)[1]),
       call. = FALSE)
}

# The forest sums the response over a node's samples and squares such sums
# (split scores), averages squared errors (the out-of-bag error) and, for
# the standard errors of the permutation importance, squares those again.
# Past the largest double (1.8e308) they become Inf and the predictions,
# errors and importance Inf, NaN or 0. Up to this magnitude every such
# quantity stays finite for any number of samples (below 2^53) and trees
# (below 2^32): 16 * 2^32 * 1e280 and (2^53 * 1e70)^2 are far below it. A
# response of any measured quantity is smaller, or can be divided by a power
# of ten.
LARGEST_RESPONSE <- 1e70

checkResponseMagnitude <- function(y, name) {
  largest <- max(abs(y), 0, na.rm = TRUE)
  if (largest > LARGEST_RESPONSE) {
    stop(sprintf(paste0("The response %s holds values too large for the forest's sums of squares (largest ",
                        "magnitude %s, at most %s): they would overflow. Divide the response by a power of ten."),
                 name, format(largest, digits = 3), format(LARGEST_RESPONSE)), call. = FALSE)
  }
}

# Row numbers for a message: the first few and how many more.
rowList <- function(rows) {
  shown <- paste(utils::head(rows, 5), collapse = ", ")
  if (length(rows) > 5) sprintf("%s and %d more", shown, length(rows) - 5) else shown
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
# engine's class order. Values of levels that no sample has are not used.
perClassSetting <- function(value, response, what) {
  levels <- response$levels
  if (!is.null(names(value))) {
    present <- levels[sort(unique(response$values))]
    unknown <- setdiff(names(value), levels)
    if (length(unknown) > 0 || anyDuplicated(names(value)) || !all(present %in% names(value))) {
      stop(sprintf("%s must name every class once: %s.", what, paste(present, collapse = ", ")), call. = FALSE)
    }
    value <- value[levels]
  } else if (length(value) != length(levels)) {
    stop(sprintf("%s must have one value per class (%d), not %d.", what, length(levels), length(value)),
         call. = FALSE)
  }
  unname(value[classOrder(response)])
}
