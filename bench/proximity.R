#!/usr/bin/env Rscript
# Proximities against randomForest, by hand:
#   1. iris, 500 trees each: the Spearman rank correlation of the outlier
#      scores (all pairs, and out-of-bag pairs as randomForest's default
#      oob.prox), and of the first two coordinates of the classical scaling
#      (MDSplot's; their signs are arbitrary, so |rho| is shown);
#   2. time at n = 10,000 (twonorm, 20 predictors, 100 trees, 2 threads for
#      quillmoor): quillmoor's growth and proximity() against
#      randomForest(proximity = TRUE), whose proximities come with growth.
#
#   R_LIBS=build/rlib Rscript bench/proximity.R
suppressPackageStartupMessages({
  library(quillmoor)
  library(randomForest)
})
spearman <- function(a, b) stats::cor(a, b, method = "spearman", use = "complete.obs")

set.seed(1)
rf_rf <- randomForest(Species ~ ., data = iris, ntree = 500, proximity = TRUE)
rf_all <- randomForest(Species ~ ., data = iris, ntree = 500, proximity = TRUE, oob.prox = FALSE)
qm <- quillmoor(Species ~ ., data = iris, num.trees = 500, keep.inbag = TRUE, num.threads = 2, seed = 1,
                verbose = FALSE)
prox_all <- proximity(qm, iris, num.threads = 2)
prox_oob <- proximity(qm, iris, oob = TRUE, num.threads = 2)
cat("iris, 500 trees: Spearman rank correlation of the outlier scores with randomForest's\n")
cat(sprintf("  all pairs        (oob.prox = FALSE): %.3f\n",
            spearman(outlier(prox_all, cls = iris$Species), randomForest::outlier(rf_all$proximity, cls = iris$Species))))
cat(sprintf("  out-of-bag pairs (oob.prox = TRUE):  %.3f\n",
            spearman(outlier(prox_oob, cls = iris$Species), randomForest::outlier(rf_rf$proximity, cls = iris$Species))))
mds_qm <- stats::cmdscale(1 - prox_all, k = 2)
mds_rf <- stats::cmdscale(1 - rf_all$proximity, k = 2)
cat(sprintf("  scaling, all pairs: |rho| of dimension 1 %.3f, dimension 2 %.3f\n",
            abs(spearman(mds_qm[, 1], mds_rf[, 1])), abs(spearman(mds_qm[, 2], mds_rf[, 2]))))
cat(sprintf("  proximity of the same species / of different species: quillmoor %.3f / %.3f, randomForest %.3f / %.3f\n",
            mean(prox_all[outer(iris$Species, iris$Species, "==")]),
            mean(prox_all[outer(iris$Species, iris$Species, "!=")]),
            mean(rf_all$proximity[outer(iris$Species, iris$Species, "==")]),
            mean(rf_all$proximity[outer(iris$Species, iris$Species, "!=")])))

# twonorm: two Gaussian classes in 20 dimensions, means +-a.
n <- 10000
p <- 20
a <- 2 / sqrt(p)
set.seed(2)
y <- factor(sample(c("a", "b"), n, replace = TRUE))
x <- matrix(rnorm(n * p), n, p) + ifelse(y == "a", a, -a)
colnames(x) <- paste0("x", seq_len(p))
data <- data.frame(y = y, x)
# Elapsed and CPU seconds (all threads) of expr: on a shared machine the
# elapsed time says little, the CPU time what the work costs.
timed <- function(expr) {
  time <- system.time(expr)
  c(elapsed = unname(time["elapsed"]), cpu = unname(time["user.self"] + time["sys.self"]))
}
t_rf <- timed(big_rf <- randomForest(y ~ ., data = data, ntree = 100, proximity = TRUE, oob.prox = FALSE))
t_grow <- timed(big_qm <- quillmoor(y ~ ., data = data, num.trees = 100, num.threads = 2, seed = 1, verbose = FALSE))
t_prox <- timed(big_prox <- proximity(big_qm, data, num.threads = 2))
t_near <- timed(proximity(big_qm, data, k = 10, num.threads = 2))
show <- function(time) sprintf("%.1f s (CPU %.1f s)", time[["elapsed"]], time[["cpu"]])
cat(sprintf("\nn = %d, 100 trees:\n  randomForest(proximity = TRUE): %s\n", n, show(t_rf)))
cat(sprintf("  quillmoor growth %s + proximity() %s; k = 10 nearest rows %s\n", show(t_grow), show(t_prox),
            show(t_near)))
cat(sprintf("  ratio quillmoor / randomForest: elapsed %.2f, CPU %.2f\n",
            (t_grow[["elapsed"]] + t_prox[["elapsed"]]) / t_rf[["elapsed"]],
            (t_grow[["cpu"]] + t_prox[["cpu"]]) / t_rf[["cpu"]]))
rm(big_prox, big_rf)
