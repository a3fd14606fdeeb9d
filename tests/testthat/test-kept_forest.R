# A distributed forest kept in files where it was grown: its out-of-bag
# results, predictions and gathered trees are those of one process; files
# that are missing or changed are refused.

skip_if_not_installed("future")

keptData <- function(n = 200, seed = 3) {
  set.seed(seed)
  data <- data.frame(a = runif(n), b = runif(n), f = factor(sample(c("u", "v", "w"), n, replace = TRUE)))
  data$y <- 2 * data$a + (data$f == "u") + rnorm(n, sd = 0.3)
  data$class <- cut(data$y + rnorm(n, sd = 0.5), c(-Inf, 1, 2, Inf), labels = c("low", "mid", "high"))
  data
}

# The kinds of forest and what decides what the chunks send instead of their
# trees: out-of-bag samples walked or not, terminal frequencies, in-bag
# counts kept, impurity importance; an even number of trees so that class
# votes tie.
KEPT_CASES <- list(
  list(name = "regression, impurity, in-bag counts", formula = y ~ . - class,
       args = list(importance = "impurity", keep.inbag = TRUE)),
  list(name = "classification, corrected impurity", formula = class ~ . - y,
       args = list(importance = "impurity_corrected")),
  list(name = "probability", formula = class ~ . - y, args = list(probability = TRUE)),
  list(name = "regression without out-of-bag error", formula = y ~ . - class, args = list(oob.error = FALSE))
)

growKept <- function(case, data, ...) {
  defaults <- list(num.trees = 16, num.threads = 1, seed = 5, verbose = FALSE)
  args <- utils::modifyList(utils::modifyList(defaults, case$args), list(...))
  suppressWarnings(do.call(quillmoor, c(list(case$formula, data = quote(data)), args)))
}

withMultisession <- function(code) {
  previous <- future::plan()
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(previous))
  force(code)
}

newForestDir <- function() {
  dir <- tempfile("kept-")
  dir.create(dir)
  dir
}

test_that("a kept forest has the out-of-bag results, predictions and trees of one process", {
  data <- keptData()
  newdata <- keptData(60, seed = 8)
  newdata$a[4] <- NA
  withMultisession({
    for (case in KEPT_CASES) {
      dir <- newForestDir()
      one <- growKept(case, data)
      gathered <- growKept(case, data, distribute = TRUE, num.chunks = 3)
      kept <- growKept(case, data, distribute = TRUE, num.chunks = 3, forest.dir = dir)
      info <- case$name
      expect_null(kept$forest, info = info)
      expect_length(list.files(dir), 3)
      expect_identical(kept$prediction.error, one$prediction.error, info = info)
      expect_identical(kept$predictions, one$predictions, info = info)
      expect_identical(kept$variable.importance, gathered$variable.importance, info = info)
      types <- c("response", "perTree", "terminalNodes", if (case$formula[[2]] == "class") "prob")
      for (type in types) {
        expect_identical(predict(kept, newdata, type = type, na.action = na.exclude, seed = 7),
                         predict(one, newdata, type = type, na.action = na.exclude, seed = 7),
                         info = paste(info, type))
      }
      collected <- collectForest(kept)
      expect_identical(collected$forest, one$forest, info = info)
      expect_identical(collected$inbag.counts, one$inbag.counts, info = info)
      expect_null(collected$kept.forest)
      expect_identical(predict(collected, newdata[-4, ], seed = 7), predict(one, newdata[-4, ], seed = 7))
      unlink(dir, recursive = TRUE)
    }
  })
})

# The Merrow importance chooses best root splits across all trees and sums
# per thread: roots one and three splits deep, several threads, each kind of
# forest, with and without the out-of-bag error.
MERROW_CASES <- list(
  list(name = "regression, roots three splits deep, two threads", formula = y ~ . - class,
       args = list(max.depth.root = 3, prop.best.splits = 0.2, num.threads = 2)),
  list(name = "classification", formula = class ~ . - y, args = list()),
  list(name = "probability", formula = class ~ . - y, args = list(probability = TRUE, max.depth.root = 2)),
  list(name = "regression without out-of-bag error", formula = y ~ . - class, args = list(oob.error = FALSE))
)

test_that("the Merrow importance of a kept forest is that of one process, and collectForest() flags its best splits", {
  data <- keptData()
  data$noise <- rnorm(nrow(data))
  withMultisession({
    for (case in MERROW_CASES) {
      case$args$importance <- "merrow"
      dir <- newForestDir()
      one <- growKept(case, data, num.trees = 20)
      kept <- growKept(case, data, num.trees = 20, distribute = TRUE, num.chunks = 3, forest.dir = dir)
      info <- case$name
      expect_null(kept$forest, info = info)
      expect_identical(kept$variable.importance, one$variable.importance, info = info)
      expect_identical(kept$prediction.error, one$prediction.error, info = info)
      expect_identical(kept$predictions, one$predictions, info = info)
      # The check means something only if best splits were flagged.
      flagged <- sum(unlist(one$forest$is.in.best))
      expect_gt(flagged, 0)
      expect_identical(sum(lengths(kept$kept.forest$best.nodes)), flagged, info = info)
      expect_identical(collectForest(kept)$forest, one$forest, info = info)
      expect_identical(predict(kept, data[1:20, ], seed = 2), predict(one, data[1:20, ], seed = 2), info = info)
      unlink(dir, recursive = TRUE)
    }
  })
})

test_that("class votes that tie are broken as the gathered forest breaks them", {
  data <- keptData()
  newdata <- keptData(300, seed = 9)
  dir <- newForestDir()
  on.exit(unlink(dir, recursive = TRUE))
  one <- growKept(KEPT_CASES[[2]], data, num.trees = 4)
  withMultisession({
    kept <- growKept(KEPT_CASES[[2]], data, num.trees = 4, distribute = TRUE, forest.dir = dir)
    votes <- predict(one, newdata, type = "prob")
    # The case is one only if some rows tie.
    expect_true(any(apply(votes, 1, function(shares) sum(shares == max(shares)) > 1)))
    for (seed in c(1, 2, 3)) {
      expect_identical(predict(kept, newdata, seed = seed), predict(one, newdata, seed = seed), info = seed)
    }
  })
})

test_that("a missing or changed file of a kept forest is refused", {
  data <- keptData()
  dir <- newForestDir()
  on.exit(unlink(dir, recursive = TRUE))
  withMultisession({
    kept <- growKept(KEPT_CASES[[1]], data, distribute = TRUE, num.chunks = 2, forest.dir = dir)
    files <- file.path(dir, kept$kept.forest$chunks$file)
    original <- readBin(files[2], "raw", file.size(files[2]))
    # Another forest's trees in the file of chunk 2.
    other <- growKept(KEPT_CASES[[1]], data, seed = 6)
    expect_error(combineForests(other, kept, data = data), "trees of forest 2, which are kept in files in .*collectForest")
    saveRDS(other$forest, files[2], compress = FALSE)
    expect_error(predict(kept, data[1:5, ]), "chunk 2 .* has changed since the forest was grown")
    expect_error(collectForest(kept), "chunk 2 .* has changed since the forest was grown")
    unlink(files[2])
    expect_error(predict(kept, data[1:5, ]), "chunk 2 .* is missing")
    expect_error(collectForest(kept), "chunk 2 .* is missing")
    writeBin(original, files[2])
    expect_identical(predict(kept, data[1:5, ]), predict(collectForest(kept), data[1:5, ]))
  })
})

test_that("forest.dir is checked before any growth", {
  data <- keptData(50)
  dir <- newForestDir()
  on.exit(unlink(dir, recursive = TRUE))
  cases <- list(
    list(args = list(forest.dir = dir), error = "forest.dir keeps the trees of a forest grown with distribute = TRUE"),
    list(args = list(forest.dir = c(dir, dir), distribute = TRUE), error = "forest.dir must be the path of one folder"),
    list(args = list(forest.dir = file.path(dir, "absent"), distribute = TRUE), error = "does not exist")
  )
  for (case in cases) {
    expect_error(do.call(quillmoor, c(list(y ~ ., data = data[c("a", "y")], num.trees = 4, seed = 1), case$args)),
                 case$error, fixed = TRUE)
  }
  expect_length(list.files(dir), 0)
  expect_error(collectForest(quillmoor(y ~ a, data, num.trees = 2, seed = 1, verbose = FALSE)), "holds its trees")
  expect_error(collectForest(list()), "must be a forest grown by quillmoor()")
})

test_that("functions that read the trees say where a kept forest's trees are and how to gather them", {
  data <- keptData(80)
  dir <- newForestDir()
  on.exit(unlink(dir, recursive = TRUE))
  withMultisession({
    kept <- growKept(KEPT_CASES[[1]], data, num.trees = 6, distribute = TRUE, num.chunks = 2, forest.dir = dir)
  })
  one <- growKept(KEPT_CASES[[1]], data, num.trees = 6)
  place <- sprintf("kept in files in %s (2 chunk files)", normalizePath(dir))
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  cases <- list(
    list(call = quote(treeInfo(kept, 1)), what = "treeInfo() needs the trees of the forest"),
    list(call = quote(drawTree(kept, 1)), what = "drawTree() needs the trees of the forest"),
    list(call = quote(representativeTrees(kept, data, "a")), what = "representativeTrees() needs the trees"),
    list(call = quote(permutationImportance(kept, data)), what = "Permutation importance needs the trees"),
    list(call = quote(partialDependence(kept, "a", data)), what = "Partial dependence needs the trees"),
    list(call = quote(plot(kept, data)), what = "The out-of-bag error curve needs the trees"),
    list(call = quote(combineForests(one, kept, data = data)), what = "Combining forests needs the trees of forest 2")
  )
  for (case in cases) {
    info <- deparse(case$call)
    error <- tryCatch({
      eval(case$call)
      NULL
    }, error = conditionMessage)
    expect_false(is.null(error), info = info)
    expect_true(startsWith(error, case$what), info = info)
    expect_true(grepl(place, error, fixed = TRUE), info = info)
    expect_true(grepl("collectForest(", error, fixed = TRUE), info = info)
  }
  shown <- capture.output(print(kept))
  line <- grep("^Trees kept in files:", shown, value = TRUE)
  expect_length(line, 1)
  expect_true(endsWith(line, paste(normalizePath(dir), "(2 chunk files)")))
  expect_false(any(grepl("Trees kept in files", capture.output(print(one)))))
  # Gathered, the forest serves them all again.
  collected <- collectForest(kept)
  expect_identical(treeInfo(collected, 2), treeInfo(one, 2))
  expect_identical(partialDependence(collected, "a", data, num.threads = 1),
                   partialDependence(one, "a", data, num.threads = 1))
})
