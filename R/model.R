# The model object returned by quillmoor(): the engine's results in the
# user's terms, the saved forest, and what prediction needs to code new data
# the same way.

buildModel <- function(result, settings, response, predictors, importance, call, splitrule, input) {
  num_samples <- length(response$values)
  forest <- result$forest
  model <- list(
    predictions = NULL,
    num.trees = result$num.trees,
    num.independent.variables = result$num.independent.variables,
    mtry = result$mtry,
    min.node.size = result$min.node.size,
    prediction.error = result$prediction.error,
    variable.importance = NULL,
    forest = forest,
    treetype = treeTypeLabel(response$kind),
    kind = response$kind,
    importance.mode = importance,
    splitrule = splitrule,
    num.samples = num_samples,
    response.levels = response$levels,
    response.variance = if (response$kind == "regression") stats::var(response$values) else NULL,
    dependent.variable.name = predictors$dependent_name,
    # The response's name in data, for formula models only: a column of data
    # that happens to be named y is no response of an x/y model.
    response.name = if (is.null(input$terms)) NULL else input$response_name,
    terms = input$terms,
    na.rule = input$na.rule,
    na.action = input$omitted,
    imputation = input$imputation,
    oob.error.requested = isTRUE(settings$compute_oob_error),
    prop.best.splits = settings$prop_best_splits,
    independent.variable.names = predictors$names,
    predictor.info = predictors$info,
    snp.names = predictors$snp_names,
    sparse = predictors$sparse,
    num.root.candidates = settings$num_root_candidates,
    max.depth.root = settings$max_depth_root,
    inbag.kept = isTRUE(settings$keep_inbag_counts),
    zero.weight.holdout = isTRUE(settings$zero_weight_holdout),
    # What works on the training data after growth needs the response of
    # the rows grown on, the seed that grows the same forest again (with its
    # in-bag counts, say) and the rows that were every tree's out-of-bag set.
    y = responseValues(response),
    predictors.fingerprint = predictorFingerprint(settings),
    seed = settings$seed,
    holdout.rows = if (isTRUE(settings$zero_weight_holdout) && isTRUE(settings$use_case_weights))
      which(settings$case_weights == 0),
    call = call
  )
  if (isTRUE(settings$compute_oob_error) && length(result$predictions) > 0) {
    model$predictions <- predictionsInUserTerms(result$predictions, model, num_samples, per_tree = FALSE)
  }
  model <- withOutOfBagVotes(model, result$oob.votes)
  if (!is.null(result$variable.importance)) {
    model$variable.importance <- stats::setNames(result$variable.importance, predictors$names)
  }
  if (model$inbag.kept) {
    model$inbag.counts <- forest$inbag.counts
  }
  model$distribution <- result$distribution
  class(model) <- "quillmoor"
  model
}

# The response of the rows grown on: numbers, or a factor with the
# response's levels.
responseValues <- function(response) {
  if (is.null(response$levels)) {
    return(response$values)
  }
  factor(response$levels[response$values], levels = response$levels)
}

treeTypeLabel <- function(kind) {
  switch(kind, regression = "Regression", classification = "Classification",
         probability = "Probability estimation")
}

# The engine's predictions as a list (outer) of lists (middle) of vectors,
# whichever of its three shapes it used.
predictionLevels <- function(predictions) {
  if (is.numeric(predictions)) {
    return(list(list(predictions)))
  }
  if (length(predictions) > 0 && is.numeric(predictions[[1]])) {
    return(list(predictions))
  }
  predictions
}

# rows x columns matrix from a list of equally long vectors (one per row).
rowsToMatrix <- function(rows, num_rows, num_cols) {
  matrix(unlist(rows, use.names = FALSE), nrow = num_rows, ncol = num_cols, byrow = TRUE)
}

classLabels <- function(codes, model) {
  codes[is.nan(codes)] <- NA
  factor(model$response.levels[codes], levels = model$response.levels)
}

# Columns of class probabilities in the engine's class order, returned in
# level order and named by level; a level no training sample had gets
# probability 0.
probabilityColumns <- function(probabilities, model) {
  classes <- model$response.levels
  result <- matrix(0, nrow(probabilities), length(classes), dimnames = list(NULL, classes))
  result[, model$forest$class.values] <- probabilities
  result
}

predictionsInUserTerms <- function(raw, model, num_rows, per_tree, terminal_nodes = FALSE) {
  levels <- predictionLevels(raw)
  num_trees <- model$num.trees
  if (terminal_nodes) {
    return(rowsToMatrix(levels[[1]], num_rows, num_trees))
  }
  if (model$kind == "probability") {
    num_classes <- length(model$forest$class.values)
    if (per_tree) {
      # rows x classes x trees
      values <- array(unlist(levels, use.names = FALSE), dim = c(num_trees, num_classes, num_rows))
      values <- aperm(values, c(3, 2, 1))
      classes <- model$response.levels
      result <- array(0, c(num_rows, length(classes), num_trees), list(NULL, classes, NULL))
      result[, model$forest$class.values, ] <- values
      return(result)
    }
    return(probabilityColumns(rowsToMatrix(levels[[1]], num_rows, num_classes), model))
  }
  if (per_tree) {
    values <- rowsToMatrix(levels[[1]], num_rows, num_trees)
    if (model$kind == "classification") {
      labels <- classLabels(as.vector(values), model)
      return(matrix(as.character(labels), nrow = num_rows, ncol = num_trees))
    }
    return(values)
  }
  values <- levels[[1]][[1]]
  if (model$kind == "classification") {
    return(classLabels(values, model))
  }
  values[is.nan(values)] <- NA
  values
}

# The out-of-bag votes of a classification forest (rows grown on x classes in
# level order, counts of trees) and the confusion matrix of its out-of-bag
# predictions, kept with the model so that vote shares, margins and cutoffs
# need no second pass over the forest. Models without out-of-bag
# predictions keep neither.
withOutOfBagVotes <- function(model, votes) {
  model$oob.votes <- NULL
  model$confusion <- NULL
  if (model$kind != "classification" || is.null(model$predictions)) {
    return(model)
  }
  class_values <- model$forest$class.values
  if (!is.null(votes) && length(votes) == model$num.samples * length(class_values)) {
    counts <- matrix(0, model$num.samples, length(model$response.levels),
                     dimnames = list(NULL, model$response.levels))
    counts[, class_values] <- votes
    model$oob.votes <- counts
  }
  model$confusion <- confusionMatrix(model$y, model$predictions)
  model
}

# Counts of observed (rows) by predicted (columns) classes with the error of
# each observed class (the share of its rows predicted as another class), as
# randomForest's `confusion`. Rows without a prediction are not counted.
confusionMatrix <- function(observed, predicted) {
  counts <- unclass(table(observed, predicted, dnn = NULL))
  in_class <- rowSums(counts)
  error <- ifelse(in_class > 0, 1 - diag(counts) / in_class, NA_real_)
  cbind(counts, class.error = error)
}
