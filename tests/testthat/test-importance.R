# randomForest has an importance() generic too: both packages' models keep
# working whichever package is attached last.

test_that("importance() serves both packages in either order of attaching", {
  skip_if_not_installed("randomForest")
  code <- function(first, second) {
    c(sprintf("suppressPackageStartupMessages({library(%s); library(%s)})", first, second),
      "q <- quillmoor(mpg ~ ., mtcars, importance = 'impurity', num.trees = 20, num.threads = 2, seed = 1)",
      "set.seed(1)",
      "r <- randomForest(mpg ~ ., mtcars, ntree = 20)",
      "stopifnot(identical(importance(q), q$variable.importance))",
      "stopifnot(identical(importance(r), randomForest::importance(r)))",
      "stopifnot(identical(randomForest::importance(q), quillmoor::importance(q)))",
      "stopifnot(identical(quillmoor::importance(r), randomForest::importance(r)))",
      "e <- tryCatch(quillmoor::importance(1:3), error = conditionMessage)",
      "cat('unknown:', e, '\\n')",
      "cat('both work\\n')")
  }
  for (order in list(c("quillmoor", "randomForest"), c("randomForest", "quillmoor"))) {
    output <- runInFreshR(code(order[1], order[2]))
    expect_equal(attr(output, "status"), 0L, info = paste(c(order, output), collapse = "\n"))
    expect_true("both work" %in% output, info = paste(order, collapse = " then "))
    # An object neither package knows gets randomForest's own refusal, not
    # an endless hand-over between the two generics.
    expect_true(any(grepl("^unknown: no applicable method for 'importance'", output)))
  }
})

test_that("without randomForest, importance() says which classes it has no method for", {
  output <- runInFreshR(c("library(quillmoor)",
                          "cat(tryCatch(importance(1:3), error = conditionMessage), '\\n')",
                          "cat('randomForest loaded:', isNamespaceLoaded('randomForest'), '\\n')"))
  expect_equal(as.vector(output), c("importance() has no method for an object of class integer. ",
                                    "randomForest loaded: FALSE "))
})
