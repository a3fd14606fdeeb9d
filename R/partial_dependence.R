#' Partial dependence on one or two predictors
#'
#' The partial dependence of the forest's prediction on one or two
#' predictors: for each point of a grid of their values, the mean prediction
#' over the rows of `data` with those predictors set to the point's values
#' (Friedman 2001; randomForest's `partialPlot()`). Regression forests give
#' the mean prediction; probability forests the mean probability of each
#' class; classification forests the mean share of the trees voting for each
#' class. The whole grid, every row at every point, is predicted in one
#' engine call.
#'
#' The grid of a numeric, date or time predictor has `grid.size` equally
#' spaced values from its smallest to its largest value in `data` (its
#' distinct values when there are no more than `grid.size`); a factor,
#' character or logical predictor takes each of its levels or values. With
#' two predictors the grid holds every pair.
#'
#' The variables are columns of `data`: for a model grown from a formula
#' that transforms them (say `log(x)`), the column `x` is varied and the
#' formula applied as in [predict.quillmoor()]. With more than `max.rows`
#' rows, the mean is taken over `max.rows` rows spread evenly over `data`.
#' By default as many rows are taken as keep the rows predicted (rows times
#' grid points) to about 40,000, but at least 100: the engine keeps every
#' tree's terminal node of every predicted row, so that time and memory grow
#' with rows times grid points times trees. Rows with missing values follow
#' the model's rule for them.
#'
#' @param model A `quillmoor` model.
#' @param variables The names of one or two columns of `data`.
#' @param data A data frame or numeric matrix with the model's predictors,
#'   usually the training data; `NULL` uses the object the model's call
#'   names as `data` (or `x`).
#' @param grid.size Number of grid values of a numeric predictor.
#' @param max.rows Largest number of rows of `data` averaged over; `Inf`
#'   for all, `NULL` for the default above.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @return A data frame of class `quillmoor.partial`: one row per grid
#'   point, with a column per variable and the partial dependence in `yhat`
#'   (regression) or in one column per class (named by the class). Its
#'   attributes name the `variables`, the columns of partial dependence
#'   (`value.columns`), the forest's `kind` and the number of rows averaged
#'   over (`num.rows`). [plot()] draws it.
#' @seealso [plot.quillmoor.partial()]
#' @examples
#' rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 100, num.threads = 2, seed = 1)
#' pd <- partialDependence(rf, "wt", mtcars, num.threads = 2)
#' head(pd)
#' plot(pd)
#' plot(partialDependence(rf, c("wt", "hp"), mtcars, grid.size = 10, num.threads = 2))
#'
#' rf <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 50,
#'                 num.threads = 2, seed = 1)
#' plot(partialDependence(rf, "Petal.Width", iris, num.threads = 2))
#' @export
partialDependence <- function(model, variables, data = NULL, grid.size = 20, max.rows = NULL, num.threads = NULL) {
  checkForestHeld(model, "Partial dependence")
  if (length(model$snp.names) > 0) {
    stop("Partial dependence is not available for forests grown with genotypes (snp.data).", call. = FALSE)
  }
  grid.size <- checkCount(grid.size, "grid.size", min = 2)
  if (!is.null(max.rows) && !identical(max.rows, Inf)) {
    max.rows <- checkCount(max.rows, "max.rows", min = 1)
  }
  # Checked here, before the grid is built; the prediction settings check
  # the user's value again (NULL for all cores).
  checkThreads(num.threads)
  data <- dataOrTrainingData(model, data, parent.frame(), "Partial dependence")
  if (!is.data.frame(data) && !is.matrix(data)) {
    stop("data must be a data frame or a numeric matrix, not ", shownValue(data), ".", call. = FALSE)
  }
  data <- if (is.data.frame(data)) as.data.frame(data) else data
  checkGridVariables(variables, colnames(data))

  grid <- expand.grid(lapply(stats::setNames(variables, variables),
                             function(name) gridValues(data[, name], name, grid.size)),
                      KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  if (is.null(max.rows)) {
    max.rows <- max(MIN_AVERAGED_ROWS, floor(PREDICTED_ROWS / nrow(grid)))
  }
  rows <- if (nrow(data) > max.rows) unique(round(seq(1, nrow(data), length.out = max.rows))) else
    seq_len(nrow(data))
  stacked <- data[rep(rows, times = nrow(grid)), , drop = FALSE]
  for (name in variables) {
    values <- rep(grid[[name]], each = length(rows))
    if (is.data.frame(stacked)) stacked[[name]] <- values else stacked[, name] <- values
  }

  predictions <- meanPredictions(model, stacked, length(rows), nrow(grid), num.threads)
  result <- cbind(grid, predictions)
  structure(result, class = c("quillmoor.partial", "data.frame"), variables = variables,
            value.columns = colnames(predictions), kind = model$kind, num.rows = length(rows))
}

# Rows predicted for a partial dependence by default (rows averaged over
# times grid points): about a second with 500 trees, and the terminal nodes
# the engine keeps per tree and row stay in the hundreds of megabytes.
PREDICTED_ROWS <- 40000
# Fewest rows averaged over by default.
MIN_AVERAGED_ROWS <- 100

checkGridVariables <- function(variables, columns) {
  if (!is.character(variables) || !(length(variables) %in% 1:2) || anyNA(variables) || anyDuplicated(variables)) {
    refuse("variables", "the names of one or two different columns of data", variables)
  }
  unknown <- setdiff(variables, columns)
  if (length(unknown) > 0) {
    stop("variables not among the columns of data: ", paste(unknown, collapse = ", "), call. = FALSE)
  }
}

# The grid of one column: its levels or distinct values, or grid_size
# values spread evenly over its range.
gridValues <- function(column, name, grid_size) {
  if (is.factor(column)) {
    return(factor(levels(column), levels = levels(column), ordered = is.ordered(column)))
  }
  present <- column[!is.na(column)]
  if (length(present) == 0) {
    stop(sprintf("Column '%s' has no values to make a grid of.", name), call. = FALSE)
  }
  distinct <- sort(unique(present))
  if (is.character(column) || is.logical(column) || length(distinct) <= grid_size) {
    return(distinct)
  }
  if ((is.numeric(column) && !is.object(column)) || inherits(column, c("Date", "POSIXct"))) {
    return(seq(min(present), max(present), length.out = grid_size))
  }
  stop(sprintf("Column '%s' has type '%s', for which no grid can be made.", name, class(column)[1]), call. = FALSE)
}

# Mean prediction of each block of `rows_per_point` rows of `stacked` (one
# block per grid point): a one-column matrix `yhat`, or one column per class.
meanPredictions <- function(model, stacked, rows_per_point, num_points, num.threads) {
  # A classification forest predicts its vote shares as a probability forest
  # whose trees give their class a probability of 1.
  predicting <- if (model$kind == "classification") votingModel(model) else model
  new_data <- predictionData(predicting, stacked, NULL, modelRule(model))
  num_columns <- if (model$kind == "regression") 1 else length(model$response.levels)
  checkMemory(c(predictionMemory(new_data$engine_rows, model$num.trees, FALSE, num_columns),
                "the terminal nodes per tree and row (max.rows, grid.size)" = as.double(new_data$engine_rows) * model$num.trees * 8),
              "This partial dependence")
  values <- matrix(NA_real_, nrow(stacked), num_columns)
  if (new_data$num_rows > 0) {
    settings <- predictionSettings(predicting, new_data$engine_data, per_tree = FALSE, terminal_nodes = FALSE,
                                   num.threads, seed = 1, verbose = FALSE)
    raw <- runEngine(settings)$predictions
    predicted <- as.matrix(predictionsInUserTerms(raw, predicting, new_data$engine_rows, per_tree = FALSE))
    # Rows left out for missing values count as missing.
    omitted <- if (is.null(new_data$omitted)) NULL else structure(new_data$omitted, class = "exclude")
    values <- as.matrix(placePredictions(predicted, omitted))
  }
  means <- vapply(seq_len(num_columns), function(k) {
    colMeans(matrix(values[, k], rows_per_point, num_points), na.rm = TRUE)
  }, numeric(num_points))
  means <- matrix(means, num_points, num_columns)
  colnames(means) <- if (model$kind == "regression") "yhat" else model$response.levels
  means
}

# The model as a probability forest whose terminal nodes hold a probability
# of 1 for the class the tree predicts there: its mean over the trees is the
# share of the trees voting for each class.
votingModel <- function(model) {
  forest <- model$forest
  class_values <- forest$class.values
  one_hot <- lapply(seq_along(class_values), function(k) replace(numeric(length(class_values)), k, 1))
  forest$terminal.class.counts <- lapply(seq_along(forest$split.values), function(tree) {
    left <- forest$child.nodeIDs[[tree]][[1]]
    right <- forest$child.nodeIDs[[tree]][[2]]
    terminal <- left == 0 & right == 0
    counts <- rep(list(numeric(0)), length(left))
    counts[terminal] <- one_hot[match(forest$split.values[[tree]][terminal], class_values)]
    counts
  })
  model$forest <- forest
  model$kind <- "probability"
  model
}

#' Plot partial dependence
#'
#' Draws the result of [partialDependence()]: for one numeric predictor a
#' line (one per class for class-based forests), for one factor the values
#' at its levels; for two numeric predictors an image with contour lines, for
#' a numeric predictor and a factor one line per level of the factor, for two
#' factors an image.
#'
#' @param x The result of [partialDependence()].
#' @param class For class-based forests, the class whose probability is
#'   drawn; with one predictor `NULL` draws every class, with two it draws
#'   the first.
#' @param main Title.
#' @param ... Further graphical parameters for the plotting function
#'   ([graphics::matplot()] or [graphics::image()]).
#' @return Invisibly, the values drawn: a data frame of the predictor's grid
#'   and the lines, or for an image a list with the two grids `x`, `y` and
#'   the matrix `z` (rows along `x`).
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 50, num.threads = 2, seed = 1)
#' pd <- partialDependence(rf, c("Petal.Length", "Petal.Width"), iris, grid.size = 15,
#'                         num.threads = 2)
#' plot(pd, class = "virginica")
#' @method plot quillmoor.partial
#' @export
plot.quillmoor.partial <- function(x, class = NULL, main = NULL, ...) {
  variables <- attr(x, "variables")
  value_columns <- attr(x, "value.columns")
  classes <- if (identical(value_columns, "yhat")) NULL else value_columns
  if (!is.null(class)) {
    if (is.null(classes) || !is.character(class) || length(class) != 1 || !(class %in% classes)) {
      refuse("class", if (is.null(classes)) "NULL for a regression forest" else
        paste("one of", paste(encodeString(classes, quote = "\""), collapse = ", ")), class)
    }
  }
  shown <- if (!is.null(class)) class else if (length(variables) == 2) value_columns[1] else value_columns
  ylab <- if (is.null(classes)) "partial dependence" else if (length(shown) == 1) paste0("P(", shown, ")") else
    "class probability"
  if (is.null(main)) {
    main <- paste("Partial dependence on", paste(variables, collapse = " and "))
  }
  if (length(variables) == 1) {
    return(invisible(drawLines(x[[variables]], as.matrix(x[shown]), variables, ylab, main, ...)))
  }
  first <- x[[variables[1]]]
  second <- x[[variables[2]]]
  z <- matrix(x[[shown]], length(unique(first)), length(unique(second)))
  if (isCategorical(first) != isCategorical(second)) {
    # One line per level of the categorical predictor, along the other.
    along <- if (isCategorical(first)) 2 else 1
    lines <- if (along == 1) z else t(z)
    colnames(lines) <- as.character(unique(if (along == 1) second else first))
    return(invisible(drawLines(unique(if (along == 1) first else second), lines, variables[along],
                               paste0(ylab, ", by ", variables[3 - along]), main, ...)))
  }
  grid_x <- unique(first)
  grid_y <- unique(second)
  at_x <- if (isCategorical(grid_x)) seq_along(grid_x) else grid_x
  at_y <- if (isCategorical(grid_y)) seq_along(grid_y) else grid_y
  graphics::image(at_x, at_y, z, col = grDevices::hcl.colors(32, "YlOrRd", rev = TRUE), xlab = variables[1],
                  ylab = variables[2], main = main, sub = ylab, axes = FALSE, ...)
  drawGridAxis(1, grid_x)
  drawGridAxis(2, grid_y)
  graphics::box()
  if (!isCategorical(grid_x) && !isCategorical(grid_y)) {
    graphics::contour(at_x, at_y, z, add = TRUE)
  }
  invisible(list(x = grid_x, y = grid_y, z = z))
}

isCategorical <- function(values) {
  is.factor(values) || is.character(values) || is.logical(values)
}

# Lines of the columns of `values` along a grid (at positions 1, 2, ... for
# a categorical one); returns the grid and the lines.
drawLines <- function(grid, values, xlab, ylab, main, ...) {
  categorical <- isCategorical(grid)
  at <- if (categorical) seq_along(grid) else grid
  columns <- ncol(values)
  graphics::matplot(at, values, type = if (categorical) "b" else "l", pch = 19, lty = seq_len(columns),
                    col = seq_len(columns), xlab = xlab, ylab = ylab, main = main, xaxt = "n", ...)
  drawGridAxis(1, grid)
  if (columns > 1) {
    graphics::legend("topright", legend = colnames(values), lty = seq_len(columns), col = seq_len(columns),
                     bty = "n")
  }
  drawn <- data.frame(grid, values, check.names = FALSE, stringsAsFactors = FALSE)
  names(drawn)[1] <- xlab
  drawn
}

drawGridAxis <- function(side, grid) {
  if (isCategorical(grid)) {
    graphics::axis(side, at = seq_along(grid), labels = as.character(grid))
  } else {
    graphics::axis(side)
  }
}
