# Training data given to a distributed growth as a file that every worker
# reads itself: the forest of one process on the data frame, and the faults
# of the file.

skip_if_not_installed("future")

fileData <- function(n = 180, seed = 2) {
  set.seed(seed)
  data <- data.frame(a = runif(n), b = runif(n), f = factor(sample(c("v", "u", "w"), n, replace = TRUE),
                                                            levels = c("w", "v", "u")))
  data$y <- 2 * data$a + (data$f == "u") + rnorm(n, sd = 0.3)
  data$class <- cut(data$y, c(-Inf, 1, 2, Inf), labels = c("low", "mid", "high"))
  data$a[c(5, 40)] <- NA
  data
}

saveData <- function(data) {
  path <- tempfile("data-", fileext = ".rds")
  saveRDS(data, path, compress = FALSE)
  path
}

# The missing values, a factor's own level order and a transformed term are
# coded by every worker as by the caller.
FILE_CASES <- list(
  list(name = "regression, impurity, na.omit", formula = y ~ a + b + f,
       args = list(importance = "impurity", na.action = na.omit)),
  list(name = "classification, Merrow, na.impute, log term", formula = class ~ log(b) + f + a,
       args = list(importance = "merrow", na.action = na.impute, prop.best.splits = 0.2)),
  list(name = "probability, unordered partition", formula = class ~ a + f,
       args = list(probability = TRUE, unordered.factors = "partition", na.action = na.omit))
)

test_that("a forest grown from a data file on the workers is the forest of one process", {
  data <- fileData()
  path <- saveData(data)
  on.exit(unlink(path))
  previous <- future::plan()
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(previous), add = TRUE)
  for (case in FILE_CASES) {
    grow <- function(data, ...) {
      suppressWarnings(suppressMessages(do.call(quillmoor, c(list(case$formula, data = data, num.trees = 12,
                                                                   num.threads = 1, seed = 4, verbose = FALSE),
                                                              case$args, list(...)))))
    }
    one <- grow(data)
    from_file <- grow(path, distribute = TRUE, num.chunks = 3)
    for (element in c("forest", "predictions", "prediction.error", "variable.importance", "na.action",
                      "imputation")) {
      if (element == "variable.importance" && identical(case$args$importance, "impurity")) {
        expect_equal(from_file[[element]], one[[element]], tolerance = 1e-12, info = case$name)
      } else {
        expect_identical(from_file[[element]], one[[element]], info = paste(case$name, element))
      }
    }
  }
  # The data do not travel with the futures: ten times the rows, the same
  # bytes sent.
  larger <- saveData(data[rep(seq_len(nrow(data)), 10), ])
  on.exit(unlink(larger), add = TRUE)
  sent <- lapply(c(path, larger), function(file) {
    quillmoor(y ~ a + b, data = file, na.action = na.omit, num.trees = 4, seed = 1, verbose = FALSE,
              distribute = TRUE)$distribution$workers$bytes.sent
  })
  expect_identical(sent[[2]], sent[[1]])
})

test_that("a data file is refused where it cannot be read or is not the caller's", {
  data <- fileData(60)
  path <- saveData(data)
  not_data <- saveData(list(a = 1))
  text <- tempfile(fileext = ".rds")
  writeLines("a,b", text)
  on.exit(unlink(c(path, not_data, text)))
  cases <- list(
    list(data = path, args = list(), error = "is for distribute = TRUE"),
    list(data = c(path, path), args = list(distribute = TRUE), error = "the path of one file"),
    list(data = tempfile(), args = list(distribute = TRUE), error = "does not exist"),
    list(data = not_data, args = list(distribute = TRUE), error = "holds list, not a data frame"),
    list(data = text, args = list(distribute = TRUE), error = "cannot be read as a file of saveRDS()")
  )
  for (case in cases) {
    expect_error(do.call(quillmoor, c(list(y ~ a + b, data = case$data, num.trees = 4, seed = 1), case$args)),
                 case$error, fixed = TRUE)
  }
  expect_error(quillmoor(x = data["a"], data = path, distribute = TRUE, num.trees = 2, seed = 1),
               "needs a formula")

  # A file changed after the caller read it: the worker's coded data differ.
  recipe <- quillmoor:::dataFileRecipe(path, y ~ a + b, "na.omit", FALSE, "auto", "standard",
                                       list(data_matrix = quillmoor:::engineMatrixFromFile(
                                         list(path = path, formula = y ~ a + b, rule = "na.omit",
                                              probability = FALSE, unordered.factors = "auto",
                                              splitrule = "standard", summary = NULL), check = FALSE)))
  expect_identical(dim(quillmoor:::engineMatrixFromFile(recipe)), c(58L, 3L))
  data$b[7] <- data$b[7] + 1e-9
  saveRDS(data, path, compress = FALSE)
  expect_error(quillmoor:::engineMatrixFromFile(recipe), "differs from the one the calling session read")
})
