# Small data sets shared by the tests.

regressionData <- function(n = 200, seed = 1) {
  set.seed(seed)
  x1 <- runif(n)
  x2 <- runif(n)
  noise <- matrix(runif(n * 3), n, 3, dimnames = list(NULL, c("n1", "n2", "n3")))
  data.frame(y = 10 * x1 + 5 * (x2 > 0.5) + rnorm(n, sd = 0.3), x1 = x1, x2 = x2, noise)
}

# Separable two-class data: the class is decided by x1 alone.
separableData <- function(n = 120, seed = 2) {
  set.seed(seed)
  x1 <- c(runif(n / 2, 0, 1), runif(n / 2, 2, 3))
  data.frame(class = factor(rep(c("low", "high"), each = n / 2), levels = c("low", "high")),
             x1 = x1, x2 = runif(n))
}

# The raw engine call with the package's defaults for everything not given.
rawCall <- function(...) {
  quillmoor:::engineCall(list(...))
}

regressionMatrix <- function(n = 60, seed = 3) {
  set.seed(seed)
  x <- matrix(runif(n * 3), n, 3)
  cbind(y = x[, 1] * 4 + rnorm(n, sd = 0.1), a = x[, 1], b = x[, 2], c = x[, 3])
}

# The value of `expr` and the lines it wrote to R's error console.
captureMessages <- function(expr) {
  messages <- character(0)
  connection <- textConnection("messages", "w", local = TRUE)
  sink(connection, type = "message")
  value <- tryCatch(expr, finally = {
    sink(type = "message")
    close(connection)
  })
  list(value = value, messages = messages)
}

# The value of `expr` without the notes (warnings) and messages of the
# engine.
quietly <- function(expr) {
  suppressWarnings(suppressMessages(expr))
}

# Runs R code in a fresh R process that sees this session's libraries, under
# a `ulimit -v` (in kB) if given; returns its output lines (standard output
# and errors) with the exit status as attribute "status".
runInFreshR <- function(code, memory_limit_kb = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")), code), script)
  command <- paste(shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla", shQuote(script))
  if (!is.null(memory_limit_kb)) {
    command <- sprintf("ulimit -v %d && %s", memory_limit_kb, command)
  }
  output <- suppressWarnings(system2("sh", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE))
  if (is.null(attr(output, "status"))) {
    attr(output, "status") <- 0L
  }
  output
}

# The value of a drawing made into a PNG file, so that tests draw without a
# screen and leave no Rplots.pdf behind.
drawToPng <- function(expr, width = 900, height = 600) {
  grDevices::png(tempfile(fileext = ".png"), width = width, height = height)
  on.exit(grDevices::dev.off())
  expr
}
