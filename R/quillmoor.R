#' Grow a random forest of two-stage trees
#'
#' Grows a forest for regression (numeric response), classification (factor
#' response) or probability estimation (factor response with
#' `probability = TRUE`). Every tree is grown on a bootstrap sample in two
#' stages: `num.root.candidates` small random trees (depth `max.depth.root`,
#' each split on a random variable at a random split point) are grown and the
#' best of them becomes the tree root; the full tree copies the root's splits
#' and continues below them with the best split among `mtry` candidate
#' variables.
#'
#' Give either a `formula` and a data frame `data`, or predictors `x` (a data
#' frame, a numeric matrix or a sparse `dgCMatrix`) and a response `y`.
#'
#' Factor predictors are coded by their levels. Unordered factors can be split
#' by partitions of their levels (every subset of levels may go right) or by
#' their level codes like numbers; ordered factors are always split by level
#' code. With `unordered.factors = "auto"` (the default) unordered factors with
#' at most 10 levels are split by partitions and larger ones by code;
#' `"partition"` uses partitions for all (at most 20 levels, 53 with
#' `splitrule = "extratrees"`), `"order"` uses codes for all.
#'
#' @param formula A formula such as `y ~ .` or `y ~ a + b`.
#' @param data A data frame holding the variables of `formula`.
#' @param x Predictors: a data frame, a numeric matrix or a `dgCMatrix`.
#' @param y Response for `x`: numeric for regression, a factor for
#'   classification and probability estimation.
#' @param num.trees Number of trees.
#' @param mtry Number of candidate variables per split of the full trees.
#'   Default: the square root of the number of predictors, rounded down.
#' @param importance Variable importance: `"none"`, `"impurity"` (decrease of
#'   node impurity), `"impurity_corrected"` (impurity minus that of permuted
#'   shadow copies) or `"merrow"` (the Merrow importance of the best root
#'   splits).
#' @param probability Grow a probability forest (factor response only).
#' @param min.node.size Minimal node size of the full trees. Default 5 for
#'   regression and probability, 1 for classification.
#' @param min.node.size.root Minimal node size inside the random tree roots;
#'   default the same as `min.node.size`.
#' @param max.depth Depth limit of the full trees; `NULL` or 0 for none.
#' @param max.depth.root Depth of the random tree roots.
#' @param num.root.candidates Random tree roots grown and scored per tree.
#' @param prop.var.root Proportion of the predictors the random tree roots
#'   may split on. Default: the larger of 0.1 and one over the square root
#'   of the number of predictors.
#' @param prop.best.splits Proportion of a variable's splits counted as its
#'   best splits in the Merrow importance (at least 5 are used).
#' @param sample.with.replacement Draw the bootstrap samples with replacement.
#' @param sample.fraction Fraction of the samples drawn per tree; for
#'   classification also one fraction per class (in level order, or named).
#' @param case.weights Weights of the samples in the bootstrap draw.
#' @param class.weights Weights of the classes in the split criterion (in
#'   level order, or named by level).
#' @param splitrule `"standard"`, `"extratrees"` (random split points) or
#'   `"maxstat"` (maximally selected rank statistics, regression only).
#' @param extratrees.num.splits Random split points per candidate variable
#'   with `splitrule = "extratrees"`.
#' @param maxstat.alpha,maxstat.min.prop Significance level and minimal
#'   child proportion of `splitrule = "maxstat"`.
#' @param split.select.weights Probabilities (0 to 1) of the predictors to be
#'   candidates for a split: one value per predictor, or a list of such
#'   vectors, one per tree. A weight of 1 makes a variable always a candidate.
#' @param always.split.variables Names of predictors that are candidates at
#'   every split.
#' @param unordered.factors How unordered factors are split: `"auto"`,
#'   `"partition"` or `"order"` (see Details).
#' @param snp.data Optional genotype matrix (one row per sample, one column
#'   per SNP, values 0, 1, 2), used as further predictors.
#' @param order.snps Order the genotype levels of each SNP by mean response.
#' @param keep.inbag Keep each tree's in-bag counts (needed for
#'   [representativeTrees()]).
#' @param manual.inbag Fixed in-bag counts: one vector of counts per sample,
#'   or a list with one such vector per tree.
#' @param zero.weight.holdout With `case.weights`, use the samples of weight
#'   0 as every tree's out-of-bag set.
#' @param oob.error Compute the out-of-bag prediction error.
#' @param low.memory.splitting Search splits without the presorted index of
#'   values: slower, less memory.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param seed Random seed. `NULL` draws one from R's random number
#'   generator, so that [set.seed()] makes the forest reproducible.
#' @param verbose Show progress lines of long computations.
#' @return An object of class `quillmoor`: the forest, its out-of-bag
#'   predictions and error, the variable importance and the settings used.
#' @seealso [predict.quillmoor()], [importance.quillmoor()]
#' @examples
#' # Regression
#' rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 50, num.threads = 2, seed = 1)
#' rf
#' predict(rf, mtcars[1:3, ])$predictions
#'
#' # Classification with the Merrow importance
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 50, importance = "merrow",
#'                 num.threads = 2, seed = 1)
#' importance(rf)
#'
#' # Probabilities from x and y
#' rf <- quillmoor(x = iris[, 1:4], y = iris$Species, probability = TRUE,
#'                 num.trees = 50, num.threads = 2, seed = 1)
#' head(predict(rf, iris[, 1:4])$predictions)
#' @export
quillmoor <- function(formula = NULL, data = NULL, x = NULL, y = NULL,
                      num.trees = 500, mtry = NULL,
                      importance = c("none", "impurity", "impurity_corrected", "merrow"),
                      probability = FALSE,
                      min.node.size = NULL, min.node.size.root = NULL,
                      max.depth = NULL, max.depth.root = 3, num.root.candidates = 200,
                      prop.var.root = NULL, prop.best.splits = 0.01,
                      sample.with.replacement = TRUE,
                      sample.fraction = if (sample.with.replacement) 1 else 0.632,
                      case.weights = NULL, class.weights = NULL,
                      splitrule = c("standard", "extratrees", "maxstat"),
                      extratrees.num.splits = 1, maxstat.alpha = 0.5, maxstat.min.prop = 0.1,
                      split.select.weights = NULL, always.split.variables = NULL,
                      unordered.factors = c("auto", "partition", "order"),
                      snp.data = NULL, order.snps = FALSE,
                      keep.inbag = FALSE, manual.inbag = NULL, zero.weight.holdout = FALSE,
                      oob.error = TRUE, low.memory.splitting = FALSE,
                      num.threads = NULL, seed = NULL, verbose = interactive()) {
  importance <- match.arg(importance)
  splitrule <- match.arg(splitrule)
  unordered.factors <- match.arg(unordered.factors)

  input <- trainingInput(formula, data, x, y)
  response <- describeResponse(input$y, probability)
  if (splitrule == "maxstat" && response$kind != "regression") {
    stop("splitrule = \"maxstat\" is for regression forests only.", call. = FALSE)
  }
  predictors <- prepareTrainingPredictors(input$x, response, unordered.factors, splitrule, snp.data)
  num_samples <- length(response$values)
  num_predictors <- length(predictors$names)

  checkCount(num.trees, "num.trees", min = 1)
  mtry <- checkMtry(mtry, num_predictors)
  min.node.size <- optionalCount(min.node.size, "min.node.size")
  min.node.size.root <- if (is.null(min.node.size.root)) {
    if (min.node.size > 0) min.node.size else if (response$kind == "classification") 1 else 5
  } else {
    checkCount(min.node.size.root, "min.node.size.root", min = 0)
  }
  max.depth <- optionalCount(max.depth, "max.depth")
  checkCount(max.depth.root, "max.depth.root", min = 0)
  checkCount(num.root.candidates, "num.root.candidates", min = 1)
  prop.var.root <- if (is.null(prop.var.root)) 0 else checkProportion(prop.var.root, "prop.var.root")
  checkProportion(prop.best.splits, "prop.best.splits")
  checkCount(extratrees.num.splits, "extratrees.num.splits", min = 1)

  settings <- list(
    tree_type = treeTypeCode(response$kind),
    dependent_variable_name = predictors$dependent_name,
    variable_names = predictors$variable_names,
    mtry = mtry,
    num_trees = num.trees,
    verbose = isTRUE(verbose),
    seed = resolveSeed(seed),
    num_threads = resolveThreads(num.threads),
    write_forest = TRUE,
    importance_mode = importanceCode(importance),
    min_node_size = min.node.size,
    min_node_size_root = min.node.size.root,
    prediction_mode = FALSE,
    sample_with_replacement = isTRUE(sample.with.replacement),
    probability = response$kind == "probability",
    low_memory_splitting = isTRUE(low.memory.splitting),
    split_rule = splitRuleCode(splitrule),
    predict_per_tree = FALSE,
    keep_inbag_counts = isTRUE(keep.inbag),
    maxstat_alpha = maxstat.alpha,
    maxstat_min_prop = maxstat.min.prop,
    zero_weight_holdout = isTRUE(zero.weight.holdout),
    extratrees_num_splits = extratrees.num.splits,
    order_snp_levels = isTRUE(order.snps) && !is.null(snp.data),
    compute_oob_error = isTRUE(oob.error),
    max_depth = max.depth,
    max_depth_root = max.depth.root,
    num_root_candidates = num.root.candidates,
    prop_var_root = prop.var.root,
    prop_best_splits = prop.best.splits
  )
  settings <- c(settings, predictors$engine_data)
  settings <- c(settings, samplingSettings(sample.fraction, case.weights, manual.inbag, response, num.trees))
  settings <- c(settings, splitSelectionSettings(split.select.weights, always.split.variables,
                                                 predictors, num.trees))
  if (!is.null(class.weights)) {
    if (response$kind == "regression") {
      stop("class.weights are for classification and probability forests.", call. = FALSE)
    }
    settings$class_weights <- checkWeights(perClassSetting(class.weights, response, "class.weights"),
                                           "class.weights")
  }
  partitioned <- partitionedPredictors(predictors$info)
  if (length(partitioned) > 0) {
    settings$unordered_variable_names <- partitioned
    settings$use_unordered_variable_names <- TRUE
  }

  result <- runEngine(settings)
  buildModel(result, settings, response, predictors, importance, match.call(), splitrule, input$response_name)
}

# The predictors and the response, from a formula and data frame or from x
# and y.
trainingInput <- function(formula, data, x, y) {
  if (!is.null(formula)) {
    if (!inherits(formula, "formula")) {
      stop("formula must be a formula such as y ~ .", call. = FALSE)
    }
    if (is.null(data)) {
      stop("A formula needs a data frame in 'data'.", call. = FALSE)
    }
    return(formulaInput(formula, as.data.frame(data)))
  }
  if (is.null(x) || is.null(y)) {
    stop("Give either a formula and data, or predictors x and a response y.", call. = FALSE)
  }
  if (is.data.frame(x) || is.matrix(x) || methods::is(x, "dgCMatrix")) {
    if (NROW(x) != length(y)) {
      stop(sprintf("x has %d rows but y has %d values.", NROW(x), length(y)), call. = FALSE)
    }
    return(list(x = x, y = y, response_name = NULL))
  }
  if (methods::is(x, "sparseMatrix")) {
    return(trainingInput(NULL, NULL, methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"), y))
  }
  stop("x must be a data frame, a numeric matrix or a dgCMatrix.", call. = FALSE)
}

formulaInput <- function(formula, data) {
  if (length(formula) != 3) {
    stop("The formula needs a response on its left side, such as y ~ .", call. = FALSE)
  }
  response_name <- all.vars(formula[[2]])
  if (length(response_name) != 1 || !(deparse(formula[[2]]) %in% names(data))) {
    stop("The response of the formula must be a column of data.", call. = FALSE)
  }
  response_name <- deparse(formula[[2]])
  terms <- stats::terms(formula, data = data)
  labels <- attr(terms, "term.labels")
  if (response_name %in% labels) {
    stop(sprintf("The dependent variable '%s' is also among the predictors.", response_name), call. = FALSE)
  }
  unknown <- setdiff(labels, names(data))
  if (length(unknown) > 0) {
    stop("Unknown variables in the formula: ", paste(unknown, collapse = ", "),
         ". Only plain column names are supported.", call. = FALSE)
  }
  list(x = data[, labels, drop = FALSE], y = data[[response_name]], response_name = response_name)
}

checkMtry <- function(mtry, num_predictors) {
  if (is.null(mtry)) {
    return(0)
  }
  if (!is.numeric(mtry) || length(mtry) != 1 || is.na(mtry) || mtry < 1 || mtry > num_predictors ||
      mtry != round(mtry)) {
    stop(sprintf("mtry must be a whole number from 1 to the number of predictors (%d).", num_predictors),
         call. = FALSE)
  }
  mtry
}

checkCount <- function(value, name, min = 0) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value < min || value != round(value) ||
      value > .Machine$integer.max) {
    stop(sprintf("%s must be a whole number of at least %d.", name, min), call. = FALSE)
  }
  value
}

optionalCount <- function(value, name) {
  if (is.null(value)) 0 else checkCount(value, name, min = 0)
}

checkProportion <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value <= 0 || value > 1) {
    stop(sprintf("%s must be a number in (0, 1].", name), call. = FALSE)
  }
  value
}

checkWeights <- function(weights, name) {
  if (!is.numeric(weights) || anyNA(weights) || any(!is.finite(weights)) || any(weights < 0)) {
    stop(sprintf("%s must be finite numbers of at least 0.", name), call. = FALSE)
  }
  as.double(weights)
}

resolveSeed <- function(seed) {
  if (is.null(seed)) {
    return(sample.int(.Machine$integer.max, 1))
  }
  checkCount(seed, "seed", min = 0)
}

resolveThreads <- function(num.threads) {
  if (is.null(num.threads)) 0 else checkCount(num.threads, "num.threads", min = 1)
}

importanceCode <- function(importance) {
  switch(importance, none = 0, impurity = 1, merrow = 2, impurity_corrected = 5)
}

splitRuleCode <- function(splitrule) {
  switch(splitrule, standard = 1, maxstat = 4, extratrees = 5)
}
