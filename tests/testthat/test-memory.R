# Requests too large for the memory left are refused before the engine
# starts, with the estimate; an allocation that fails all the same says so
# in words.

test_that("absurd sizes are refused with the memory they would need", {
  skip_if(is.na(quillmoor:::availableMemory()), "the available memory is unknown here")
  cases <- list(
    list(quote(quillmoor(mpg ~ ., mtcars, num.trees = 1e9)), "mostly for the trees \\(num.trees\\)"),
    list(quote(quillmoor(mpg ~ ., mtcars, manual.inbag = rep(1e15, 32))),
         "mostly for the samples drawn per tree \\(sample.fraction, manual.inbag\\)"),
    list(quote(quillmoor(y ~ ., wide, keep.inbag = TRUE, num.trees = 1e6)),
         "mostly for the in-bag counts kept \\(keep.inbag\\)")
  )
  wide <- regressionData(2000)
  for (case in cases) {
    expect_error(eval(case[[1]]),
                 paste0("^Growing this forest needs at least [0-9.]+ [kMGTPE]?B of memory, ", case[[2]],
                        ", but only about [0-9.]+ [kMGT]?B is available. Ask for less.$"),
                 info = deparse(case[[1]]))
  }
})

test_that("the refusal compares the estimate with the memory available", {
  parts <- c("the trees (num.trees)" = 2e9, "the data" = 1e9)
  expect_invisible(quillmoor:::checkMemory(parts, "Growing this forest", available = 3e9))
  expect_invisible(quillmoor:::checkMemory(parts, "Growing this forest", available = NA))
  expect_error(quillmoor:::checkMemory(parts, "Growing this forest", available = 2.5e9),
               paste("Growing this forest needs at least 3 GB of memory, mostly for the trees (num.trees),",
                     "but only about 2.5 GB is available. Ask for less."), fixed = TRUE)
  extratrees <- quillmoor:::trainingMemory(32, 10, 500, 2, 32, 5, FALSE, 2147483647, 0)
  expect_equal(names(which.max(extratrees)), "the split points per node (extratrees.num.splits)")
  expect_gt(sum(extratrees), 64e9)
})

test_that("the estimate stays below what grown forests hold", {
  # A lower bound: a forest's saved trees in R alone are at least half of it.
  for (case in list(list(formula = mpg ~ ., data = mtcars, probability = FALSE),
                    list(formula = y ~ ., data = regressionData(2000), probability = FALSE),
                    list(formula = Species ~ ., data = iris, probability = TRUE))) {
    rf <- quillmoor(case$formula, case$data, probability = case$probability, num.trees = 50, num.threads = 2,
                    seed = 1)
    response <- list(values = seq_len(rf$num.samples), levels = rf$response.levels)
    parts <- quillmoor:::trainingMemory(rf$num.samples, rf$num.independent.variables, 50, 2, rf$num.samples,
                                        rf$min.node.size, FALSE, 0,
                                        if (case$probability) length(rf$response.levels) else 0)
    expect_lt(parts[["the trees (num.trees)"]], 2 * as.numeric(object.size(rf$forest)))
  }
})

test_that("an allocation failure in the engine says there is not enough memory", {
  skip_on_os(c("windows", "mac"))
  # The request fits the memory available, so that R lets it through, and
  # not the 2.5 GB the process may address.
  skip_if(is.na(quillmoor:::availableMemory()) || quillmoor:::availableMemory() < 8e9)
  code <- c("library(quillmoor)",
            "e <- tryCatch(quillmoor(mpg ~ ., mtcars, splitrule = 'extratrees', extratrees.num.splits = 4e8,",
            "              num.trees = 2, num.threads = 1, seed = 1), error = function(e) e)",
            "cat('class:', class(e)[1], '\\n')",
            "cat('message:', conditionMessage(e), '\\n')")
  output <- runInFreshR(code, memory_limit_kb = 2.5e6)
  expect_true("class: quillmoor_error " %in% output, info = paste(output, collapse = "\n"))
  expect_true("message: Not enough memory for this request. " %in% output, info = paste(output, collapse = "\n"))
})

test_that("sizes past 2^31 are estimated in doubles, not overflowed R integers", {
  # Counts arrive as R integers (nrow(), ncol(), length()).
  parts <- quillmoor:::trainingMemory(65536L, 32768L, 500L, 2L, 65536L, 5L, TRUE, 0L, 3L)
  expect_true(all(is.finite(parts)))
  expect_equal(parts[["the data"]], 65536 * 32768 * 8)
  expect_equal(parts[["the in-bag counts kept (keep.inbag)"]], 500 * 65536 * 16)
  prediction <- quillmoor:::predictionMemory(.Machine$integer.max, 1000L, TRUE, 3L)
  expect_equal(prediction[[1]], .Machine$integer.max * 1000 * 3 * 8 * 3)
  expect_error(quillmoor:::checkMemory(c(a = .Machine$integer.max, b = 1L), "This request", available = 1e9),
               "^This request needs at least 2.15 GB of memory, mostly for a,")
})

test_that("a sparse matrix of more than 2^31 cells gets the memory estimate, not an internal error", {
  skip_if(is.na(quillmoor:::availableMemory()), "the available memory is unknown here")
  x <- Matrix::sparseMatrix(i = c(1, 2), j = c(1, 2), x = c(1, 2), dims = c(65536, 32768),
                            dimnames = list(NULL, paste0("v", seq_len(32768))))
  expect_error(quillmoor(x = x, y = seq_len(65536) + 0, num.trees = 2147483647, num.threads = 1, seed = 1),
               "^Growing this forest needs at least .* of memory, mostly for the trees \\(num.trees\\)")
})

test_that("a very sparse matrix of two billion cells grows in the memory of its entries", {
  # 65,535 x 32,767 cells, a per-cell index of 8.6 GB, with 60 entries in
  # two columns that decide the response. The child R session may reserve
  # 2.5 GB. The two columns are searched at every node (always.split) among
  # few others, so that the trees find them without a search over
  # thousands of columns.
  code <- c("library(quillmoor)",
            "n <- 65535; p <- 32767",
            "x <- Matrix::sparseMatrix(i = c(1:30, 101:130), j = rep(c(5, 900), each = 30), x = rep(c(3, -2), each = 30),",
            "                          dims = c(n, p), dimnames = list(NULL, paste0('v', seq_len(p))))",
            "for (kind in c('regression', 'classification')) {",
            "  y <- rep(0, n); y[1:30] <- 5; y[101:130] <- -5",
            "  if (kind == 'classification') y <- factor(sign(y))",
            "  # Three response values: the note on a numeric response of few values.",
            "  rf <- suppressWarnings(quillmoor(x = x, y = y, num.trees = 2, num.threads = 1, seed = 1, min.node.size = 1,",
            "                  mtry = 3, always.split.variables = c('v5', 'v900'), prop.var.root = 0.001))",
            "  vars <- unique(unlist(lapply(seq_len(rf$num.trees), function(i) {",
            "    t <- treeInfo(rf, i); t$splitvarName[!t$terminal] })))",
            "  p <- predict(rf, x[c(1, 101, 1000), ])",
            "  cat(kind, 'split on:', sort(vars), '\\n')",
            "  cat(kind, 'predicts:', as.character(p), '\\n')",
            "}")
  output <- runInFreshR(code, memory_limit_kb = 2.5e6)
  shown <- paste(output, collapse = "\n")
  expect_true("regression split on: v5 v900 " %in% output, info = shown)
  expect_true("regression predicts: 5 -5 0 " %in% output, info = shown)
  expect_true("classification split on: v5 v900 " %in% output, info = shown)
  expect_true("classification predicts: 1 -1 0 " %in% output, info = shown)
})
