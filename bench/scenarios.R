# Data of the benchmark scenarios and the CSV files through which every system
# (quillmoor, randomForest, scikit-learn) reads the very same numbers.
# Sourced by bench_r.R and forest_digest.R.

# Friedman #1 with noise sd 1: x1..x10 uniform on [0, 1], y from x1..x5;
# columns beyond the tenth are further uniform noise columns.
friedmanData <- function(n, p, seed) {
  stopifnot(p >= 10)
  set.seed(seed)
  generated <- mlbench::mlbench.friedman1(n, sd = 1)
  x <- generated$x
  if (p > 10) {
    x <- cbind(x, matrix(stats::runif(n * (p - 10)), nrow = n))
  }
  colnames(x) <- paste0("x", seq_len(p))
  list(x = x, y = generated$y)
}

# Two classes (Breiman's twonorm): p normal variables with unit variance whose
# means are +-1/sqrt(p) by class. The response is coded 0/1.
twonormData <- function(n, p, seed) {
  set.seed(seed)
  generated <- mlbench::mlbench.twonorm(n, d = p)
  x <- generated$x
  colnames(x) <- paste0("x", seq_len(p))
  list(x = x, y = as.integer(generated$classes) - 1L)
}

benchData <- function(kind, n, p, seed) {
  switch(kind,
         friedman = friedmanData(n, p, seed),
         twonorm = twonormData(n, p, seed),
         stop("Unknown data kind: ", kind))
}

# The response in the first column, named y, then x1..xp.
writeBenchCsv <- function(data, file) {
  utils::write.table(cbind(y = data$y, data$x), file, sep = ",", row.names = FALSE,
                     col.names = TRUE, quote = FALSE)
}

readBenchCsv <- function(file) {
  header <- strsplit(readLines(file, n = 1), ",", fixed = TRUE)[[1]]
  values <- scan(file, what = double(), sep = ",", skip = 1, quiet = TRUE)
  table <- matrix(values, ncol = length(header), byrow = TRUE)
  rm(values)
  x <- table[, -1, drop = FALSE]
  colnames(x) <- header[-1]
  list(x = x, y = table[, 1])
}
