#' Predict with a quillmoor forest
#'
#' Predicts new data with a grown forest, or, without `newdata`, returns the
#' out-of-bag predictions of the training data, as `predict()` does for
#' randomForest. Predictors are matched by name; a model grown from a formula
#' applies the same formula terms (such as `log(x)` or `poly(x, 2)`) to
#' `newdata`. Factor levels are matched by name with the levels seen in
#' training (a level the model has not seen is an error).
#'
#' Rows of `newdata` with missing values follow the rule the forest was grown
#' with (`na.action` of [quillmoor()]), unless `na.action` is given here:
#' `na.fail` stops naming the columns with missing values, `na.omit` leaves
#' the rows out (the result's `"na.action"` attribute names them),
#' `na.exclude` gives them `NA` predictions, and `na.impute` fills the gaps
#' with the training data's medians and most frequent values.
#'
#' @param object A `quillmoor` model.
#' @param newdata New data: a data frame, a numeric matrix or a sparse
#'   matrix with the model's predictors (matched by column name; columns
#'   without names are taken by position only for a model grown on unnamed
#'   columns). `NULL` gives the out-of-bag predictions of the training data.
#' @param type What to predict: `"response"` the forest's prediction;
#'   `"prob"` class probabilities (for classification forests, the share of
#'   trees voting for each class; without `newdata`, the share of the votes
#'   of the trees that left the row out of bag, `NA` for a row that every
#'   tree held, as randomForest's `votes`); `"perTree"` the prediction of every tree;
#'   `"terminalNodes"` the terminal node each row reaches in each tree.
#' @param snp.data Genotype matrix of the new samples, for models grown with
#'   genotypes.
#' @param na.action How to treat rows with missing values: `na.fail`,
#'   `na.omit`, `na.exclude` or `na.impute`; `NULL` uses the model's rule.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param seed Seed of the random tie-breaks of classification votes; `NULL`
#'   draws one from R's random number generator.
#' @param verbose Show progress lines of long computations.
#' @param distribute Predict on the workers of the current [future::plan()]:
#'   the rows are cut into contiguous chunks, each predicted on a worker
#'   (which receives the forest once); the result is identical to that of
#'   one process. See the help page "Growing on a cluster"
#'   ([distributed]).
#' @param num.chunks Number of chunks of rows with `distribute = TRUE`;
#'   default one per worker.
#' @param cutoff For classification forests: one positive value per class
#'   (in level order, or named by level). Each row is given the class with
#'   the largest share of the trees' votes divided by the class's cutoff, as
#'   randomForest does; only the ratios of the cutoffs matter, and equal
#'   cutoffs give the majority vote. A cutoff below that of the other
#'   classes lets a class win with fewer votes (to catch more rows of a rare
#'   class). A tie goes to the first of the tied classes in level order.
#'   Only for `type = "response"`; without `newdata` it is applied to the
#'   out-of-bag votes. `NULL` (the default) predicts the majority vote.
#' @param ... Not used; an argument that `predict()` for quillmoor forests
#'   does not know is an error.
#' @return With `type = "response"`: a numeric vector (regression), a factor
#'   with the levels of the training response (classification) or a matrix
#'   with one column per class (probability forests). With `"prob"`: a
#'   matrix with one column per class. With `"perTree"`: a matrix of rows by
#'   trees (of class names for classification), or for probability forests
#'   an array of rows by classes by trees. With `"terminalNodes"`: a matrix
#'   of node IDs (counted from 0), rows by trees.
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 20, num.threads = 2, seed = 1)
#' predict(rf, iris[c(1, 51, 101), ])
#' predict(rf, iris[c(1, 51, 101), ], type = "prob")
#' predict(rf, iris[1:2, ], type = "terminalNodes")
#' table(observed = iris$Species, out_of_bag = predict(rf))
#' head(predict(rf, type = "prob"))  # out-of-bag vote shares
#' # A lower cutoff for virginica: it wins with fewer votes
#' table(predict(rf, cutoff = c(setosa = 0.4, versicolor = 0.4, virginica = 0.2)))
#' @method predict quillmoor
#' @export
predict.quillmoor <- function(object, newdata = NULL, type = c("response", "prob", "perTree", "terminalNodes"),
                              snp.data = NULL, na.action = NULL, num.threads = NULL, seed = NULL,
                              verbose = FALSE, distribute = FALSE, num.chunks = NULL, cutoff = NULL, ...) {
  checkUnusedArguments(names(match.call(expand.dots = FALSE)$...))
  type <- checkChoice(type, "type", c("response", "prob", "perTree", "terminalNodes"))
  if (type == "prob" && object$kind == "regression") {
    stop("type = \"prob\" is for classification and probability forests.", call. = FALSE)
  }
  checkFlag(verbose, "verbose")
  if (!is.null(cutoff)) {
    cutoff <- checkCutoff(cutoff, object, type)
    shares <- predict.quillmoor(object, newdata, type = "prob", snp.data = snp.data, na.action = na.action,
                                num.threads = num.threads, seed = seed, verbose = verbose,
                                distribute = distribute, num.chunks = num.chunks)
    return(classesByCutoff(shares, cutoff, object$response.levels))
  }
  if (is.null(newdata)) {
    return(outOfBagPredictions(object, type))
  }
  if (isKeptForest(object)) {
    return(predictKeptForest(object, newdata, type, snp.data, na.action, num.threads, seed, num.chunks))
  }
  if (is.null(object$forest)) {
    stop("The model holds no forest to predict with.", call. = FALSE)
  }
  checkForest(object)
  rule <- if (is.null(na.action)) modelRule(object) else naActionName(na.action)
  checkFlag(distribute, "distribute")
  if (distribute) {
    return(predictOnWorkers(object, newdata, type, snp.data, rule, num.threads, seed, num.chunks))
  }
  distributionPlan(distribute, num.chunks, 0, "rows")
  new_data <- predictionData(object, newdata, snp.data, rule)
  if (new_data$num_rows == 0) {
    return(placePredictions(emptyPredictions(object, type), new_data$omitted))
  }
  checkPredictionMemory(object, new_data$engine_rows, type)
  seed <- resolveSeed(seed)
  predictions <- predictEngineRows(object, new_data, type, seed, checkThreads(num.threads), verbose)
  placePredictions(predictions, new_data$omitted)
}

# Predictions for the rows of newdata on the plan's workers: the rule for
# missing values and the genotypes are settled here, the chunks of rows are
# coded and predicted on the workers. The forest was checked by predict(),
# before it travels to every worker.
predictOnWorkers <- function(object, newdata, type, snp.data, rule, num.threads, seed, num.chunks) {
  num_threads <- checkThreads(num.threads)
  predictors <- newdataPredictors(object, newdata)
  complete <- newdataWithoutMissing(predictors, rule, object$imputation)
  num_rows <- NROW(complete$x)
  snp_rows <- modelSnpRows(object, snp.data, num_rows, complete$omitted)
  if (num_rows == 0) {
    return(placePredictions(emptyPredictions(object, type), complete$omitted))
  }
  plan <- distributionPlan(TRUE, num.chunks, num_rows, "rows")
  checkPredictionMemory(object, num_rows, type)
  predictions <- predictDistributed(object, complete$x, snp_rows, type, resolveSeed(seed), num_threads, plan)
  placePredictions(predictions, complete$omitted)
}

checkPredictionMemory <- function(object, num_rows, type) {
  per_tree <- type %in% c("perTree", "prob") && object$kind == "classification"
  checkMemory(predictionMemory(num_rows, object$num.trees, per_tree || type != "response",
                               length(object$response.levels)),
              "This prediction")
}

# Predictions in the user's terms for the engine's rows of `new_data`
# (engineRows()), without the rows added for small genotype requests.
predictEngineRows <- function(object, new_data, type, seed, num_threads, verbose) {
  per_tree <- type %in% c("perTree", "prob") && object$kind == "classification"
  settings <- savedForestSettings(object, new_data$engine_data, verbose, num_threads, seed = seed,
                                  predict_per_tree = type == "perTree" || per_tree,
                                  prediction_type = if (type == "terminalNodes") 2 else 1)
  result <- runEngine(settings)
  predictions <- predictionsInUserTerms(result$predictions, object, new_data$engine_rows,
                                        per_tree = settings$predict_per_tree,
                                        terminal_nodes = type == "terminalNodes")
  predictions <- firstRows(predictions, new_data$num_rows)
  if (type == "prob" && object$kind == "classification") {
    predictions <- voteShares(predictions, object$response.levels)
  }
  predictions
}

# The engine settings of a prediction of the rows in `engine_data` with the
# model's forest.
predictionSettings <- function(object, engine_data, per_tree, terminal_nodes, num.threads, seed, verbose) {
  seed <- resolveSeed(seed)
  savedForestSettings(object, engine_data, verbose, checkThreads(num.threads), seed = seed,
                      predict_per_tree = per_tree, prediction_type = if (terminal_nodes) 2 else 1)
}

# The engine settings of a request on the model's saved forest (or on
# `forest`, a form of it) over the rows in `engine_data`; `...` adds the
# request's own settings.
savedForestSettings <- function(model, engine_data, verbose, num_threads, ..., forest = model$forest) {
  c(list(
    tree_type = treeTypeCode(model$kind),
    variable_names = c(model$dependent.variable.name, model$independent.variable.names),
    num_trees = model$num.trees,
    verbose = verbose,
    num_threads = num_threads,
    write_forest = FALSE,
    prediction_mode = TRUE,
    loaded_forest = forest,
    probability = model$kind == "probability"
  ), list(...), engine_data)
}

# The cutoffs of the classes in level order.
checkCutoff <- function(cutoff, object, type) {
  if (object$kind != "classification") {
    stop(paste("cutoff is for classification forests; a probability forest gives the class probabilities",
               "themselves, to be compared with thresholds of your own."), call. = FALSE)
  }
  if (type != "response") {
    stop(sprintf("cutoff chooses the predicted classes: it is for type = \"response\", not type = \"%s\".", type),
         call. = FALSE)
  }
  levels <- object$response.levels
  if (!is.numeric(cutoff) || is.object(cutoff) || anyNA(cutoff) || any(!is.finite(cutoff)) || any(cutoff <= 0)) {
    refuse("cutoff", "positive numbers, one per class", cutoff)
  }
  if (length(cutoff) != length(levels)) {
    stop(sprintf("cutoff must have one value per class (%d: %s), not %d.", length(levels), rowList(levels),
                 length(cutoff)), call. = FALSE)
  }
  if (!is.null(names(cutoff))) {
    if (!setequal(names(cutoff), levels) || anyDuplicated(names(cutoff))) {
      stop(sprintf("cutoff must name every class once: %s.", rowList(levels)), call. = FALSE)
    }
    cutoff <- cutoff[levels]
  }
  unname(cutoff)
}

# The class with the largest vote share over its cutoff, the first in level
# order on a tie; NA where there are no votes.
classesByCutoff <- function(shares, cutoff, levels) {
  ratios <- sweep(shares, 2, cutoff, "/")
  winner <- max.col(ratios, ties.method = "first")
  winner[!stats::complete.cases(ratios)] <- NA_integer_
  classes <- factor(levels[winner], levels = levels)
  attr(classes, "na.action") <- attr(shares, "na.action")
  classes
}

# Arguments swallowed by `...` that users of other predict() methods pass.
checkUnusedArguments <- function(names) {
  if (length(names) == 0) {
    return()
  }
  hints <- c(data = "give new data as newdata", predict.all = "use type = \"perTree\"",
             nodes = "use type = \"terminalNodes\"")
  name <- names[1]
  hint <- if (!is.null(name) && name %in% names(hints)) paste0("; ", hints[[name]]) else ""
  stop(sprintf("predict() for quillmoor forests has no argument %s%s.",
               if (is.null(name) || !nzchar(name)) "at that position" else name, hint), call. = FALSE)
}

# The training data's out-of-bag predictions, in the rows the forest was
# grown from (with NA for the rows that na.exclude left out).
outOfBagPredictions <- function(object, type) {
  if (!type %in% c("response", "prob")) {
    stop(sprintf("type = \"%s\" needs newdata; without it, predict() gives the out-of-bag predictions.", type),
         call. = FALSE)
  }
  if (is.null(object$predictions)) {
    why <- if (inherits(object, "quillmoor.representative")) "representative trees have none" else
      "the forest was grown with oob.error = FALSE"
    stop(sprintf("There are no out-of-bag predictions (%s); give newdata.", why), call. = FALSE)
  }
  if (type == "prob" && object$kind == "classification") {
    return(placePredictions(oobVoteShares(object), object$na.action))
  }
  placePredictions(object$predictions, object$na.action)
}

# Share of the trees voting for each class among those that left the row
# out of bag; NA for a row that every tree held.
oobVoteShares <- function(object) {
  votes <- object$oob.votes
  if (is.null(votes)) {
    stop(paste("The model keeps no out-of-bag votes: it was saved by an earlier version of quillmoor or changed",
               "by hand. Grow it again, or give newdata."), call. = FALSE)
  }
  trees <- rowSums(votes)
  shares <- votes / trees
  shares[trees == 0, ] <- NA_real_
  shares
}

modelRule <- function(object) {
  if (is.null(object$na.rule)) "na.fail" else object$na.rule
}

# Results for no rows, of the type and shape of a prediction.
emptyPredictions <- function(object, type) {
  classes <- object$response.levels
  if (type == "terminalNodes" || (type == "perTree" && object$kind == "regression")) {
    return(matrix(numeric(0), 0, object$num.trees))
  }
  if (type == "perTree") {
    if (object$kind == "classification") {
      return(matrix(character(0), 0, object$num.trees))
    }
    return(array(numeric(0), c(0, length(classes), object$num.trees), list(NULL, classes, NULL)))
  }
  if (type == "prob" || object$kind == "probability") {
    return(matrix(numeric(0), 0, length(classes), dimnames = list(NULL, classes)))
  }
  if (object$kind == "classification") {
    return(factor(character(0), levels = classes))
  }
  numeric(0)
}

# Share of the trees voting for each class, one column per level.
voteShares <- function(votes, levels) {
  shares <- vapply(levels, function(level) rowMeans(votes == level), numeric(nrow(votes)))
  matrix(shares, nrow = nrow(votes), ncol = length(levels), dimnames = list(NULL, levels))
}

# The engine's data for new rows: a placeholder response column followed by
# the predictors in the model's order, after the model's rule for missing
# values; `omitted` says which rows of newdata were left out.
predictionData <- function(model, newdata, snp.data, rule) {
  predictors <- newdataPredictors(model, newdata)
  complete <- newdataWithoutMissing(predictors, rule, model$imputation)
  engineRows(model, complete$x, snp.data, complete$omitted)
}

# The engine's data for the rows of `predictors` (with a placeholder
# response) and their genotypes, the rows of snp.data that `omitted` does not
# name.
engineRows <- function(model, predictors, snp.data, omitted) {
  num_rows <- NROW(predictors)
  if (isSparse(predictors)) {
    engine_data <- list(sparse_data = sparseWithResponse(predictors, rep(0, num_rows)), use_sparse_data = TRUE)
  } else {
    if (is.data.frame(predictors)) {
      data_matrix <- encodePredictors(predictors, model$predictor.info[names(predictors)], first = rep(0, num_rows))
    } else {
      storage.mode(predictors) <- "double"
      data_matrix <- cbind(rep(0, num_rows), predictors)
    }
    engine_data <- list(data_matrix = data_matrix)
  }
  engine_rows <- num_rows
  snp.data <- modelSnpRows(model, snp.data, num_rows, omitted)
  if (!is.null(snp.data)) {
    if (num_rows > 0 && num_rows < MIN_SNP_SAMPLES) {
      padding <- rep(1, MIN_SNP_SAMPLES - num_rows)
      engine_data$data_matrix <- rbind(engine_data$data_matrix, engine_data$data_matrix[padding, , drop = FALSE])
      snp.data <- rbind(snp.data, snp.data[padding, , drop = FALSE])
      engine_rows <- MIN_SNP_SAMPLES
    }
    engine_data$snp_data <- packSnpData(snp.data)
  }
  list(engine_data = engine_data, num_rows = num_rows, engine_rows = engine_rows, omitted = omitted)
}

# The genotypes of the rows that `omitted` does not name, in the model's SNP
# columns; NULL for a model grown without genotypes.
modelSnpRows <- function(model, snp.data, num_rows, omitted) {
  if (length(model$snp.names) == 0) {
    return(NULL)
  }
  if (is.null(snp.data)) {
    stop("The model was grown with genotypes: give snp.data for the new samples.", call. = FALSE)
  }
  snp.data <- checkSnpData(snp.data, num_rows + length(omitted))
  missing_snps <- setdiff(model$snp.names, colnames(snp.data))
  if (length(missing_snps) > 0) {
    stop("Missing SNPs in snp.data: ", paste(missing_snps, collapse = ", "), call. = FALSE)
  }
  snp.data <- snp.data[, model$snp.names, drop = FALSE]
  if (length(omitted) > 0) {
    snp.data <- snp.data[-omitted, , drop = FALSE]
  }
  snp.data
}

# The model's predictor columns (without genotypes) taken from newdata: a
# data frame of columns, a matrix or a sparse matrix, in the model's order.
newdataPredictors <- function(model, newdata) {
  if (is.null(model$predictor.info)) {
    # Without it the columns of newdata cannot be found or coded.
    stop(paste("The model has no predictor.info, the record of its predictors' names and types that",
               "quillmoor() keeps: it was made by hand or changed. Grow it again with quillmoor()."), call. = FALSE)
  }
  names <- setdiff(names(model$predictor.info), model$snp.names)
  if (!plainTerms(model$terms)) {
    columns <- newdataTermColumns(model$terms, newdata)
  } else if (is.data.frame(newdata) || methods::is(newdata, "sparseMatrix") || is.matrix(newdata)) {
    columns <- predictorInput(newdata, "newdata")
  } else {
    stop("newdata must be a data frame, a numeric matrix or a sparse matrix, not ", shownValue(newdata), ".",
         call. = FALSE)
  }
  matchColumns(columns, names)
}

matchColumns <- function(data, names) {
  if (is.data.frame(data)) {
    missing_columns <- setdiff(names, names(data))
    if (length(missing_columns) > 0) {
      stop("Missing predictors in newdata: ", paste(missing_columns, collapse = ", "), call. = FALSE)
    }
    return(data[names])
  }
  if (is.null(colnames(data))) {
    # Columns without names can only be taken by position, which is safe only
    # when the model's own predictors were unnamed (named X1, X2, ... at
    # growth); a model grown on named columns would silently read the wrong
    # variables from a matrix in another order.
    if (!identical(names, paste0("X", seq_along(names)))) {
      stop(sprintf(paste("newdata has no column names, but the model was grown on named predictors (%s):",
                         "give newdata these column names so that each predictor is found by name."),
                   rowList(names)), call. = FALSE)
    }
    if (ncol(data) != length(names)) {
      stop(sprintf("newdata has no column names and %d columns; the model has %d predictors.", ncol(data),
                   length(names)), call. = FALSE)
    }
    colnames(data) <- names
    return(data)
  }
  missing_columns <- setdiff(names, colnames(data))
  if (length(missing_columns) > 0) {
    stop("Missing predictors in newdata: ", paste(missing_columns, collapse = ", "), call. = FALSE)
  }
  # Columns already in the model's order are used as they are: a copy of a
  # large newdata would add to the peak memory of the prediction.
  if (identical(colnames(data), names)) {
    return(data)
  }
  data[, names, drop = FALSE]
}

# Drops the rows added for small genotype requests.
firstRows <- function(predictions, num_rows) {
  if (is.null(dim(predictions))) {
    return(predictions[seq_len(num_rows)])
  }
  if (length(dim(predictions)) == 3) {
    return(predictions[seq_len(num_rows), , , drop = FALSE])
  }
  predictions[seq_len(num_rows), , drop = FALSE]
}
