# The rows a forest was grown from, again, for what works on the training
# data after growth: out-of-bag error curves, permutation importance,
# representative roots, node sizes. The response is kept in the model; the
# predictors are given, or found through the model's call.

# The training data as the engine saw it: its engine data with the coded
# response in the first column, the coded response, and the rows of `data`
# that the model's rule for missing values left out. `data` holds the
# predictors (and, for a formula model, possibly the response), y the
# response when data does not hold it; without either, the response kept in
# the model is used.
trainingRows <- function(model, data, y = NULL, snp.data = NULL) {
  predictors <- newdataPredictors(model, data)
  rule <- modelRule(model)
  name <- if (is.null(model$response.name)) "y" else model$response.name
  response <- givenResponse(model, data, y)
  if (is.null(response)) {
    if (is.null(model$y)) {
      stop("Give the training response in y, or data holding the response column.", call. = FALSE)
    }
    # The kept response is that of the rows left after the rule.
    complete <- trainingWithoutMissing(predictors, rep(0, NROW(predictors)), rule, name)
    response <- model$y
  } else {
    if (NROW(predictors) != length(response)) {
      stop(sprintf("The response has %d values but data has %d rows.", length(response), NROW(predictors)),
           call. = FALSE)
    }
    complete <- trainingWithoutMissing(predictors, response, rule, name)
    response <- complete$y
  }
  rows <- engineRows(model, complete$x, snp.data, complete$omitted)
  if (rows$num_rows != model$num.samples || length(response) != model$num.samples) {
    stop(sprintf("data must be the training data: %d samples, not %d.", model$num.samples, rows$num_rows),
         call. = FALSE)
  }
  coded <- codedResponse(model, response)
  if (!is.null(model$y) && !identical(coded, codedResponse(model, model$y))) {
    stop("data must be the training data, but its response differs from the one the forest was grown on.",
         call. = FALSE)
  }
  list(engine_data = withResponse(rows$engine_data, coded), response = coded, omitted = complete$omitted)
}

# The training response as given: y, or taken from data through the model's
# formula (or by its name); NULL when neither holds it.
givenResponse <- function(model, data, y) {
  if (!is.null(y)) {
    return(responseColumn(y)$values)
  }
  if (!is.null(model$terms) && is.data.frame(data)) {
    response_variables <- all.vars(model$terms[[2]])
    if (all(response_variables %in% names(data))) {
      frame <- stats::model.frame(model$terms, withPosixct(data), na.action = stats::na.pass)
      return(stats::model.response(frame))
    }
  } else if (!is.null(model$response.name) && is.data.frame(data) && model$response.name %in% names(data)) {
    return(data[[model$response.name]])
  }
  NULL
}

# The response coded as the engine saw it when growing.
codedResponse <- function(model, y) {
  if (model$kind == "regression") {
    if (!is.numeric(y)) {
      stop("The response of a regression forest must be numeric.", call. = FALSE)
    }
    return(as.double(y))
  }
  values <- as.double(match(as.character(y), model$response.levels))
  if (anyNA(values)) {
    stop("The response holds classes the model has not seen.", call. = FALSE)
  }
  values
}

# Puts the response into the first column of the engine's data.
withResponse <- function(engine_data, response) {
  if (!is.null(engine_data$data_matrix)) {
    if (nrow(engine_data$data_matrix) != length(response)) {
      stop("The response must have one value per sample.", call. = FALSE)
    }
    engine_data$data_matrix[, 1] <- response
  } else {
    engine_data$sparse_data[, 1] <- response
  }
  engine_data
}

# `data` when given; otherwise the training data the model's call names
# (`data` of a formula, `x` of x and y), looked up where the formula was
# written and in `env`, the caller's frame. `what` names the request in the
# message when nothing is found.
dataOrTrainingData <- function(model, data, env, what) {
  if (!is.null(data)) {
    return(data)
  }
  argument <- if (is.null(model$terms)) "x" else "data"
  found <- callArgument(model, argument, env)
  if (is.null(found)) {
    stop(sprintf("%s needs the training data: give it as data = (the model's call names none that can be found).",
                 what), call. = FALSE)
  }
  found
}

# The genotypes of a model grown with them: snp.data, or those named in the
# model's call.
snpDataOrTraining <- function(model, snp.data, env) {
  if (!is.null(snp.data) || length(model$snp.names) == 0) {
    return(snp.data)
  }
  callArgument(model, "snp.data", env)
}

# The value of an argument of the model's call: the object it names, looked
# up where the formula was written and else in `env`, or the value itself
# when the call holds it (as do.call() writes it); NULL otherwise. Only names
# are looked up, never evaluated as code: a model may come from elsewhere,
# and its call is no program to run.
callArgument <- function(model, argument, env) {
  expression <- model$call[[argument]]
  if (is.null(expression)) {
    return(NULL)
  }
  if (!is.name(expression)) {
    return(if (is.language(expression)) NULL else expression)
  }
  places <- list(env)
  if (!is.null(model$terms)) {
    places <- c(list(environment(model$terms)), places)
  }
  for (place in places) {
    if (!is.environment(place)) next
    value <- get0(as.character(expression), envir = place)
    if (!is.null(value)) {
      return(value)
    }
  }
  NULL
}

# The in-bag counts of every tree, or a stop that says how to get them.
keptInbagCounts <- function(model, what) {
  if (!hasInbagCounts(model$forest)) {
    how <- if (is.null(model$seed)) "keep.inbag = TRUE" else
      sprintf("keep.inbag = TRUE and the same seed, e.g. update(model, keep.inbag = TRUE, seed = %d), which grows the same forest with its counts",
              as.integer(model$seed))
    stop(sprintf("%s needs each tree's in-bag counts, which this forest did not keep. Grow it again with %s.",
                 what, how), call. = FALSE)
  }
  model$forest$inbag.counts
}

hasInbagCounts <- function(forest) {
  counts <- forest$inbag.counts
  length(counts) > 0 && all(lengths(counts) > 0)
}

# Per tree, whether each training row was out of bag: count 0, or for a
# forest grown with zero.weight.holdout the rows of weight 0.
outOfBagRows <- function(model, counts) {
  if (!is.null(model$holdout.rows)) {
    holdout <- seq_len(model$num.samples) %in% model$holdout.rows
    return(rep(list(holdout), length(counts)))
  }
  lapply(counts, function(count) count == 0)
}
