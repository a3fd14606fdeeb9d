test_that("genotypes are packed four samples to a byte, first sample in the high bits", {
  snp <- matrix(c(0, 1, 2, 0, 2), ncol = 1)
  packed <- quillmoor:::packSnpData(snp)
  expect_equal(dim(packed), c(2, 1))
  # codes 1, 2, 3, 1 -> 01 10 11 01; then code 3 and padding 0 -> 11 00 00 00
  expect_equal(as.integer(packed), c(strtoi("01101101", base = 2), strtoi("11000000", base = 2)))
})

test_that("a forest grows on genotypes and predicts new samples, also fewer than five", {
  set.seed(8)
  n <- 200
  snp <- matrix(sample(0:2, n * 4, replace = TRUE), n, 4, dimnames = list(NULL, paste0("rs", 1:4)))
  covariate <- runif(n)
  y <- 3 * (snp[, "rs2"] == 2) + covariate + rnorm(n, sd = 0.1)
  for (order in c(FALSE, TRUE)) {
    rf <- quillmoor(x = data.frame(covariate = covariate), y = y, snp.data = snp, order.snps = order,
                    importance = "impurity", num.trees = 40, num.threads = 2, seed = 4)
    expect_equal(rf$num.independent.variables, 5)
    expect_equal(names(which.max(importance(rf))), "rs2")
    expect_equal("snp.order" %in% names(rf$forest), order)
    all <- predict(rf, data.frame(covariate = covariate), snp.data = snp)
    few <- predict(rf, data.frame(covariate = covariate[1:3]), snp.data = snp[1:3, , drop = FALSE])
    expect_equal(few, all[1:3])
    expect_lt(mean((all - y)^2), var(y) / 4)
  }
  expect_error(predict(rf, data.frame(covariate = covariate)), "snp.data")
  expect_error(quillmoor(x = data.frame(covariate = covariate), y = y, snp.data = snp + 1), "genotypes 0, 1 and 2")
})
