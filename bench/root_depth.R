#!/usr/bin/env Rscript
# Where one-split roots overtake roots of depth 3 for classification: Sonar
# with 0, 100, 300 and 1,000 uniform noise columns, 70% of the rows grown on
# (200 trees, seeds 1 to 5), the held-out misclassification rate of each
# depth averaged over the seeds. A hand-run script.
#
#   R_LIBS=build/rlib bench/root_depth.R
suppressPackageStartupMessages(library(quillmoor))
env <- new.env(); utils::data(list = "Sonar", package = "mlbench", envir = env); sonar <- env$Sonar
res <- NULL
for (k in c(0, 100, 300, 1000)) for (seed in 1:5) {
  set.seed(seed + 500)
  d <- sonar
  if (k > 0) { noise <- matrix(runif(nrow(sonar) * k), nrow(sonar)); colnames(noise) <- paste0("n", 1:k); d <- cbind(sonar, noise) }
  set.seed(seed); tr <- sample(nrow(d), round(nrow(d) * 0.7))
  x <- d[, names(d) != "Class"]; y <- d$Class
  for (depth in c(1, 3)) {
    m <- quillmoor(x = x[tr, ], y = y[tr], num.trees = 200, seed = seed, num.threads = 2, max.depth.root = depth)
    err <- mean(predict(m, x[-tr, ]) != y[-tr])
    res <- rbind(res, data.frame(p = ncol(x), seed = seed, depth = depth, err = err))
  }
}
print(aggregate(err ~ p + depth, res, mean))
