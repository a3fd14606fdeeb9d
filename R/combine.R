#' Combine forests grown separately
#'
#' Merges forests grown in separate calls or R sessions (for instance with
#' different seeds, on different machines) into one forest that predicts
#' with all their trees, in the order given. The forests must have been
#' grown from the same training data in the same way: the same kind of
#' forest, predictors (names, kinds, factor levels, the split of unordered
#' factors), response levels, formula, rule for missing values, genotypes
#' and class weights. A forest that was changed after it was grown is
#' refused as well; each refusal says what differs and in which forests.
#'
#' Settings that only shaped the growth of each tree (`mtry`, node sizes,
#' root candidates and depth, split rule, seed) may differ; the combined
#' forest lists their distinct values. `prop.best.splits`, which
#' [representativeTrees()] reads, is that of the first forest.
#'
#' The out-of-bag predictions and error are recomputed for all trees when
#' every forest kept its in-bag counts (`keep.inbag = TRUE`, without
#' `zero.weight.holdout`) and the training data is given; otherwise they are
#' unknown (`NA`, and [print()] says why), as it is when the forests were
#' grown on different rows. `data` must be the training data: a response
#' or predictor values other than those the forests were grown on are
#' refused. Forests holding the same trees (a forest given twice, or grown
#' twice with one seed and the same settings) are refused, since each tree
#' would count twice. The importance of the impurity
#' modes is the average over all trees when every forest computed it in the
#' same mode; the Merrow importance chooses best splits across a whole
#' forest and cannot be combined (it is dropped with a warning).
#'
#' For a forest grown on several machines from one seed, identical to the
#' forest of one session, see `distribute` of [quillmoor()] instead.
#'
#' @param ... Forests grown by [quillmoor()], or one list of them.
#' @param data,y,snp.data The training data (as for
#'   [representativeTrees()]), to recompute the out-of-bag error.
#' @param num.threads Number of threads for the out-of-bag error; `NULL`
#'   uses all cores.
#' @return A `quillmoor` forest with the trees of all forests.
#' @seealso [quillmoor()], [distributed]
#' @examples
#' set.seed(1)
#' data <- data.frame(a = runif(200), b = runif(200))
#' data$y <- 2 * data$a + rnorm(200, sd = 0.2)
#' rf1 <- quillmoor(y ~ ., data, num.trees = 20, keep.inbag = TRUE, num.threads = 2, seed = 1)
#' rf2 <- quillmoor(y ~ ., data, num.trees = 30, keep.inbag = TRUE, num.threads = 2, seed = 2)
#' rf <- combineForests(rf1, rf2, data = data, num.threads = 2)
#' rf$num.trees
#' rf$prediction.error
#' @export
combineForests <- function(..., data = NULL, y = NULL, snp.data = NULL, num.threads = NULL) {
  models <- list(...)
  if (length(models) == 1 && is.list(models[[1]]) && !inherits(models[[1]], "quillmoor")) {
    models <- models[[1]]
  }
  if (length(models) < 1) {
    stop("Give the forests to combine.", call. = FALSE)
  }
  num_threads <- checkThreads(num.threads)
  for (k in seq_along(models)) {
    checkCombinable(models[[k]], k)
  }
  for (k in seq_along(models)[-1]) {
    checkSameTraining(models[[1]], models[[k]], k)
  }
  checkDistinctForests(models)

  combined <- models[[1]]
  combined$forest <- combinedForest(models)
  combined$num.trees <- sum(vapply(models, function(model) model$num.trees, numeric(1)))
  for (setting in GROWTH_SETTINGS) {
    combined[[setting]] <- unique(unlist(lapply(models, `[[`, setting)))
  }
  combined$combined.forests <- length(models)
  combined$distribution <- NULL
  combined$call <- match.call()
  combined <- combinedImportance(combined, models)
  combined$inbag.kept <- all(vapply(models, function(model) isTRUE(model$inbag.kept), logical(1)))
  combined$inbag.counts <- if (combined$inbag.kept) combined$forest$inbag.counts else NULL
  combined$predictions <- NULL
  combined <- withOutOfBagVotes(combined, NULL)
  combined$prediction.error <- NA_real_
  combined$oob.error.requested <- TRUE
  combined$oob.unknown.reason <- oobUnknownReason(models, combined, data)
  if (is.null(combined$oob.unknown.reason)) {
    combined <- combinedOutOfBag(combined, data, y, snp.data, num_threads)
  }
  combined
}

# Settings that only shaped the growth of each tree; a combined forest keeps
# their distinct values.
GROWTH_SETTINGS <- c("mtry", "min.node.size", "num.root.candidates", "max.depth.root", "splitrule", "seed")

checkCombinable <- function(model, k) {
  if (!inherits(model, "quillmoor")) {
    stop(sprintf("Forest %d is not a forest grown by quillmoor() but %s.", k, shownValue(model)), call. = FALSE)
  }
  if (inherits(model, "quillmoor.representative")) {
    stop(sprintf("Forest %d holds representative tree roots, which are not combined with forests.", k),
         call. = FALSE)
  }
  refuseKeptForest(model, "Combining forests", sprintf("forest %d", k))
  if (is.null(model$forest)) {
    stop(sprintf("Forest %d holds no trees.", k), call. = FALSE)
  }
  checkForest(model, sprintf("Forest %d", k))
}

# Refuses a forest `k` that was not grown from the training data and in the
# way of the first, saying what differs.
checkSameTraining <- function(first, other, k) {
  differ <- function(what) {
    stop(sprintf("Forests 1 and %d %s, so they cannot be combined.", k, what), call. = FALSE)
  }
  if (!identical(first$kind, other$kind)) {
    differ(sprintf("are of different kinds (%s and %s)", first$kind, other$kind))
  }
  if (!identical(first$independent.variable.names, other$independent.variable.names)) {
    differ(sprintf("have different predictors (%s)", describeDifference(first$independent.variable.names,
                                                                       other$independent.variable.names)))
  }
  if (!identical(first$response.levels, other$response.levels)) {
    differ(sprintf("have different response levels (%s)", describeDifference(first$response.levels,
                                                                             other$response.levels)))
  }
  for (name in names(first$predictor.info)) {
    if (!identical(first$predictor.info[[name]], other$predictor.info[[name]])) {
      differ(sprintf("code the predictor %s differently (its kind, its levels or how its levels are split)", name))
    }
  }
  if (!identical(first$forest$is.ordered, other$forest$is.ordered)) {
    differ("split unordered factors differently (unordered.factors)")
  }
  if (!identical(formulaText(first$terms), formulaText(other$terms))) {
    differ("were grown from different formulas")
  }
  if (!identical(first$na.rule, other$na.rule) || !identical(first$imputation, other$imputation) ||
      !identical(first$na.action, other$na.action)) {
    differ("treat missing values differently (na.action, or the values imputed)")
  }
  if (!identical(first$snp.names, other$snp.names) || !identical(first$forest$snp.order, other$forest$snp.order)) {
    differ("have different genotypes or genotype level orders (snp.data, order.snps)")
  }
  if (!identical(first$num.samples, other$num.samples)) {
    differ(sprintf("were grown on different numbers of samples (%d and %d)", as.integer(first$num.samples),
                   as.integer(other$num.samples)))
  }
  if (first$kind != "regression" && !sameClassWeights(first$forest, other$forest)) {
    differ("were grown with different class.weights")
  }
}

# A forest given twice (or grown twice from one seed in the same way) would
# count every tree twice: its trees' votes and out-of-bag error would be
# those of a forest of half as many trees, weighted twice.
checkDistinctForests <- function(models) {
  for (k in seq_along(models)[-1]) {
    for (j in seq_len(k - 1)) {
      if (identical(models[[j]]$forest$split.values, models[[k]]$forest$split.values) &&
          identical(models[[j]]$forest$split.varIDs, models[[k]]$forest$split.varIDs)) {
        stop(sprintf(paste0("Forests %d and %d hold the same trees (a forest given twice, or grown twice with ",
                            "the same seed and settings), so they cannot be combined."), j, k), call. = FALSE)
      }
    }
  }
}

# A summary of the predictor values a forest was grown on, to tell the
# training data from other data of the same shape: per predictor column of
# the engine's data (after the rule for missing values), the sum of its
# values, their sum weighted by row position, and the number missing. A
# changed column, value or row order changes it.
predictorFingerprint <- function(engine_data) {
  sparse <- isTRUE(engine_data$use_sparse_data)
  data <- if (sparse) engine_data$sparse_data else engine_data$data_matrix
  if (is.null(data) || ncol(data) < 2) {
    return(NULL)
  }
  n <- nrow(data)
  position <- seq_len(n) / n
  columns <- seq_len(ncol(data))[-1]
  sums <- if (sparse) {
    # From the stored entries of each column, in row order as a dense column
    # has them: its zeros add nothing to the sums, so these are the dense
    # column's sums, without a dense copy of every column (billions of cells
    # in a very sparse matrix).
    vapply(columns, function(j) {
      entries <- seq.int(data@p[j] + 1L, length.out = data@p[j + 1L] - data@p[j])
      values <- data@x[entries]
      c(sum(values, na.rm = TRUE), sum(values * position[data@i[entries] + 1L], na.rm = TRUE), sum(is.na(values)))
    }, numeric(3))
  } else {
    vapply(columns, function(j) {
      values <- data[, j]
      c(sum(values, na.rm = TRUE), sum(values * position, na.rm = TRUE), sum(is.na(values)))
    }, numeric(3))
  }
  fingerprint <- matrix(sums, nrow = 3, dimnames = list(c("sum", "weighted", "missing"), colnames(data)[columns]))
  if (!is.null(engine_data$snp_data)) {
    attr(fingerprint, "snp") <- sum(as.numeric(engine_data$snp_data) * seq_along(engine_data$snp_data))
  }
  fingerprint
}

# Fingerprints agree up to the rounding of sums on other machines; a model
# without one (grown by an older version) is not compared.
sameFingerprint <- function(first, other) {
  is.null(first) || is.null(other) ||
    (identical(dim(first), dim(other)) &&
       isTRUE(all.equal(as.vector(first), as.vector(other), tolerance = 1e-10)) &&
       isTRUE(all.equal(attr(first, "snp"), attr(other, "snp"), tolerance = 1e-10)))
}

describeFingerprintDifference <- function(first, other) {
  if (identical(dim(first), dim(other))) {
    differ <- which(vapply(seq_len(ncol(first)), function(j) {
      !isTRUE(all.equal(first[, j], other[, j], tolerance = 1e-10))
    }, logical(1)))
    if (length(differ) > 0) {
      return(sprintf("the predictor %s", paste(colnames(first)[differ], collapse = ", ")))
    }
  }
  "the predictors"
}

# The weights of the classes both forests know are equal.
sameClassWeights <- function(first, other) {
  common <- intersect(first$class.values, other$class.values)
  identical(first$class.weights[match(common, first$class.values)],
            other$class.weights[match(common, other$class.values)])
}

describeDifference <- function(first, other) {
  only_first <- setdiff(first, other)
  only_other <- setdiff(other, first)
  if (length(only_first) + length(only_other) == 0) {
    return("in another order")
  }
  paste(c(if (length(only_first) > 0) paste("only in 1:", paste(only_first, collapse = ", ")),
          if (length(only_other) > 0) paste("only in the other:", paste(only_other, collapse = ", "))),
        collapse = "; ")
}

formulaText <- function(terms) {
  if (is.null(terms)) NULL else paste(deparse(stats::formula(terms), width.cutoff = 500), collapse = " ")
}

# The saved forests joined tree by tree. The classes of the combined forest
# are those of the first, in its order, followed by any that only later
# forests know; a probability forest's frequencies follow its classes.
combinedForest <- function(models) {
  forests <- lapply(models, `[[`, "forest")
  if (models[[1]]$kind != "regression") {
    all_values <- unlist(lapply(forests, `[[`, "class.values"))
    all_weights <- unlist(lapply(forests, `[[`, "class.weights"))
    class_values <- unique(all_values)
    forests <- lapply(forests, withClassValues, class_values, all_weights[match(class_values, all_values)])
  }
  mergeForests(forests)
}

withClassValues <- function(forest, class_values, class_weights) {
  if (identical(forest$class.values, class_values)) {
    return(forest)
  }
  if (!is.null(forest$terminal.class.counts)) {
    position <- match(forest$class.values, class_values)
    forest$terminal.class.counts <- lapply(forest$terminal.class.counts, function(nodes) {
      lapply(nodes, function(frequencies) {
        if (length(frequencies) == 0) {
          return(frequencies)
        }
        remapped <- numeric(length(class_values))
        remapped[position] <- frequencies
        remapped
      })
    })
  }
  forest$class.values <- class_values
  forest$class.weights <- class_weights
  forest
}

# The impurity importance of all trees: the average of the forests'
# importance weighted by their numbers of trees, when all computed it in
# one impurity mode. Otherwise none.
combinedImportance <- function(combined, models) {
  modes <- vapply(models, function(model) model$importance.mode, character(1))
  combined$variable.importance <- NULL
  if (all(modes == modes[1]) && modes[1] %in% c("impurity", "impurity_corrected")) {
    trees <- vapply(models, function(model) model$num.trees, numeric(1))
    sums <- Reduce(`+`, Map(function(model, n) model$variable.importance * n, models, trees))
    combined$variable.importance <- sums / sum(trees)
    return(combined)
  }
  if (any(modes == "merrow")) {
    warning("The Merrow importance chooses the best splits of a whole forest; that of the combined forest is not ",
            "known, so it has none.", call. = FALSE)
  }
  combined$importance.mode <- "none"
  combined
}

# Why the out-of-bag error of the combined forest cannot be computed, or
# NULL when it can.
oobUnknownReason <- function(models, combined, data) {
  if (!combined$inbag.kept) {
    return("not every forest kept its in-bag counts (keep.inbag = TRUE)")
  }
  if (any(vapply(models, function(model) isTRUE(model$zero.weight.holdout), logical(1)))) {
    return("a forest was grown with zero.weight.holdout, whose out-of-bag samples its in-bag counts do not tell")
  }
  class_values <- lapply(models, function(model) model$forest$class.values)
  if (!all(vapply(class_values, identical, logical(1), class_values[[1]]))) {
    return("the forests met the classes in different orders, so they were not grown on the same rows")
  }
  # Each forest's in-bag counts number the rows it was grown on; they must be
  # the same rows in the same order.
  responses <- lapply(models, `[[`, "y")
  if (!all(vapply(responses, identical, logical(1), responses[[1]]))) {
    return("the forests were grown on different responses (other rows, or the rows in another order)")
  }
  fingerprints <- lapply(models, `[[`, "predictors.fingerprint")
  if (!all(vapply(fingerprints, sameFingerprint, logical(1), fingerprints[[1]]))) {
    return(sprintf("the forests were grown on different values of %s (other rows, or the rows in another order)",
                   describeFingerprintDifference(fingerprints[[1]], Find(function(other) {
                     !sameFingerprint(fingerprints[[1]], other)
                   }, fingerprints))))
  }
  if (is.null(data)) {
    return("forests combined without their training data (give data to combineForests())")
  }
  NULL
}

# The out-of-bag predictions and error of all trees, each tree's out-of-bag
# samples read from its in-bag counts.
combinedOutOfBag <- function(combined, data, y, snp.data, num_threads) {
  engine_data <- trainingRows(combined, data, y, snp.data)$engine_data
  # The response of data is checked by trainingRows; its predictors here,
  # since other predictor values give another out-of-bag error silently.
  given <- predictorFingerprint(engine_data)
  if (!sameFingerprint(combined$predictors.fingerprint, given)) {
    stop(sprintf("data must be the training data, but %s differ from those the forests were grown on.",
                 sub("^the predictor ", "the values of the predictor ", describeFingerprintDifference(
                   combined$predictors.fingerprint, given))), call. = FALSE)
  }
  settings <- c(list(
    tree_type = treeTypeCode(combined$kind),
    variable_names = c(combined$dependent.variable.name, combined$independent.variable.names),
    num_trees = combined$num.trees,
    seed = if (is.numeric(combined$seed)) combined$seed[1] else 1,
    num_threads = num_threads,
    probability = combined$kind == "probability",
    keep_inbag_counts = TRUE,
    compute_oob_error = TRUE,
    loaded_forest = combined$forest
  ), engine_data)
  result <- runEngine(settings, routine = function(s) engineStepsCall(s, list(), list()))
  combined$predictions <- predictionsInUserTerms(result$predictions, combined, combined$num.samples,
                                                 per_tree = FALSE)
  combined <- withOutOfBagVotes(combined, result$oob.votes)
  combined$prediction.error <- result$prediction.error
  combined$oob.unknown.reason <- NULL
  combined
}
