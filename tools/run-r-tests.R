# Runs the testthat suite against the installed package and writes the
# numbers of passed and failed tests to the file named on the command line.
args <- commandArgs(trailingOnly = TRUE)
counts_file <- args[1]
# The tests run as in development, print() snapshots included (testthat
# skips snapshots where NOT_CRAN is unset, as under R CMD check).
Sys.setenv(NOT_CRAN = "true")
library(testthat)
library(quillmoor)
results <- testthat::test_dir("tests/testthat", reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE, load_package = "installed", package = "quillmoor")
df <- as.data.frame(results)
failed <- sum(df$failed > 0 | df$error)
passed <- sum(!(df$failed > 0 | df$error) & !df$skipped)
writeLines(paste(passed, failed), counts_file)
cat(sprintf("R tests: %d passed, %d failed, %d skipped\n", passed, failed, sum(df$skipped & !(df$failed > 0 | df$error))))
quit(status = if (failed > 0) 1 else 0)
