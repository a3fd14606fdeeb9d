# The README's R code and every help page's examples, run as a new user runs
# them: with the thread counts they set left out, so that a default the
# examples never use (num.threads = NULL) is exercised too. R CMD check runs
# the examples as written; the README is not part of the built package, so
# these tests need the source tree and skip without it.

sourceTree <- function() {
  root <- normalizePath(file.path("..", ".."), mustWork = FALSE)
  description <- file.path(root, "DESCRIPTION")
  if (!file.exists(description) || !file.exists(file.path(root, "README.md")) ||
      !dir.exists(file.path(root, "man")) ||
      !identical(unname(read.dcf(description, "Package")[1, 1]), "quillmoor")) {
    return(NULL)
  }
  root
}

# The code with every `num.threads = <number>` argument removed.
withDefaultThreads <- function(code) {
  gsub(",\\s*num\\.threads\\s*=\\s*[0-9]+", "", code)
}

# Evaluates `code` expression by expression in a fresh environment, in a
# temporary working directory (the README saves a forest there) and with
# plots going to a null device; visible values are printed, as at the
# console, so that print methods run too.
runAsUser <- function(code) {
  directory <- tempfile("examples-")
  dir.create(directory)
  previous <- setwd(directory)
  grDevices::pdf(NULL)
  device <- grDevices::dev.cur()
  on.exit({
    grDevices::dev.off(device)
    setwd(previous)
    unlink(directory, recursive = TRUE)
  })
  environment <- new.env(parent = globalenv())
  utils::capture.output(for (expression in parse(text = code, keep.source = FALSE)) {
    shown <- withVisible(eval(expression, environment))
    if (shown$visible) print(shown$value)
  })
  invisible(environment)
}

# The ```r blocks of a Markdown file, one string each.
markdownRBlocks <- function(path) {
  lines <- readLines(path, warn = FALSE)
  starts <- grep("^```r\\s*$", lines)
  fences <- grep("^```\\s*$", lines)
  vapply(starts, function(start) {
    end <- fences[fences > start][1]
    paste(lines[seq.int(start + 1, end - 1)], collapse = "\n")
  }, character(1))
}

# Code that needs a cluster of other hosts, or data the reader has, cannot
# run here.
needsCluster <- function(code) {
  grepl("plan\\((cluster|batchtools)", code)
}

test_that("withDefaultThreads leaves out the thread counts and nothing else", {
  cases <- list(
    c("quillmoor(y ~ ., d, num.threads = 2)", "quillmoor(y ~ ., d)"),
    c("predict(rf, d, num.threads=16, seed = 1)", "predict(rf, d, seed = 1)"),
    c("f(x,\n  num.threads = 2)", "f(x)"),
    c("f(num.threads.x = 2)", "f(num.threads.x = 2)"),
    c("f(x, seed = 2)", "f(x, seed = 2)"))
  for (case in cases) {
    expect_identical(withDefaultThreads(case[1]), case[2], info = case[1])
  }
})

test_that("the README's R code runs with the defaults a user leaves", {
  root <- sourceTree()
  skip_if(is.null(root), "the README is in the source tree only")
  blocks <- markdownRBlocks(file.path(root, "README.md"))
  expect_gt(length(blocks), 0)
  for (i in seq_along(blocks)) {
    if (needsCluster(blocks[i])) {
      next
    }
    expect_error(runAsUser(withDefaultThreads(blocks[i])), NA, info = sprintf("README block %d", i))
  }
})

test_that("every help page's examples run with the defaults a user leaves", {
  root <- sourceTree()
  skip_if(is.null(root), "the help sources are in the source tree only")
  pages <- list.files(file.path(root, "man"), pattern = "\\.Rd$", full.names = TRUE)
  expect_gt(length(pages), 0)
  for (page in pages) {
    file <- tempfile(fileext = ".R")
    # Code under \dontrun (a cluster of other hosts) comes out commented.
    tools::Rd2ex(page, file, commentDontrun = TRUE)
    if (!file.exists(file)) {
      next
    }
    code <- paste(readLines(file, warn = FALSE), collapse = "\n")
    unlink(file)
    expect_error(runAsUser(withDefaultThreads(code)), NA, info = basename(page))
  }
})
