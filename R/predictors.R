# Turning the user's predictors into the engine's numeric columns, and new
# data into the same columns at prediction time.
#
# Every predictor becomes one numeric column: numbers as they are, logical
# values as 0/1, dates and times as numbers, factors and character vectors by
# their level codes 1, 2, ... The levels are kept in the model so that new
# data is coded the same way.

# Largest number of levels of an unordered factor split by level partitions:
# the exhaustive search visits 2^(levels - 1) partitions per node.
MAX_PARTITION_LEVELS <- 20
# Largest number of levels with randomised partitions (extratrees); level
# masks stay exact in a double up to 53 levels.
MAX_RANDOM_PARTITION_LEVELS <- 53
# Levels up to which unordered.factors = "auto" splits by partitions.
AUTO_PARTITION_LEVELS <- 10

# Describes each predictor column: how it is coded and, for factors, its
# levels and whether splits partition its levels; for dates, times and time
# differences, their class (and units), so that new data is read the same way.
describePredictors <- function(x, unordered.factors, splitrule) {
  info <- lapply(names(x), function(name) {
    column <- x[[name]]
    if (is.character(column)) {
      column <- factor(column)
    }
    if (is.factor(column)) {
      levels <- levels(column)
      partition <- !is.ordered(column) && usesPartitions(length(levels), unordered.factors)
      if (partition) {
        limit <- if (splitrule == "extratrees") MAX_RANDOM_PARTITION_LEVELS else MAX_PARTITION_LEVELS
        if (length(levels) > limit) {
          stop(sprintf(paste0(
            "Factor '%s' has %d levels; splits by level partitions are limited to %d levels. ",
            "Use unordered.factors = \"order\" to split it by level code."), name, length(levels), limit),
            call. = FALSE)
        }
      }
      list(type = "factor", levels = levels, partition = partition)
    } else if (is.logical(column)) {
      list(type = "logical", partition = FALSE)
    } else if (inherits(column, "difftime")) {
      list(type = "numeric", time = "difftime", units = units(column), partition = FALSE)
    } else if (inherits(column, c("Date", "POSIXct"))) {
      list(type = "numeric", time = if (inherits(column, "Date")) "Date" else "POSIXct", partition = FALSE)
    } else if (is.numeric(column) && !is.object(column)) {
      list(type = "numeric", partition = FALSE)
    } else {
      stop(sprintf("Predictor '%s' has unsupported type '%s'.", name, class(column)[1]), call. = FALSE)
    }
  })
  names(info) <- names(x)
  info
}

usesPartitions <- function(num_levels, unordered.factors) {
  switch(unordered.factors,
    partition = TRUE,
    order = FALSE,
    auto = num_levels <= AUTO_PARTITION_LEVELS
  )
}

# Names of the predictors split by level partitions.
partitionedPredictors <- function(info) {
  names(info)[vapply(info, function(i) isTRUE(i$partition), logical(1))]
}

# Codes a data frame of predictors as a numeric matrix with the columns in
# the order of `info`; factor values are matched against the stored levels.
# With `first`, the matrix starts with that column (the engine's response),
# without a name.
encodePredictors <- function(x, info, first = NULL) {
  missing_columns <- setdiff(names(info), names(x))
  if (length(missing_columns) > 0) {
    stop("Missing predictors in data: ", paste(missing_columns, collapse = ", "), call. = FALSE)
  }
  columns <- lapply(names(info), function(name) encodeColumn(x[[name]], info[[name]], name))
  # One allocation for the whole matrix, `first` included: for large data
  # each further copy (matrix(), cbind()) costs as much as the coding.
  result <- unlist(c(if (!is.null(first)) list(as.double(first)), columns), use.names = FALSE)
  if (is.null(result)) {
    result <- numeric(0)
  }
  dim(result) <- c(nrow(x), length(columns) + !is.null(first))
  colnames(result) <- c(if (!is.null(first)) "", names(info))
  result
}

encodeColumn <- function(column, info, name) {
  if (info$type == "factor") {
    values <- as.character(column)
    codes <- match(values, info$levels)
    unknown <- unique(values[is.na(codes) & !is.na(values)])
    if (length(unknown) > 0) {
      stop(sprintf("New factor levels in predictor '%s' that the model has not seen: %s", name,
                   paste(unknown, collapse = ", ")), call. = FALSE)
    }
    return(as.double(codes))
  }
  trained_as <- if (is.null(info$time)) "number" else info$time
  if (is.factor(column) || is.character(column)) {
    # Dates and times are often read from files as text: say what to convert
    # the column with.
    convert <- switch(trained_as, Date = "as.Date()", POSIXct = "as.POSIXct()", difftime = "as.difftime()",
                      if (is.factor(column)) "as.numeric(as.character())" else "as.numeric()")
    stop(sprintf("Predictor '%s' was a %s in the training data, not %s; convert it with %s.", name,
                 timeLabel(trained_as), if (is.factor(column)) "a factor" else "text (character)", convert),
         call. = FALSE)
  }
  given_as <- if (inherits(column, "difftime")) "difftime" else if (inherits(column, "Date")) "Date" else
    if (inherits(column, "POSIXt")) "POSIXct" else "number"
  if (!identical(trained_as, given_as) && !(trained_as == "number" && is.logical(column))) {
    stop(sprintf("Predictor '%s' was a %s in the training data, not a %s.", name, timeLabel(trained_as),
                 timeLabel(given_as)), call. = FALSE)
  }
  if (given_as == "difftime") {
    # A time difference counts in the units of the training data.
    return(as.double(column, units = info$units))
  }
  if (inherits(column, "POSIXlt")) {
    column <- as.POSIXct(column)
  }
  as.double(unclass(column))
}

timeLabel <- function(kind) {
  switch(kind, difftime = "time difference (difftime)", Date = "date (Date)", POSIXct = "time (POSIXct)",
         number = "number")
}
