# Training data given as a file that every worker reads itself.
#
# Data beyond future's limit on what a future may carry (500 MiB by
# default), or data that should not be copied once per worker through the
# calling session (a scheduler's plan writes a copy per job into its
# registry), can be given to quillmoor(..., distribute = TRUE) as the path of
# a file on storage that the workers share. The file is R's own
# serialization of the data frame (saveRDS(data, file, compress = FALSE)):
# of the formats Debian's packages read, it was the fastest to read for 1
# and 10 million rows of 10 columns (bench/bench_data_file.R), it keeps the
# numbers exactly and the factors' levels, and it needs no other package.
# data.table's fwrite()/fread() took longer to read and keeps neither.
#
# The calling session reads the file too, to check the data and to code it
# as one process does; each worker codes what it read in the same way and
# compares a summary of its coded data with the caller's, so that a file
# changed while the call runs is refused instead of growing trees on other
# data.

# The checked path of a data file, or NULL when `data` is not one.
dataFilePath <- function(data, formula, distribute) {
  if (!is.character(data)) {
    return(NULL)
  }
  if (length(data) != 1 || is.na(data) || !nzchar(data)) {
    stop("data must be a data frame, or with distribute = TRUE the path of one file.", call. = FALSE)
  }
  if (!isTRUE(distribute)) {
    stop("data as a file (", data, ") is for distribute = TRUE, whose workers read it themselves; ",
         "in one session, give the data frame: readRDS(\"", data, "\").", call. = FALSE)
  }
  if (is.null(formula)) {
    stop("data as a file needs a formula naming the response.", call. = FALSE)
  }
  if (!file.exists(data) || dir.exists(data)) {
    stop(sprintf("The data file %s does not exist.", data), call. = FALSE)
  }
  normalizePath(data)
}

# The data frame in the file `path`, saved by saveRDS().
readDataFile <- function(path) {
  data <- tryCatch(readRDS(path), error = function(e) {
    stop(sprintf("The data file %s cannot be read as a file of saveRDS(): %s", path, conditionMessage(e)),
         call. = FALSE)
  })
  if (!is.data.frame(data)) {
    stop(sprintf("The data file %s holds %s, not a data frame.", path, class(data)[1]), call. = FALSE)
  }
  data
}

# What a worker needs to code the data of the file as the caller did: the
# request's choices and a summary of the caller's coded data. The formula
# travels without its environment, which may hold the caller's data.
dataFileRecipe <- function(path, formula, rule, probability, unordered.factors, splitrule, engine_data) {
  if (inherits(formula, "formula")) {
    environment(formula) <- globalenv()
  }
  list(path = path, formula = formula, rule = rule, probability = probability,
       unordered.factors = unordered.factors, splitrule = splitrule,
       summary = codedDataSummary(engine_data$data_matrix))
}

# The coded data matrix of the file, as quillmoor() codes it; refused (unless
# `check` is FALSE) when it differs from the caller's.
engineMatrixFromFile <- function(recipe, check = TRUE) {
  data <- readDataFile(recipe$path)
  input <- trainingInput(recipe$formula, data, NULL, NULL)
  rm(data)
  complete <- suppressMessages(trainingWithoutMissing(input$x, input$y, recipe$rule, input$response_name))
  response <- describeResponse(complete$y, recipe$probability, input$response_name)
  predictors <- prepareTrainingPredictors(complete$x, response, recipe$unordered.factors, recipe$splitrule, NULL)
  data_matrix <- predictors$engine_data$data_matrix
  if (check && !identical(codedDataSummary(data_matrix), recipe$summary)) {
    stop(sprintf("The data file %s read here differs from the one the calling session read: %s",
                 recipe$path, "it changed during the call, or the workers see another file of that name."),
         call. = FALSE)
  }
  data_matrix
}

# Size, names and per column the sum of the values, their sum weighted by
# row position and the number missing: other values, rows or row orders
# change it.
codedDataSummary <- function(data_matrix) {
  position <- seq_len(nrow(data_matrix)) / max(1, nrow(data_matrix))
  list(dim = dim(data_matrix), names = colnames(data_matrix),
       sums = colSums(data_matrix, na.rm = TRUE),
       weighted = vapply(seq_len(ncol(data_matrix)), function(j) sum(data_matrix[, j] * position, na.rm = TRUE),
                         numeric(1)),
       missing = colSums(is.na(data_matrix)))
}

# The shared settings of a worker with the data matrix read from the data
# file, when the caller sent the file's recipe instead of the matrix.
withDataFromFile <- function(shared) {
  recipe <- attr(shared, "data.file")
  if (is.null(recipe)) {
    return(shared)
  }
  attr(shared, "data.file") <- NULL
  shared$data_matrix <- engineMatrixFromFile(recipe)
  shared
}
