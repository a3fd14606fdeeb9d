#' A quillmoor forest as a caret model
#'
#' Returns the description of a quillmoor forest that the caret package
#' takes as a custom model: `caret::train(x, y, method = caretMethod())`
#' grows forests for regression (numeric `y`) and classification (factor
#' `y`), tunes them by caret's resampling and predicts classes, class
#' probabilities (the share of the trees voting for each class, with
#' `classProbs = TRUE` in [caret::trainControl()]) and values.
#' `caret::varImp()` gives the forest's variable importance.
#'
#' The tuning parameters are `mtry`, `min.node.size` and
#' `num.root.candidates`. caret's default grid varies `mtry` over
#' `tuneLength` values from 2 to the number of predictors and keeps
#' quillmoor's defaults for the other two (5 for regression and 1 for
#' classification, 200); give `tuneGrid` (a data frame with all three
#' columns) to tune them too. With `search = "random"` all three are drawn
#' at random.
#'
#' Further arguments of `train()` are passed to [quillmoor()], such as
#' `num.trees`, `num.threads` or `max.depth.root`. The forests are grown
#' with `importance = "impurity"` unless `importance` is given, so that
#' `varImp()` has values; `seed` is drawn from R's random number generator
#' unless given, so that `set.seed()` before `train()` makes the result
#' reproducible.
#'
#' @return A list in the form caret's custom models take (`label`,
#'   `library`, `type`, `parameters`, `grid`, `fit`, `predict`, `prob`,
#'   `varImp`, `predictors`, `levels`, `sort`).
#' @seealso [tuneMtry()] for choosing `mtry` by the out-of-bag error alone.
#' @examples
#' if (requireNamespace("caret", quietly = TRUE)) {
#'   set.seed(1)
#'   fit <- caret::train(x = iris[, 1:4], y = iris$Species, method = caretMethod(),
#'                       trControl = caret::trainControl(method = "cv", number = 3, classProbs = TRUE),
#'                       tuneGrid = expand.grid(mtry = 1:2, min.node.size = 1, num.root.candidates = 50),
#'                       num.trees = 50, num.threads = 2)
#'   fit$bestTune
#'   head(predict(fit, iris[, 1:4], type = "prob"))
#'   caret::varImp(fit)
#' }
#' @export
caretMethod <- function() {
  list(
    label = "Random Forest of Two-Stage Trees (quillmoor)",
    library = "quillmoor",
    type = c("Regression", "Classification"),
    parameters = data.frame(parameter = c("mtry", "min.node.size", "num.root.candidates"),
                            class = rep("numeric", 3),
                            label = c("#Randomly Selected Predictors", "Minimal Node Size",
                                      "#Random Root Candidates")),
    grid = caretGrid,
    fit = caretFit,
    predict = function(modelFit, newdata, submodels = NULL) {
      predicted <- stats::predict(modelFit, caretNewdata(newdata), num.threads = modelFit$caret.threads)
      if (modelFit$kind == "regression") predicted else as.character(predicted)
    },
    prob = function(modelFit, newdata, submodels = NULL) {
      as.data.frame(stats::predict(modelFit, caretNewdata(newdata), type = "prob",
                                   num.threads = modelFit$caret.threads))
    },
    varImp = function(object, ...) {
      values <- importance.quillmoor(object)
      data.frame(Overall = unname(values), row.names = names(values))
    },
    predictors = function(x, ...) x$independent.variable.names,
    levels = function(x) x$response.levels,
    tags = c("Random Forest", "Ensemble Model", "Bagging", "Implicit Feature Selection"),
    sort = function(x) x[order(x$mtry, -x$min.node.size, x$num.root.candidates), ]
  )
}

caretGrid <- function(x, y, len = NULL, search = "grid") {
  num_predictors <- ncol(x)
  classes <- is.factor(y) || is.character(y)
  default_node_size <- if (classes) 1 else 5
  if (search == "grid") {
    mtry <- if (num_predictors <= 1) 1 else unique(floor(seq(2, num_predictors, length.out = len)))
    return(expand.grid(mtry = mtry, min.node.size = default_node_size, num.root.candidates = 200))
  }
  unique(data.frame(mtry = sample.int(num_predictors, len, replace = TRUE),
                    min.node.size = sample.int(max(1, min(20, floor(nrow(x) / 10))), len, replace = TRUE),
                    num.root.candidates = sample(c(10, 50, 100, 200, 500), len, replace = TRUE)))
}

caretFit <- function(x, y, wts, param, lev = NULL, last = FALSE, classProbs = FALSE, ...) {
  arguments <- list(...)
  arguments$x <- x
  arguments$y <- y
  arguments$mtry <- min(param$mtry, ncol(x))
  arguments$min.node.size <- param$min.node.size
  arguments$num.root.candidates <- param$num.root.candidates
  if (!is.null(wts)) {
    arguments$case.weights <- wts
  }
  if (is.null(arguments$importance)) {
    arguments$importance <- "impurity"
  }
  if (is.null(arguments$verbose)) {
    arguments$verbose <- FALSE
  }
  model <- do.call(quillmoor, arguments)
  # caret predicts with the model alone: the threads asked for at growth
  # serve its predictions too.
  model$caret.threads <- arguments$num.threads
  model
}

# caret hands new data as a data frame or as a matrix.
caretNewdata <- function(newdata) {
  if (is.matrix(newdata) && !is.numeric(newdata) && !is.logical(newdata)) as.data.frame(newdata) else newdata
}
