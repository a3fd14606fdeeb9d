# The engine's view of the training data: one numeric matrix (or sparse
# matrix) whose first column is the response, followed by the predictors;
# genotypes come separately, packed.

prepareTrainingPredictors <- function(x, response, unordered.factors, splitrule, snp.data) {
  num_samples <- length(response$values)
  if (num_samples == 0) {
    stop("The data set is empty: there are no samples.", call. = FALSE)
  }
  sparse <- isSparse(x)
  names <- checkColumnNames(colnames(x), "Predictors")
  if (!is.null(snp.data)) {
    if (sparse) {
      stop("snp.data cannot be combined with sparse predictors.", call. = FALSE)
    }
    if (num_samples < MIN_SNP_SAMPLES) {
      stop(sprintf("snp.data needs at least %d samples.", MIN_SNP_SAMPLES), call. = FALSE)
    }
    snp.data <- checkSnpData(snp.data, num_samples)
  }
  snp_names <- colnames(snp.data)
  all_names <- c(names, snp_names)
  if (length(all_names) == 0) {
    stop("There are no predictors.", call. = FALSE)
  }
  if (anyDuplicated(all_names)) {
    stop("SNP names must differ from the other predictor names.", call. = FALSE)
  }
  dependent_name <- uniqueName("y", all_names)

  if (sparse) {
    info <- rep(list(list(type = "numeric", partition = FALSE)), ncol(x))
    names(info) <- names
    engine_data <- list(sparse_data = sparseWithResponse(x, response$values), use_sparse_data = TRUE)
  } else {
    if (is.data.frame(x)) {
      info <- describePredictors(x, unordered.factors, splitrule)
      data_matrix <- encodePredictors(x, info, first = response$values)
    } else {
      info <- rep(list(list(type = "numeric", partition = FALSE)), ncol(x))
      names(info) <- names
      matrix <- x
      storage.mode(matrix) <- "double"
      data_matrix <- cbind(response$values, matrix)
    }
    colnames(data_matrix) <- c(dependent_name, names)
    engine_data <- list(data_matrix = data_matrix)
  }
  if (!is.null(snp.data)) {
    engine_data$snp_data <- packSnpData(snp.data)
  }
  list(info = info, names = all_names, snp_names = snp_names, sparse = sparse,
       dependent_name = dependent_name, variable_names = c(dependent_name, all_names),
       engine_data = engine_data)
}

# `name`, or `name` with leading dots until it differs from `taken`.
uniqueName <- function(name, taken) {
  while (name %in% taken) {
    name <- paste0(".", name)
  }
  name
}

sparseWithResponse <- function(x, values) {
  response <- Matrix::sparseMatrix(i = seq_along(values), j = rep(1L, length(values)), x = values,
                                   dims = c(length(values), 1L))
  combined <- cbind(response, x)
  methods::as(methods::as(combined, "CsparseMatrix"), "generalMatrix")
}

# A per-row setting (case weights, in-bag counts) given for every row of the
# data, without the entries of the rows that na.omit or na.exclude left out
# (`complete` as trainingWithoutMissing() returns it), as model.frame()
# drops weights with their rows. Given for the rows kept, or of another
# length, it is left for the checks to judge.
withoutOmittedRows <- function(values, complete) {
  omitted <- complete$omitted
  if (is.null(values) || length(omitted) == 0 || length(values) != length(complete$y) + length(omitted)) {
    return(values)
  }
  values[-as.vector(omitted)]
}

# Sample fractions, case weights and fixed in-bag counts.
samplingSettings <- function(sample.fraction, case.weights, manual.inbag, response, num.trees) {
  num_samples <- length(response$values)
  settings <- list()
  if (!is.numeric(sample.fraction) || length(sample.fraction) == 0 || anyNA(sample.fraction) ||
      any(sample.fraction <= 0) || any(sample.fraction > 1)) {
    refuse("sample.fraction", "a number in (0, 1] (or one per class)", sample.fraction)
  }
  if (length(sample.fraction) > 1) {
    if (response$kind == "regression") {
      stop("A sample.fraction per class needs a classification or probability forest.", call. = FALSE)
    }
    sample.fraction <- perClassSetting(sample.fraction, response, "sample.fraction")
  }
  too_small <- sample.fraction[num_samples * sample.fraction < 1]
  if (length(too_small) > 0) {
    stop(sprintf("sample.fraction = %s draws no sample out of %d samples; it must be at least 1/%d = %s.",
                 format(too_small[1], digits = 6), num_samples, num_samples, format(1 / num_samples, digits = 6)),
         call. = FALSE)
  }
  settings$sample_fraction <- as.double(sample.fraction)
  if (!is.null(case.weights)) {
    if (length(case.weights) != num_samples) {
      stop(sprintf("case.weights must have one weight per sample (%d), not %d.", num_samples,
                   length(case.weights)), call. = FALSE)
    }
    settings$case_weights <- checkWeights(case.weights, "case.weights")
    if (!any(settings$case_weights > 0)) {
      stop("case.weights must have at least one positive weight.", call. = FALSE)
    }
    settings$use_case_weights <- TRUE
  }
  if (!is.null(manual.inbag)) {
    if (!is.list(manual.inbag)) {
      manual.inbag <- list(manual.inbag)
    }
    if (length(manual.inbag) != 1 && length(manual.inbag) != num.trees) {
      stop("manual.inbag must be one vector of counts or a list of one per tree.", call. = FALSE)
    }
    for (counts in manual.inbag) {
      if (!is.numeric(counts) || length(counts) != num_samples || anyNA(counts) || any(counts < 0) ||
          any(!is.finite(counts)) || any(counts != round(counts))) {
        stop(sprintf("manual.inbag needs whole counts of at least 0, one per sample (%d).", num_samples),
             call. = FALSE)
      }
      if (sum(counts) == 0) {
        stop("manual.inbag must put at least one sample into each tree.", call. = FALSE)
      }
    }
    settings$manual_inbag <- lapply(manual.inbag, as.double)
    settings$use_manual_inbag <- TRUE
  }
  settings
}

# Split select weights and always-split variables.
splitSelectionSettings <- function(split.select.weights, always.split.variables, predictors, num.trees) {
  settings <- list()
  num_predictors <- length(predictors$names)
  if (!is.null(split.select.weights)) {
    weights <- if (is.list(split.select.weights)) split.select.weights else list(split.select.weights)
    if (length(weights) != 1 && length(weights) != num.trees) {
      stop("split.select.weights must be one vector or a list of one vector per tree.", call. = FALSE)
    }
    for (w in weights) {
      if (!is.numeric(w) || length(w) != num_predictors || anyNA(w) || any(w < 0) || any(w > 1)) {
        stop(sprintf("split.select.weights need one value in [0, 1] per predictor (%d).", num_predictors),
             call. = FALSE)
      }
    }
    settings$split_select_weights <- lapply(weights, as.double)
    settings$use_split_select_weights <- TRUE
  }
  if (!is.null(always.split.variables)) {
    if (!is.character(always.split.variables) || anyNA(always.split.variables)) {
      refuse("always.split.variables", "predictor names", always.split.variables)
    }
    if (anyDuplicated(always.split.variables)) {
      stop("always.split.variables names a predictor more than once: ",
           paste(unique(always.split.variables[duplicated(always.split.variables)]), collapse = ", "), ".",
           call. = FALSE)
    }
    unknown <- setdiff(always.split.variables, predictors$names)
    if (length(unknown) > 0) {
      stop("Unknown always.split.variables: ", paste(unknown, collapse = ", "), call. = FALSE)
    }
    settings$always_split_variable_names <- as.character(always.split.variables)
    settings$use_always_split_variable_names <- TRUE
  }
  settings
}
