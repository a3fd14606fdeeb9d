# Grows and applies a small forest 600 times in one R session and checks that
# the session's memory stays flat: the resident size (VmRSS) after call 600
# may exceed the one after call 200 by at most a small margin. The allocator
# keeps raising its high-water mark for the first hundred calls or so (trees of
# different sizes leave differently sized holes) and then levels off, so the
# window starts at call 200; a leak of even 30 kB per call still shows as
# 12 MiB over the 400 calls. Prints the figures.
#
# Usage: Rscript tools/memory-check.R [margin in MiB, default 8]
library(quillmoor)

args <- commandArgs(trailingOnly = TRUE)
margin_mib <- if (length(args) > 0) as.numeric(args[1]) else 8

residentMib <- function() {
  invisible(gc())
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmRSS:\\s*([0-9]+) kB$", "\\1", line)) / 1024
}

set.seed(1)
n <- 2000
data <- data.frame(a = runif(n), b = runif(n), c = runif(n), f = factor(sample(c("u", "v", "w"), n, TRUE)))
data$y <- 3 * data$a + (data$f == "v") + rnorm(n, sd = 0.2)

checkpoints <- c(20, 200, 400, 600)
resident <- numeric(0)
started <- proc.time()[["elapsed"]]
cat(sprintf("before the first call: VmRSS %.1f MiB\n", residentMib()))
for (i in seq_len(max(checkpoints))) {
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, num.root.candidates = 10, keep.inbag = TRUE,
                  num.threads = 2, seed = i, verbose = FALSE)
  predictions <- predict(rf, data, num.threads = 2)
  stopifnot(length(predictions) == n)
  if (i %in% checkpoints) {
    resident[as.character(i)] <- residentMib()
    cat(sprintf("after call %3d: VmRSS %.1f MiB\n", i, resident[as.character(i)]))
  }
}
growth <- resident[["600"]] - resident[["200"]]
cat(sprintf("growth from call 200 to call 600: %.1f MiB (allowed %.1f MiB); %.0f s\n", growth, margin_mib,
            proc.time()[["elapsed"]] - started))
if (growth > margin_mib) {
  cat("memory check FAILED: the session's memory grows with repeated calls\n")
  quit(status = 1)
}
cat("memory check passed\n")
