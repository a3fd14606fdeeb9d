#' Predict with a quillmoor forest
#'
#' Predicts new data with a grown forest. Predictors are matched by name;
#' factor levels are coded with the levels seen in training (a level the model
#' has not seen is an error).
#'
#' @param object A `quillmoor` model.
#' @param data New data: a data frame, a numeric matrix or a `dgCMatrix`
#'   with the model's predictors (matched by column name).
#' @param predict.all Return the prediction of every tree instead of the
#'   forest's aggregate (with `type = "response"`).
#' @param type `"response"` for predicted values, classes or class
#'   probabilities; `"terminalNodes"` for the terminal node of each sample in
#'   each tree.
#' @param snp.data Genotype matrix of the new samples, for models grown with
#'   genotypes.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param seed Seed of the random tie-breaks of classification votes; `NULL`
#'   draws one from R's random number generator.
#' @param verbose Show progress lines.
#' @param ... Not used.
#' @return An object of class `quillmoor.prediction` whose `predictions` are:
#'   numbers (regression), a factor (classification) or a matrix with one
#'   named column per class (probability); with `predict.all`, a matrix of
#'   samples by trees (an array of samples by classes by trees for
#'   probabilities); with `type = "terminalNodes"`, a matrix of node IDs.
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 20, num.threads = 2, seed = 1)
#' pred <- predict(rf, iris[c(1, 51, 101), ])
#' pred$predictions
#' predict(rf, iris[1:2, ], type = "terminalNodes")$predictions
#' @method predict quillmoor
#' @export
predict.quillmoor <- function(object, data, predict.all = FALSE, type = c("response", "terminalNodes"),
                              snp.data = NULL, num.threads = NULL, seed = NULL, verbose = FALSE, ...) {
  type <- match.arg(type)
  if (is.null(object$forest)) {
    stop("The model holds no forest to predict with.", call. = FALSE)
  }
  new_data <- predictionData(object, data, snp.data)
  settings <- c(list(
    tree_type = treeTypeCode(object$kind),
    variable_names = c(object$dependent.variable.name, object$independent.variable.names),
    num_trees = object$num.trees,
    verbose = isTRUE(verbose),
    seed = resolveSeed(seed),
    num_threads = resolveThreads(num.threads),
    write_forest = FALSE,
    prediction_mode = TRUE,
    loaded_forest = object$forest,
    probability = object$kind == "probability",
    predict_per_tree = isTRUE(predict.all) && type == "response",
    prediction_type = if (type == "terminalNodes") 2 else 1
  ), new_data$engine_data)
  result <- runEngine(settings)
  num_rows <- new_data$num_rows
  predictions <- predictionsInUserTerms(result$predictions, object, new_data$engine_rows,
                                        per_tree = isTRUE(predict.all),
                                        terminal_nodes = type == "terminalNodes")
  predictions <- keepRows(predictions, num_rows)
  structure(list(predictions = predictions, num.trees = object$num.trees,
                 num.independent.variables = object$num.independent.variables,
                 treetype = object$treetype, num.samples = num_rows, type = type),
            class = "quillmoor.prediction")
}

# The engine's matrix for new data: a placeholder response column followed by
# the predictors in the model's order.
predictionData <- function(model, data, snp.data) {
  predictor_names <- setdiff(names(model$predictor.info), model$snp.names)
  if (methods::is(data, "sparseMatrix")) {
    data <- methods::as(methods::as(data, "CsparseMatrix"), "generalMatrix")
    matrix <- matchColumns(data, predictor_names)
    if (anyNA(matrix@x)) {
      stop("Missing data in the sparse predictors.", call. = FALSE)
    }
    num_rows <- nrow(matrix)
    engine_data <- list(sparse_data = sparseWithResponse(matrix, rep(0, num_rows)), use_sparse_data = TRUE)
  } else {
    if (is.data.frame(data)) {
      matrix <- encodePredictors(data, model$predictor.info[predictor_names])
    } else if (is.matrix(data) && (is.numeric(data) || is.logical(data))) {
      matrix <- matchColumns(data, predictor_names)
      storage.mode(matrix) <- "double"
    } else {
      stop("data must be a data frame, a numeric matrix or a dgCMatrix.", call. = FALSE)
    }
    checkNoMissing(matrix)
    num_rows <- nrow(matrix)
    engine_data <- list(data_matrix = cbind(0, matrix))
  }
  if (num_rows == 0) {
    stop("The new data has no samples.", call. = FALSE)
  }
  engine_rows <- num_rows
  if (length(model$snp.names) > 0) {
    if (is.null(snp.data)) {
      stop("The model was grown with genotypes: give snp.data for the new samples.", call. = FALSE)
    }
    snp.data <- checkSnpData(snp.data, num_rows)
    missing_snps <- setdiff(model$snp.names, colnames(snp.data))
    if (length(missing_snps) > 0) {
      stop("Missing SNPs in snp.data: ", paste(missing_snps, collapse = ", "), call. = FALSE)
    }
    snp.data <- snp.data[, model$snp.names, drop = FALSE]
    if (num_rows < MIN_SNP_SAMPLES) {
      padding <- rep(1, MIN_SNP_SAMPLES - num_rows)
      engine_data$data_matrix <- rbind(engine_data$data_matrix, engine_data$data_matrix[padding, , drop = FALSE])
      snp.data <- rbind(snp.data, snp.data[padding, , drop = FALSE])
      engine_rows <- MIN_SNP_SAMPLES
    }
    engine_data$snp_data <- packSnpData(snp.data)
  }
  list(engine_data = engine_data, num_rows = num_rows, engine_rows = engine_rows)
}

matchColumns <- function(data, names) {
  if (is.null(colnames(data))) {
    if (ncol(data) != length(names)) {
      stop(sprintf("data has no column names and %d columns; the model has %d predictors.", ncol(data),
                   length(names)), call. = FALSE)
    }
    return(data)
  }
  missing_columns <- setdiff(names, colnames(data))
  if (length(missing_columns) > 0) {
    stop("Missing predictors in data: ", paste(missing_columns, collapse = ", "), call. = FALSE)
  }
  data[, names, drop = FALSE]
}

# Drops the rows added for small genotype requests.
keepRows <- function(predictions, num_rows) {
  if (is.null(dim(predictions))) {
    return(predictions[seq_len(num_rows)])
  }
  if (length(dim(predictions)) == 3) {
    return(predictions[seq_len(num_rows), , , drop = FALSE])
  }
  predictions[seq_len(num_rows), , drop = FALSE]
}
