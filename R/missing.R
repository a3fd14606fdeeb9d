# Missing values. A forest is grown on complete rows only; the na.action
# rule chosen at training (na.fail, na.omit, na.exclude or na.impute) is kept
# in the model and applied again to new data.

NA_ACTIONS <- c("na.fail", "na.omit", "na.exclude", "na.impute")

#' Fill missing predictor values
#'
#' With `method = "median"` (the default), replaces each missing value (`NA`
#' or `NaN`) of a column by the column's median (numbers, dates, times and
#' time differences) or by its most frequent value (factors, character and
#' logical columns; on a tie the first level, or the value that sorts
#' first). This is the rough imputation randomForest users know from
#' `na.roughfix()`.
#'
#' As `na.action = na.impute` of [quillmoor()], the medians and most frequent
#' values are taken from the training predictors (never from the response)
#' and kept in the model, so that [predict()] fills the gaps of new data with
#' the training values. Training rows without a response value cannot be
#' filled: they are left out (as `na.omit` does), with a message saying how
#' many.
#'
#' With `method = "proximity"`, the gaps are filled as randomForest's
#' `rfImpute()` does, for training data with its response `y`: after the
#' rough fill above, a forest is grown on the filled data in each of
#' `iterations` rounds, and each missing value is replaced by the average of
#' the column's observed values weighted by their rows' proximities to the
#' row ([proximity()]); for factors, character and logical columns by the
#' value of largest summed proximity. A row that shares no terminal node
#' with any row observed in the column keeps its previous value. The
#' proximities need the whole matrix, so the data has at most 10,000 rows.
#' This is a step before growing the final forest, not a rule a model keeps:
#' new data for [predict()] is filled with the training medians.
#'
#' @param object A data frame, or a numeric matrix (filled column by column).
#' @param method `"median"` or `"proximity"`.
#' @param y For `method = "proximity"`: the response, one value per row, no
#'   value missing (a factor grows classification forests).
#' @param iterations Rounds of forest growth and filling.
#' @param num.trees Trees of each round's forest.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param seed Seed of the first round's forest (the next rounds count on
#'   from it); `NULL` draws one from R's random number generator.
#' @param ... Not used.
#' @return `object` without missing values.
#' @examples
#' data <- data.frame(a = c(1, NA, 3, 10), f = factor(c("u", "v", NA, "v")))
#' na.impute(data)
#'
#' # Solar.R has gaps, filled; the rows without Ozone are left out.
#' rf <- quillmoor(Ozone ~ ., data = airquality, na.action = na.impute,
#'                 num.trees = 50, num.threads = 2, seed = 1)
#' predict(rf, airquality[5:6, ])  # day 5 lacks Solar.R: filled with its training median
#'
#' # Filled from the rows the forest finds alike, as rfImpute() does:
#' gappy <- iris
#' gappy$Sepal.Width[c(5, 60, 110)] <- NA
#' filled <- na.impute(gappy[, 1:4], method = "proximity", y = iris$Species,
#'                     num.trees = 50, num.threads = 2, seed = 1)
#' filled[c(5, 60, 110), ]
#' @export
na.impute <- function(object, method = c("median", "proximity"), y = NULL, iterations = 5, num.trees = 100,
                      num.threads = NULL, seed = NULL, ...) {
  if (!is.data.frame(object) && !(is.matrix(object) && (is.numeric(object) || is.logical(object)))) {
    stop("na.impute() fills a data frame or a numeric matrix, not ", shownValue(object), ".", call. = FALSE)
  }
  method <- checkChoice(method, "method", c("median", "proximity"))
  if (is.matrix(object) && is.null(colnames(object))) {
    # Columns are found by name.
    names <- dimnames(object)
    colnames(object) <- seq_len(ncol(object))
    filled <- na.impute(object, method = method, y = y, iterations = iterations, num.trees = num.trees,
                        num.threads = num.threads, seed = seed)
    dimnames(filled) <- names
    return(filled)
  }
  columns <- columnsWithMissing(object)
  rough <- fillMissing(object, imputationValues(object, columns))
  if (method == "median" || length(columns) == 0) {
    return(rough)
  }
  imputeByProximity(object, rough, columns, y, iterations, num.trees, num.threads, seed)
}

# rfImpute's rounds: grow a forest on the filled data, then fill each gap
# from the observed values of its column, weighted by proximity.
imputeByProximity <- function(object, filled, columns, y, iterations, num.trees, num.threads, seed) {
  if (is.null(y) || length(y) != NROW(object)) {
    stop(sprintf("method = \"proximity\" needs the response y, one value per row of the data (%d rows).",
                 NROW(object)), call. = FALSE)
  }
  if (anyNA(y)) {
    stop("method = \"proximity\" needs y without missing values; leave out the rows without a response first.",
         call. = FALSE)
  }
  iterations <- checkCount(iterations, "iterations", min = 1)
  num.trees <- checkCount(num.trees, "num.trees", min = 1)
  checkThreads(num.threads)
  seed <- resolveSeed(seed)
  if (NROW(object) > PROXIMITY_DENSE_MAX_ROWS) {
    stop(sprintf("method = \"proximity\" fills data of at most %s rows, not %s; use method = \"median\".",
                 format(PROXIMITY_DENSE_MAX_ROWS, big.mark = ","), format(NROW(object), big.mark = ",")),
         call. = FALSE)
  }
  gaps <- lapply(stats::setNames(columns, columns), function(name) which(is.na(columnOf(object, name))))
  for (round in seq_len(iterations)) {
    rf <- quillmoor(x = filled, y = y, num.trees = num.trees, num.threads = num.threads,
                    seed = (seed + round - 2) %% LARGEST_COUNT + 1, verbose = FALSE)
    prox <- proximity(rf, filled, num.threads = num.threads)
    for (name in columns) {
      rows <- gaps[[name]]
      column <- columnOf(filled, name)
      observed <- setdiff(seq_along(column), rows)
      weights <- prox[rows, observed, drop = FALSE]
      total <- rowSums(weights)
      near <- total > 0
      if (!any(near)) {
        next
      }
      if (is.factor(column) || is.character(column) || is.logical(column)) {
        values <- as.character(column[observed])
        kinds <- sort(unique(values))
        votes <- vapply(kinds, function(kind) rowSums(weights[, values == kind, drop = FALSE]),
                        numeric(length(rows)))
        votes <- matrix(votes, length(rows))
        chosen <- kinds[max.col(votes, ties.method = "first")]
        replacement <- if (is.logical(column)) as.logical(chosen) else chosen
        column[rows[near]] <- replacement[near]
      } else {
        estimates <- drop(weights %*% as.numeric(column[observed])) / total
        numbers <- as.numeric(column)
        numbers[rows[near]] <- estimates[near]
        attributes(numbers) <- attributes(column)
        column <- numbers
      }
      if (is.matrix(filled)) filled[, name] <- column else filled[[name]] <- column
    }
  }
  filled
}

columnOf <- function(x, name) {
  if (is.matrix(x)) x[, name] else x[[name]]
}

# The value that fills the gaps of each of the named columns.
imputationValues <- function(x, columns) {
  values <- lapply(columns, function(name) {
    column <- if (isSparse(x)) sparseColumn(x, name) else if (is.matrix(x)) x[, name] else x[[name]]
    typicalValue(column, name)
  })
  stats::setNames(values, columns)
}

typicalValue <- function(column, name) {
  present <- column[!is.na(column)]
  if (length(present) == 0) {
    stop(sprintf("Column %s holds only missing values: there is nothing to fill it with.", name), call. = FALSE)
  }
  if (is.factor(present) || is.character(present) || is.logical(present)) {
    counts <- table(present)
    winner <- names(counts)[which.max(counts)]
    return(if (is.logical(present)) as.logical(winner) else winner)
  }
  stats::median(present)
}

fillMissing <- function(x, values) {
  for (name in names(values)) {
    if (isSparse(x)) {
      column <- match(name, colnames(x))
      positions <- seq_len(x@p[column + 1] - x@p[column]) + x@p[column]
      x@x[positions[is.na(x@x[positions])]] <- as.double(values[[name]])
    } else if (is.matrix(x)) {
      x[is.na(x[, name]), name] <- values[[name]]
    } else {
      column <- x[[name]]
      if (is.factor(column)) {
        # The training level may be absent from the new data's levels.
        column <- factor(column, levels = union(levels(column), values[[name]]), ordered = is.ordered(column))
      }
      column[is.na(column)] <- values[[name]]
      x[[name]] <- column
    }
  }
  x
}

# The values of a sparse column, its zeros included.
sparseColumn <- function(x, name) {
  column <- match(name, colnames(x))
  stored <- x@x[seq_len(x@p[column + 1] - x@p[column]) + x@p[column]]
  c(stored, rep(0, nrow(x) - length(stored)))
}

columnsWithMissing <- function(x) {
  if (isSparse(x)) {
    column_of <- rep(seq_len(ncol(x)), diff(x@p))
    return(colnames(x)[sort(unique(column_of[is.na(x@x)]))])
  }
  if (is.matrix(x)) {
    return(colnames(x)[vapply(seq_len(ncol(x)), function(j) anyNA(x[, j]), logical(1))])
  }
  names(x)[vapply(x, anyNA, logical(1))]
}

rowsWithMissing <- function(x) {
  if (isSparse(x)) {
    missing <- logical(nrow(x))
    missing[x@i[is.na(x@x)] + 1] <- TRUE
    return(missing)
  }
  if (is.matrix(x)) {
    # Without any missing value, no matrix of flags the size of x.
    if (!anyNA(x)) {
      return(logical(nrow(x)))
    }
    return(rowSums(is.na(x)) > 0)
  }
  # As for matrices: without any missing value, no flags per column.
  if (!any(vapply(x, anyNA, logical(1)))) {
    return(logical(nrow(x)))
  }
  Reduce(`|`, lapply(x, is.na), logical(nrow(x)))
}

# The rule's name from a function (na.omit) or a string ("na.omit").
naActionName <- function(na.action) {
  if (is.character(na.action) && length(na.action) == 1 && na.action %in% NA_ACTIONS) {
    return(na.action)
  }
  if (is.function(na.action)) {
    functions <- list(na.fail = stats::na.fail, na.omit = stats::na.omit, na.exclude = stats::na.exclude,
                      na.impute = na.impute)
    for (name in NA_ACTIONS) {
      if (identical(na.action, functions[[name]])) {
        return(name)
      }
    }
  }
  refuse("na.action", paste("one of", paste(NA_ACTIONS, collapse = ", ")), na.action)
}

# Applies the rule to training predictors `x` and response `y`: returns both
# without missing values, the omitted rows (class "omit" or "exclude", as
# stats::na.omit marks them) and the fill values of na.impute.
trainingWithoutMissing <- function(x, y, rule, response_name) {
  missing_y <- is.na(y)
  missing_x <- rowsWithMissing(x)
  result <- list(x = x, y = y, omitted = NULL, imputation = NULL)
  if (rule == "na.impute" && any(missing_y)) {
    # A response cannot be imputed, but the other rows' predictor gaps can:
    # only the rows without a response are left out, as na.omit would.
    omit <- which(missing_y)
    if (length(omit) == length(y)) {
      stop(sprintf("The response %s has no value in any row: nothing is left to grow a forest on.", response_name),
           call. = FALSE)
    }
    message(sprintf(paste("%d of %d rows have no value of the response %s (rows %s) and are left out;",
                          "the other rows' missing predictors are filled."),
                    length(omit), length(y), response_name, rowList(omit)))
    x <- keepRows(x, -omit)
    y <- y[-omit]
    missing_x <- missing_x[-omit]
    missing_y <- missing_y[-omit]
    result <- list(x = x, y = y, omitted = structure(omit, class = "omit"), imputation = NULL)
  }
  if (rule == "na.impute") {
    # Every column's value is kept, since new data may have gaps where the
    # training data had none.
    result$imputation <- imputationValues(x, if (is.data.frame(x)) names(x) else colnames(x))
  }
  if (!any(missing_x) && !any(missing_y)) {
    return(result)
  }
  if (rule == "na.fail" && any(missing_y)) {
    stop(sprintf("Missing values (NA) in the response %s (rows %s). Use na.action = na.omit to leave those rows out.",
                 response_name, rowList(which(missing_y))), call. = FALSE)
  }
  if (rule == "na.fail") {
    stop(missingValuesMessage(x, missing_x, "training"), call. = FALSE)
  }
  if (rule == "na.impute") {
    result$x <- fillMissing(x, result$imputation[columnsWithMissing(x)])
    return(result)
  }
  omit <- which(missing_x | missing_y)
  if (length(omit) == length(y)) {
    stop("Every row has a missing value: nothing is left to grow a forest on.", call. = FALSE)
  }
  result$x <- keepRows(x, -omit)
  result$y <- y[-omit]
  result$omitted <- structure(omit, class = if (rule == "na.omit") "omit" else "exclude")
  result
}

# New data under the model's rule: the rows to predict and how to place
# their predictions among the rows of newdata.
newdataWithoutMissing <- function(x, rule, imputation) {
  missing_x <- rowsWithMissing(x)
  if (!any(missing_x)) {
    return(list(x = x, omitted = NULL))
  }
  if (rule == "na.impute" && is.null(imputation)) {
    stop("na.action = na.impute fills gaps with the training data's values, which only a forest grown with ",
         "na.action = na.impute keeps; use na.omit or na.exclude.", call. = FALSE)
  }
  switch(rule,
    na.fail = stop(missingValuesMessage(x, missing_x, if (is.null(imputation)) "newdata" else "newdata, imputed"),
                   call. = FALSE),
    na.impute = list(x = fillMissing(x, imputation[columnsWithMissing(x)]), omitted = NULL),
    {
      omit <- which(missing_x)
      list(x = keepRows(x, -omit), omitted = structure(omit, class = if (rule == "na.omit") "omit" else "exclude"))
    })
}

# `where`: "training", "newdata" or, for a forest that keeps the values to
# fill gaps with, "newdata, imputed".
missingValuesMessage <- function(x, missing_rows, where) {
  columns <- columnsWithMissing(x)
  rows <- sum(missing_rows)
  found <- sprintf("Missing values (NA) in %s: %s (%d row%s). ",
                   if (where == "training") "the predictors" else "newdata", paste(columns, collapse = ", "), rows,
                   if (rows > 1) "s" else "")
  ways <- switch(where,
    training = paste("Use na.action = na.omit to leave those rows out, or na.action = na.impute to fill them",
                     "with the column's median or most frequent value."),
    newdata = "Use na.action = na.omit or na.exclude to leave those rows out.",
    paste("Use na.action = na.omit or na.exclude to leave those rows out, or na.action = na.impute to fill them",
          "with the training data's values."))
  paste0(found, ways)
}

keepRows <- function(x, rows) {
  if (is.data.frame(x)) {
    columns <- lapply(x, function(column) column[rows])
    return(structure(columns, names = names(x), class = "data.frame",
                     row.names = .set_row_names(length(columns[[1]]))))
  }
  x[rows, , drop = FALSE]
}

# Predictions of the kept rows placed among all rows: rows left out by
# na.exclude get NA, rows left out by na.omit stay out and are named in the
# result's "na.action" attribute.
placePredictions <- function(predictions, omitted) {
  if (is.null(omitted)) {
    return(predictions)
  }
  if (inherits(omitted, "omit")) {
    attr(predictions, "na.action") <- omitted
    return(predictions)
  }
  num_rows <- NROW(predictions) + length(omitted)
  index <- rep(NA_integer_, num_rows)
  index[-omitted] <- seq_len(NROW(predictions))
  dims <- dim(predictions)
  if (is.null(dims)) {
    return(predictions[index])
  }
  if (length(dims) == 3) {
    return(predictions[index, , , drop = FALSE])
  }
  predictions[index, , drop = FALSE]
}
