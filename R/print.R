#' Print a quillmoor forest
#'
#' Shows the kind of forest, its main settings, the out-of-bag error and, if
#' computed, the most important variables (and, for the Merrow importance,
#' the variables that had fewer than 5 root splits to score). For a
#' classification forest it also shows the out-of-bag confusion table with
#' each class's error (the share of its rows predicted as another class), as
#' randomForest does; the table is kept in the model as `confusion`.
#' @param x A `quillmoor` model.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @method print quillmoor
#' @export
print.quillmoor <- function(x, ...) {
  cat("quillmoor forest\n\n")
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  # A combined forest lists the distinct settings of its forests.
  shown <- function(value) paste(value, collapse = ", ")
  rows <- c(
    "Type:" = x$treetype,
    "Number of trees:" = x$num.trees,
    "Sample size:" = x$num.samples,
    "Number of independent variables:" = x$num.independent.variables,
    "Mtry:" = shown(x$mtry),
    "Minimal node size:" = shown(x$min.node.size),
    "Root candidates per tree:" = shown(x$num.root.candidates),
    "Depth of tree roots:" = shown(x$max.depth.root),
    "Split rule:" = shown(x$splitrule),
    "Variable importance mode:" = x$importance.mode
  )
  if (!is.null(x$combined.forests)) {
    rows["Forests combined:"] <- x$combined.forests
  }
  if (!is.null(x$distribution)) {
    rows["Grown in chunks:"] <- sprintf("%d, on %d workers", nrow(x$distribution$chunks),
                                        nrow(x$distribution$workers))
  }
  if (!is.null(x$kept.forest)) {
    rows["Trees kept in files:"] <- keptForestPlace(x$kept.forest)
  }
  if (!is.null(x$na.action)) {
    rows["Rows left out (missing values):"] <- length(x$na.action)
  }
  if (!inherits(x, "quillmoor.representative") && !is.null(x$prediction.error)) {
    if (is.na(x$prediction.error)) {
      rows[oobErrorLabel(x$kind)] <- missingErrorReason(x)
    } else {
      rows[oobErrorLabel(x$kind)] <- format(x$prediction.error, digits = 4)
      if (x$kind == "regression" && !is.null(x$predictions)) {
        rows["R squared (OOB):"] <- format(oobRSquared(x), digits = 4)
      }
    }
  }
  width <- max(nchar(names(rows)))
  cat(sprintf("%-*s %s", width, names(rows), rows), sep = "\n")
  confusion <- oobConfusion(x)
  if (!is.null(confusion)) {
    cat("\nOOB confusion table (rows: observed, columns: predicted) and error per class:\n")
    print(confusion)
  }
  if (!is.null(x$variable.importance)) {
    cat("\nMost important variables:\n")
    print(utils::head(sort(x$variable.importance, decreasing = TRUE), 5))
  }
  if (length(x$merrow.few.splits) > 0) {
    cat(sprintf("\nMerrow importance from fewer than 5 root splits (%d variables, all their splits scored): %s\n",
                length(x$merrow.few.splits), rowList(x$merrow.few.splits)))
  }
  invisible(x)
}

# The out-of-bag confusion table of a classification forest, with the error
# of each observed class; NULL without out-of-bag predictions. Models saved
# before they kept `confusion` get it computed here.
oobConfusion <- function(x) {
  if (x$kind != "classification" || is.null(x$y) || is.null(x$predictions) ||
      inherits(x, "quillmoor.representative")) {
    return(NULL)
  }
  confusion <- if (is.null(x$confusion)) confusionMatrix(x$y, x$predictions) else x$confusion
  table <- as.data.frame(confusion[, -ncol(confusion), drop = FALSE])
  table$class.error <- round(confusion[, ncol(confusion)], 4)
  table
}

oobErrorLabel <- function(kind) {
  switch(kind, regression = "OOB prediction error (MSE):",
         classification = "OOB prediction error (misclassified):",
         probability = "OOB prediction error (Brier score):")
}

missingErrorReason <- function(x) {
  if (!is.null(x$oob.unknown.reason)) {
    return(paste("unknown:", x$oob.unknown.reason))
  }
  if (is.null(x$predictions) || identical(x$oob.error.requested, FALSE)) {
    return("not computed (oob.error = FALSE)")
  }
  if (identical(as.numeric(x$num.samples), 1)) {
    # A bootstrap sample of one row always holds that row.
    return("not computable: the forest was grown on a single row, which every tree holds")
  }
  paste("not computable: no sample was out of bag in any tree",
        "(each tree was grown on all samples, as with sample.with.replacement = FALSE and sample.fraction = 1)")
}

oobRSquared <- function(x) {
  if (is.null(x$response.variance) || is.na(x$response.variance) || x$response.variance == 0) {
    return(NA_real_)
  }
  1 - x$prediction.error / x$response.variance
}
