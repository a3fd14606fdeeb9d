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
#'   (`value.columns`), the forest's `kind`, the number of rows averaged
#'   over (`num.rows`) and, for one numeric predictor, the deciles of its
#'   values in `data` (`deciles`, drawn as a rug, as randomForest's
#'   `partialPlot()` does). [plot()] draws it.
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
            value.columns = colnames(predictions), kind = model$kind, num.rows = length(rows),
            deciles = if (length(variables) == 1) gridDeciles(data[, variables]))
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

# The deciles of a numeric column, which show where the data lie (and so
# where the curve rests on many rows); NULL for other columns.
gridDeciles <- function(column) {
  if (isCategorical(column) || !(is.numeric(column) || inherits(column, c("Date", "POSIXct")))) {
    return(NULL)
  }
  values <- as.numeric(column[!is.na(column)])
  if (length(values) == 0) NULL else unname(stats::quantile(values, seq(0, 1, by = 0.1), type = 1))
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
#' line (one per class for class-based forests) over a rug of the deciles
#' of the predictor in the data; for one factor, or a numeric predictor
#' holding only 0 and 1, the values at its levels as points (an ordered
#' factor's points joined by lines); for two numeric predictors an image
#' with labelled contour lines and a colour key naming the value drawn; for
#' a numeric predictor and a factor one line per level of the factor; for
#' two factors an image with its key. The subtitle says over how many rows
#' of the data the predictions were averaged.
#'
#' @param x The result of [partialDependence()].
#' @param class For class-based forests, the class whose probability is
#'   drawn; with one predictor `NULL` draws every class, with two it draws
#'   the first.
#' @param main Title.
#' @param ... Further graphical parameters for the plotting function
#'   ([graphics::matplot()] or [graphics::image()]).
#' @return Invisibly, the values drawn: a data frame of the predictor's grid
#'   and the lines (with attributes `drawn.as`, "lines" or "points", and
#'   `subtitle`), or for an image a list with the two grids `x`, `y`, the
#'   matrix `z` (rows along `x`), the `breaks` of the colour key and the
#'   `subtitle`.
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
  subtitle <- averagedOver(attr(x, "num.rows"))
  if (length(variables) == 1) {
    return(invisible(drawLines(x[[variables]], as.matrix(x[shown]), variables, ylab, main, subtitle,
                               attr(x, "deciles"), ...)))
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
                               paste0(ylab, ", by ", variables[3 - along]), main, subtitle, NULL, ...)))
  }
  invisible(drawImage(unique(first), unique(second), z, variables, ylab, main, subtitle, ...))
}

# Says over how many rows the predictions were averaged; results made before
# the count was kept say nothing.
averagedOver <- function(num_rows) {
  if (is.null(num_rows)) NULL else sprintf("averaged over %s rows of the data", format(num_rows, big.mark = ","))
}

IMAGE_COLOURS <- 32

# An image of z over the two grids with, for two numeric grids, labelled
# contour lines, and on the right a colour key titled with the value drawn.
drawImage <- function(grid_x, grid_y, z, variables, value_name, main, subtitle, ...) {
  at_x <- if (isCategorical(grid_x)) seq_along(grid_x) else grid_x
  at_y <- if (isCategorical(grid_y)) seq_along(grid_y) else grid_y
  colours <- grDevices::hcl.colors(IMAGE_COLOURS, "YlOrRd", rev = TRUE)
  range <- range(z, finite = TRUE)
  if (!all(is.finite(range))) {
    range <- c(0, 1)
  }
  # A flat surface has no contour lines to draw.
  varies <- range[1] < range[2]
  if (!varies) {
    range <- range + c(-0.5, 0.5) * max(abs(range[1]) * 1e-6, 1e-9)
  }
  breaks <- seq(range[1], range[2], length.out = IMAGE_COLOURS + 1)
  old <- graphics::par(c("fig", "mar", "new"))
  on.exit(graphics::par(old))
  # The key takes the right sixth of the figure region, the image the rest.
  graphics::par(fig = c(0, 0.84, 0, 1), mar = c(5, 4, 4, 1) + 0.1)
  graphics::image(at_x, at_y, z, col = colours, breaks = breaks, xlab = variables[1], ylab = variables[2],
                  main = main, axes = FALSE, ...)
  if (!is.null(subtitle)) {
    graphics::mtext(subtitle, side = 3, line = 0.4, cex = 0.85)
  }
  drawGridAxis(1, grid_x)
  drawGridAxis(2, grid_y)
  graphics::box()
  if (!isCategorical(grid_x) && !isCategorical(grid_y) && varies) {
    graphics::contour(at_x, at_y, z, add = TRUE, labcex = 0.9, col = "grey25")
  }
  graphics::par(fig = c(0.84, 1, 0, 1), mar = c(5, 0.5, 4, 4) + 0.1, new = TRUE)
  graphics::image(1, breaks[-1] - diff(breaks) / 2, matrix(breaks[-1] - diff(breaks) / 2, 1), col = colours,
                  breaks = breaks, axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, las = 1)
  graphics::box()
  graphics::mtext(value_name, side = 3, line = 0.5, cex = 0.85)
  list(x = grid_x, y = grid_y, z = z, breaks = breaks, subtitle = subtitle)
}

isCategorical <- function(values) {
  is.factor(values) || is.character(values) || is.logical(values)
}

# A grid of levels rather than of amounts: a factor, text, logical values, or
# numbers that are only 0 and 1 (a coded yes/no), for which a line between
# the two would show values no row can have.
isLevelGrid <- function(grid) {
  isCategorical(grid) || (is.numeric(grid) && length(grid) <= 2 && all(grid %in% c(0, 1)))
}

# Lines of the columns of `values` along a grid (at positions 1, 2, ... for
# a categorical one), or points at the levels of a grid of levels, with the
# subtitle and a rug at the `deciles` of the data; returns the grid and the
# values drawn.
drawLines <- function(grid, values, xlab, ylab, main, subtitle, deciles, ...) {
  categorical <- isCategorical(grid)
  levels_only <- isLevelGrid(grid)
  at <- if (categorical) seq_along(grid) else grid
  columns <- ncol(values)
  type <- if (!levels_only) "l" else if (is.ordered(grid)) "b" else "p"
  xlim <- if (levels_only) range(at) + c(-0.5, 0.5) else NULL
  graphics::matplot(at, values, type = type, pch = 19, lty = seq_len(columns), col = seq_len(columns),
                    xlab = xlab, ylab = ylab, main = main, xaxt = "n", xlim = xlim, ...)
  if (!is.null(subtitle)) {
    graphics::mtext(subtitle, side = 3, line = 0.4, cex = 0.85)
  }
  if (levels_only && !categorical) {
    graphics::axis(1, at = at, labels = format(grid))
  } else {
    drawGridAxis(1, grid)
  }
  if (!is.null(deciles) && !levels_only) {
    graphics::rug(deciles, col = "grey40")
  }
  if (columns > 1) {
    if (type == "p") {
      graphics::legend("topright", legend = colnames(values), pch = 19, col = seq_len(columns), bty = "n")
    } else {
      graphics::legend("topright", legend = colnames(values), lty = seq_len(columns), pch = if (type == "b") 19,
                       col = seq_len(columns), bty = "n")
    }
  }
  drawn <- data.frame(grid, values, check.names = FALSE, stringsAsFactors = FALSE)
  names(drawn)[1] <- xlab
  structure(drawn, drawn.as = if (type == "l") "lines" else "points", subtitle = subtitle)
}

drawGridAxis <- function(side, grid) {
  if (isCategorical(grid)) {
    graphics::axis(side, at = seq_along(grid), labels = as.character(grid))
  } else {
    graphics::axis(side)
  }
}
