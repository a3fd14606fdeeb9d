# The user's data as predictor columns and a response: from a model formula
# applied to a data frame (the formula's terms are kept so that new data
# goes through the very same transformations), or from x and y.

# The predictors (a list of columns, a numeric matrix or a sparse matrix),
# the response, its name for messages and, for a formula, its terms and the
# weights of its rows. `extras` holds the unevaluated subset and weights
# expressions of a formula call (NULL where not given).
trainingInput <- function(formula, data, x, y, extras = list()) {
  if (!is.null(formula)) {
    if (!inherits(formula, "formula")) {
      stop("formula must be a formula such as y ~ . (for predictors and a response, use x = and y =), not ",
           shownValue(formula), ".", call. = FALSE)
    }
    if (!is.null(x) || !is.null(y)) {
      stop("Give either a formula with data, or x and y, not both.", call. = FALSE)
    }
    return(formulaInput(formula, data, extras))
  }
  given <- names(Filter(Negate(is.null), extras))
  if (length(given) > 0) {
    stop(sprintf("%s is for the formula interface; with x and y, %s.", given[1],
                 if (given[1] == "subset") "select the rows of x and y yourself" else "give case.weights"),
         call. = FALSE)
  }
  if (is.null(x) || is.null(y)) {
    stop("Give either a formula and data, or predictors x and a response y.", call. = FALSE)
  }
  response <- responseColumn(y)
  predictors <- predictorInput(x, "x")
  if (!is.data.frame(predictors) && is.null(colnames(predictors))) {
    colnames(predictors) <- paste0("X", seq_len(ncol(predictors)))
  }
  if (NROW(predictors) != length(response$values)) {
    stop(sprintf("x has %d rows but y has %d values.", NROW(predictors), length(response$values)), call. = FALSE)
  }
  list(x = predictors, y = response$values, response_name = response$name, terms = NULL)
}

# y as a vector: a one-column data frame, tibble or matrix gives its column.
responseColumn <- function(y) {
  name <- "y"
  if (is.data.frame(y) || is.matrix(y)) {
    if (NCOL(y) != 1) {
      stop(sprintf("y must be one column (a vector, a factor or a one-column data frame), not %d columns.",
                   NCOL(y)), call. = FALSE)
    }
    if (!is.null(colnames(y)) && !is.na(colnames(y)) && nzchar(colnames(y))) {
      name <- colnames(y)
    }
    y <- if (is.data.frame(y)) y[[1]] else y[, 1]
  }
  list(values = y, name = name)
}

# Predictors given as x (or as new data): a list of columns from a data
# frame, or a numeric or sparse matrix.
predictorInput <- function(x, what) {
  if (is.data.frame(x)) {
    return(predictorColumns(as.list(x), nrow(x)))
  }
  if (is.matrix(x)) {
    if (!is.numeric(x) && !is.logical(x)) {
      stop(sprintf("A matrix %s must be numeric or logical, not %s.", what, typeof(x)), call. = FALSE)
    }
    return(x)
  }
  if (methods::is(x, "sparseMatrix")) {
    return(numericSparse(x))
  }
  stop(sprintf("%s must be a data frame, a numeric matrix or a sparse matrix, not %s.", what, shownValue(x)),
       call. = FALSE)
}

# Any sparse matrix of the Matrix package (logical, pattern, triangular,
# symmetric, triplet) as the numeric column-compressed form the engine reads.
numericSparse <- function(x) {
  x <- methods::as(x, "CsparseMatrix")
  x <- methods::as(x, "generalMatrix")
  methods::as(x, "dMatrix")
}

isSparse <- function(x) {
  methods::is(x, "dgCMatrix")
}

formulaInput <- function(formula, data, extras = list()) {
  if (length(formula) != 3) {
    stop("The formula needs a response on its left side, such as y ~ .", call. = FALSE)
  }
  if (!is.null(data)) {
    if (!is.data.frame(data) && !is.list(data) && !is.matrix(data)) {
      stop("data must be a data frame, not ", shownValue(data), ".", call. = FALSE)
    }
    data <- withPosixct(as.data.frame(data, optional = TRUE))
    checkFormulaVariables(formula, data, environment(formula), "data")
  }
  # subset and weights are evaluated by model.frame(), in data and then in
  # the formula's environment, as for lm().
  frame_call <- quote(stats::model.frame(formula, data = data, na.action = stats::na.pass,
                                         drop.unused.levels = FALSE))
  for (name in names(extras)) {
    if (!is.null(extras[[name]])) {
      frame_call[[name]] <- extras[[name]]
    }
  }
  frame <- eval(frame_call)
  terms <- attr(frame, "terms")
  weights <- stats::model.weights(frame)
  if (!is.null(weights) && (!is.numeric(weights) || is.object(weights))) {
    stop("weights must be numbers, one per row of data, not ", shownValue(weights), ".", call. = FALSE)
  }
  response_name <- paste(deparse(formula[[2]], width.cutoff = 500), collapse = " ")
  response <- stats::model.response(frame)
  if (is.matrix(response) || is.data.frame(response)) {
    stop("The response must be one column, not ", response_name, ".", call. = FALSE)
  }
  shared <- intersect(all.vars(formula[[2]]), all.vars(stats::delete.response(terms)))
  if (length(shared) > 0) {
    stop(sprintf("The response %s uses %s, which is also among the predictors.", response_name,
                 paste(shared, collapse = ", ")), call. = FALSE)
  }
  list(x = termColumns(frame, terms), y = response, response_name = response_name, terms = terms,
       weights = weights)
}

# Variables of the formula that are neither columns of the data nor
# objects visible from the formula.
checkFormulaVariables <- function(formula, data, env, what) {
  variables <- setdiff(all.vars(formula), c(".", names(data)))
  unknown <- variables[!vapply(variables, exists, logical(1), envir = env)]
  if (length(unknown) > 0) {
    stop(sprintf("Unknown variables in the formula: %s. They are not columns of %s.",
                 paste(unknown, collapse = ", "), what), call. = FALSE)
  }
}

# The predictor columns of a model frame: one column per term of one
# variable (named as the frame names it, such as log(hp)); an interaction
# of numbers is their product, an interaction of factors the factor of
# their level combinations.
termColumns <- function(frame, terms) {
  labels <- attr(terms, "term.labels")
  if (length(labels) == 0) {
    stop("The formula has no predictors.", call. = FALSE)
  }
  if (length(attr(terms, "offset")) > 0) {
    stop("offset() terms have no meaning for a forest; remove them from the formula.", call. = FALSE)
  }
  factors <- attr(terms, "factors")
  columns <- lapply(seq_along(labels), function(k) {
    involved <- which(factors[, k] > 0)
    if (length(involved) == 1) frame[[involved]] else interactionColumn(frame[involved], labels[k])
  })
  names(columns) <- vapply(seq_along(labels), function(k) {
    involved <- which(factors[, k] > 0)
    if (length(involved) == 1) names(frame)[involved] else labels[k]
  }, character(1))
  predictorColumns(columns, nrow(frame))
}

interactionColumn <- function(parts, label) {
  numeric <- vapply(parts, function(p) (is.numeric(p) || is.logical(p)) && !is.object(p), logical(1))
  categorical <- vapply(parts, function(p) is.factor(p) || is.character(p), logical(1))
  if (all(numeric)) {
    return(Reduce(`*`, lapply(parts, function(p) p + 0)))
  }
  if (all(categorical)) {
    return(interaction(parts, sep = ":", lex.order = TRUE, drop = FALSE))
  }
  stop(sprintf(paste0("The interaction %s mixes numbers and factors, which makes no single predictor column; ",
                      "give its variables as separate terms (trees find interactions themselves)."), label),
       call. = FALSE)
}

# Columns as a data frame the forest can code: matrix columns (such as
# poly() terms or a matrix stored in a data frame) become one column each,
# named m.a, m.b (or m.1, m.2); POSIXlt times become POSIXct; I() terms
# become the values they protect.
predictorColumns <- function(columns, num_rows) {
  expanded <- list()
  for (name in names(columns)) {
    column <- columns[[name]]
    if (inherits(column, "AsIs")) {
      class(column) <- setdiff(class(column), "AsIs")
    }
    if (is.matrix(column) || is.data.frame(column)) {
      parts <- if (is.data.frame(column)) as.list(column) else lapply(seq_len(ncol(column)), function(j) column[, j])
      part_names <- colnames(column)
      if (is.null(part_names)) part_names <- seq_along(parts)
      names(parts) <- paste0(name, ".", part_names)
      expanded <- c(expanded, predictorColumns(parts, num_rows))
    } else {
      expanded[[length(expanded) + 1]] <- if (inherits(column, "POSIXlt")) as.POSIXct(column) else column
      names(expanded)[length(expanded)] <- name
    }
  }
  structure(expanded, class = "data.frame", row.names = .set_row_names(num_rows))
}

# model.frame() cannot hold POSIXlt columns.
withPosixct <- function(data) {
  lt <- vapply(data, inherits, logical(1), what = "POSIXlt")
  data[lt] <- lapply(data[lt], as.POSIXct)
  data
}

# Whether new data can be matched to a formula model by column name alone:
# every predictor term is a plain variable.
plainTerms <- function(terms) {
  if (is.null(terms)) {
    return(TRUE)
  }
  predictors <- stats::delete.response(terms)
  variables <- as.list(attr(predictors, "variables"))[-1]
  all(attr(predictors, "order") == 1) && all(vapply(variables, is.name, logical(1)))
}

# New data through the model's formula: the same transformations (with the
# training data's coefficients for terms such as poly()) give the predictor
# columns.
newdataTermColumns <- function(terms, newdata) {
  predictors <- stats::delete.response(terms)
  if (methods::is(newdata, "sparseMatrix")) {
    newdata <- as.matrix(newdata)
  }
  if (is.matrix(newdata)) {
    newdata <- as.data.frame(newdata, optional = TRUE)
  }
  if (!is.data.frame(newdata)) {
    stop("newdata must be a data frame for a model with formula terms such as log(x), not ",
         shownValue(newdata), ".", call. = FALSE)
  }
  newdata <- withPosixct(newdata)
  missing_columns <- setdiff(all.vars(predictors), names(newdata))
  missing_columns <- missing_columns[!vapply(missing_columns, exists, logical(1), envir = environment(terms))]
  if (length(missing_columns) > 0) {
    stop("Missing predictors in newdata: ", paste(missing_columns, collapse = ", "), call. = FALSE)
  }
  frame <- stats::model.frame(predictors, newdata, na.action = stats::na.pass)
  termColumns(frame, predictors)
}
