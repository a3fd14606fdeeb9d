# Proximities of rows in a forest and what is built on them: outlier
# scores and the scaling plot.

# A dense proximity matrix holds rows^2 numbers; beyond this many rows it
# would take more than 800 MB, and the nearest rows (k) are asked for.
PROXIMITY_DENSE_MAX_ROWS <- 10000

#' Proximities of rows in a forest
#'
#' The proximity of two rows is the share of the forest's trees in which
#' both rows reach the same terminal node, as randomForest's `proximity`.
#' The engine finds the terminal node of every row in every tree and counts
#' the pairs tree by tree on `num.threads` threads.
#'
#' With `oob = TRUE` (as randomForest's `oob.prox`), a tree counts for a
#' pair only when both rows are out of its bag: the proximity is the share
#' of those trees that place the two rows in one node (`NA` for a pair that
#' no tree has out of bag together). It needs the in-bag counts
#' (`keep.inbag = TRUE`) and the training data in its rows and order.
#'
#' The whole matrix is built for at most 10,000 rows (800 MB; it needs
#' `8 * rows^2` bytes); for more rows, `proximity()` refuses with the memory
#' that would be needed and asks for `k`, the number of nearest rows to keep
#' for every row, which needs memory in proportion to the rows only.
#'
#' @param model A `quillmoor` model.
#' @param data The rows to compare: a data frame, numeric matrix or
#'   `dgCMatrix` with the model's predictors. `NULL` uses the training data
#'   that the model's call names (as [permutationImportance()] does).
#' @param oob Count only the trees that have both rows out of bag.
#' @param k `NULL` for the whole matrix; otherwise the number of nearest
#'   other rows to keep for every row.
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @return Without `k`, a symmetric matrix of rows by rows (named by the row
#'   names of `data`) with 1 on the diagonal. With `k`, a list of class
#'   `quillmoor.neighbours` holding `index`, a matrix of rows by `k` with
#'   the row numbers of each row's nearest rows (highest proximity first,
#'   ties by lower row number; `NA` where fewer than `k` rows ever share a
#'   node with the row), and `proximity`, their proximities. Rows left out
#'   by `na.action = na.exclude` are `NA` throughout.
#' @seealso [outlier()], [proximityPlot()]
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 100, num.threads = 2, seed = 1)
#' prox <- proximity(rf, iris, num.threads = 2)
#' prox[1:3, 1:3]
#' # The 5 nearest rows of each row:
#' near <- proximity(rf, iris, k = 5, num.threads = 2)
#' head(near$index)
#' @export
proximity <- function(model, data = NULL, oob = FALSE, k = NULL, num.threads = NULL) {
  checkForestHeld(model, "proximity()", representative = FALSE)
  checkFlag(oob, "oob")
  num_threads <- checkThreads(num.threads)
  data <- dataOrTrainingData(model, data, parent.frame(), "proximity()")
  num_rows <- NROW(data)
  if (!is.null(k)) {
    checkCount(k, "k", min = 1, max = max(1, num_rows - 1))
  } else if (num_rows > PROXIMITY_DENSE_MAX_ROWS) {
    stop(sprintf(paste0("A proximity matrix of %s rows needs %s of memory; proximity() builds one for at most %s ",
                        "rows. Give k (say k = 10) for each row's k nearest rows instead."),
                 format(num_rows, big.mark = ","), formatBytes(8 * as.double(num_rows)^2),
                 format(PROXIMITY_DENSE_MAX_ROWS, big.mark = ",")), call. = FALSE)
  }
  out_of_bag <- list()
  if (oob) {
    counts <- keptInbagCounts(model, "proximity(oob = TRUE)")
    out_of_bag <- outOfBagRows(model, counts)
  }
  num_trees <- as.double(model$num.trees)
  checkMemory(c("the terminal node of every row in every tree" = 4 * 8 * as.double(num_rows) * num_trees,
                "the proximity matrix" = if (is.null(k)) 8 * as.double(num_rows)^2 else 12 * num_rows * k),
              "This proximity")
  nodes <- stats::predict(model, data, type = "terminalNodes", num.threads = num.threads, seed = 1)
  nodes <- matrix(as.double(nodes), nrow = NROW(nodes))
  kept <- !is.na(nodes[, 1])
  if (oob && sum(kept) != model$num.samples) {
    stop(sprintf("oob = TRUE needs the training data in its rows: %d samples, not %d.", model$num.samples,
                 sum(kept)), call. = FALSE)
  }
  result <- runEngine(list(terminal_nodes = nodes[kept, , drop = FALSE], out_of_bag = out_of_bag,
                           k = if (is.null(k)) 0 else k, num_threads = num_threads),
                      routine = proximityCall, entry = "proximity")
  names <- proximityRowNames(data, num_rows)
  if (is.null(k)) {
    prox <- result$proximity
    if (oob) {
      # Only out-of-bag pairs can lack trees; a pass over all rows^2 values
      # is spared otherwise.
      prox[is.nan(prox)] <- NA
    }
    if (!all(kept)) {
      whole <- matrix(NA_real_, num_rows, num_rows)
      whole[kept, kept] <- prox
      prox <- whole
    }
    dimnames(prox) <- list(names, names)
    return(prox)
  }
  index <- matrix(which(kept)[result$index], nrow = nrow(result$index))
  neighbours <- result$proximity
  neighbours[is.nan(neighbours)] <- NA
  if (!all(kept)) {
    index <- placeRows(index, kept)
    neighbours <- placeRows(neighbours, kept)
  }
  rownames(index) <- names
  rownames(neighbours) <- names
  structure(list(index = index, proximity = neighbours), class = "quillmoor.neighbours")
}

# Calls the engine's proximity count; `request` holds the terminal nodes of
# the rows, the out-of-bag rows per tree (empty for all pairs), k (0 for the
# whole matrix) and the threads.
proximityCall <- function(request) {
  .Call(`_quillmoor_proximity`, request$terminal_nodes, lapply(request$out_of_bag, as.logical), request$k,
        request$num_threads)
}

proximityRowNames <- function(data, num_rows) {
  names <- rownames(data)
  if (is.null(names) || length(names) != num_rows) NULL else names
}

# The rows of `values` (for the kept rows) placed among all rows, NA for
# the others.
placeRows <- function(values, kept) {
  whole <- matrix(values[0][NA], length(kept), ncol(values))
  whole[kept, ] <- values
  whole
}

#' @method print quillmoor.neighbours
#' @export
print.quillmoor.neighbours <- function(x, ...) {
  cat(sprintf("The %d nearest rows of each of %d rows by proximity; the first rows:\n", ncol(x$index),
              nrow(x$index)))
  shown <- utils::head(seq_len(nrow(x$index)), 6)
  print(x$index[shown, , drop = FALSE], ...)
  invisible(x)
}

#' Outlier scores from proximities
#'
#' randomForest's measure of how far a row lies from the other rows of its
#' class: `n` (the number of rows) divided by the sum of the row's squared
#' proximities to the other rows of its class, then centred by the class's
#' median and divided by its median absolute deviation ([stats::mad()]).
#' Large values mark outliers. randomForest has a generic of the same name;
#' both work on quillmoor models and proximity matrices whichever package
#' is attached last, and randomForest models go to randomForest's method. A pair with no proximity (`NA`, from
#' `oob = TRUE`) adds nothing to the sum; a class whose raw scores do not
#' vary (a MAD of 0) is only centred.
#'
#' @param x A `quillmoor` model, or a square proximity matrix.
#' @param data For a model: the rows, as for [proximity()].
#' @param ... For a model: `oob` and `num.threads` of [proximity()].
#' @param cls The classes of the rows; `NULL` treats them as one class. For
#'   a classification or probability model, its training response.
#' @return A numeric vector, one score per row, named by the rows.
#' @seealso [proximity()]
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 100, num.threads = 2, seed = 1)
#' scores <- outlier(rf, data = iris, num.threads = 2)
#' head(sort(scores, decreasing = TRUE))
#' @export
outlier <- function(x, ...) {
  UseMethod("outlier")
}

#' @rdname outlier
#' @method outlier quillmoor
#' @rawNamespace S3method(randomForest::outlier, quillmoor)
#' @export
outlier.quillmoor <- function(x, cls = NULL, data = NULL, ...) {
  if (is.null(data)) {
    data <- dataOrTrainingData(x, data, parent.frame(), "outlier()")
  }
  prox <- proximity(x, data, ...)
  if (is.null(cls)) {
    cls <- proximityClasses(x, data, nrow(prox))
  }
  outlier.default(prox, cls)
}

#' @rdname outlier
#' @method outlier default
#' @export
outlier.default <- function(x, cls = NULL, ...) {
  if (inherits(x, "randomForest") && isNamespaceLoaded("randomForest")) {
    # randomForest has a generic of the same name; its models go to it.
    return(do.call(getExportedValue("randomForest", "outlier"), list(x, cls = cls, ...), envir = globalenv()))
  }
  if (!is.matrix(x) || !is.numeric(x) || nrow(x) != ncol(x)) {
    stop("x must be a square proximity matrix or a quillmoor model.", call. = FALSE)
  }
  n <- nrow(x)
  if (is.null(cls)) {
    cls <- rep(1, n)
  }
  if (length(cls) != n) {
    stop(sprintf("cls must give one class per row: %d rows, %d classes given.", n, length(cls)), call. = FALSE)
  }
  cls <- factor(cls)
  scores <- stats::setNames(rep(NA_real_, n), rownames(x))
  for (level in levels(cls)) {
    members <- which(cls == level)
    squares <- rowSums(x[members, members, drop = FALSE]^2, na.rm = TRUE)
    raw <- n / ifelse(squares == 0, 1, squares)
    spread <- stats::mad(raw)
    scores[members] <- (raw - stats::median(raw)) / (if (is.na(spread) || spread == 0) 1 else spread)
  }
  scores
}

# The classes of the rows of `data` for a classification or probability
# model: the response column of data, else the training response when the
# rows are as many; NULL for regression or when neither fits.
proximityClasses <- function(model, data, num_rows) {
  if (model$kind == "regression") {
    return(NULL)
  }
  given <- givenResponse(model, data, NULL)
  if (length(given) == num_rows) {
    return(given)
  }
  if (length(model$y) == num_rows) model$y else NULL
}

#' Scaling plot of proximities
#'
#' Draws the rows at the coordinates of classical multidimensional scaling
#' ([stats::cmdscale()]) of `1 - proximity`, coloured by class, as
#' randomForest's `MDSplot`: rows that the forest treats alike lie close.
#'
#' @param model A `quillmoor` model.
#' @param data,oob,num.threads As for [proximity()]; the whole matrix is
#'   built, so `data` has at most 10,000 rows.
#' @param k The number of dimensions: 2 draws one plot, more a matrix of
#'   plots ([graphics::pairs()]).
#' @param cls The classes that colour the points; by default the model's
#'   training response for classification and probability forests, none
#'   for regression.
#' @param palette Colours of the classes.
#' @param pch Plotting symbol.
#' @param ... Further graphical arguments for [graphics::plot()] or
#'   [graphics::pairs()].
#' @return Invisibly, the scaling: a list with `points` (rows by `k`) and
#'   `eig` (the eigenvalues).
#' @seealso [proximity()], [outlier()]
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 100, num.threads = 2, seed = 1)
#' proximityPlot(rf, iris, num.threads = 2)
#' @export
proximityPlot <- function(model, data = NULL, oob = FALSE, k = 2, cls = NULL, palette = NULL, pch = 20,
                          num.threads = NULL, ...) {
  checkCount(k, "k", min = 2, max = 10)
  if (is.null(data)) {
    data <- dataOrTrainingData(model, data, parent.frame(), "proximityPlot()")
  }
  prox <- proximity(model, data, oob = oob, num.threads = num.threads)
  if (anyNA(prox)) {
    stop(paste0("Some pairs of rows are never out of bag together, so the scaling has no distance for them: ",
                "grow more trees or use oob = FALSE."), call. = FALSE)
  }
  if (nrow(prox) <= k) {
    stop(sprintf("The scaling into k = %d dimensions needs more than %d rows.", k, k), call. = FALSE)
  }
  if (is.null(cls)) {
    cls <- proximityClasses(model, data, nrow(prox))
  }
  scaling <- stats::cmdscale(1 - prox, k = k, eig = TRUE)
  colnames(scaling$points) <- paste("Dim", seq_len(k))
  groups <- if (is.null(cls)) factor(rep("rows", nrow(prox))) else factor(cls)
  if (is.null(palette)) {
    palette <- if (nlevels(groups) <= 8) grDevices::palette.colors(nlevels(groups) + 1)[-1] else
      grDevices::hcl.colors(nlevels(groups))
  }
  palette <- rep_len(palette, nlevels(groups))
  colours <- palette[as.integer(groups)]
  if (k == 2) {
    # Room above the points for the key of the classes.
    ylim <- range(scaling$points[, 2])
    if (!is.null(cls)) {
      ylim[2] <- ylim[2] + 0.06 * (nlevels(groups) + 1) * diff(ylim)
    }
    graphics::plot(scaling$points, col = colours, pch = pch, xlab = "Dim 1", ylab = "Dim 2", ylim = ylim,
                   main = "Proximity scaling", ...)
    if (!is.null(cls)) {
      graphics::legend("topright", legend = levels(groups), col = palette, pch = pch, bty = "n")
    }
  } else {
    graphics::pairs(scaling$points, col = colours, pch = pch, main = "Proximity scaling", ...)
  }
  invisible(list(points = scaling$points, eig = scaling$eig))
}
