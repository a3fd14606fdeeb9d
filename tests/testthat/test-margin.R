# Out-of-bag votes, the confusion matrix and margins of classification
# forests.

# A forest of 30 trees on iris, where every row is out of bag in some trees.
irisForest <- function(...) {
  quillmoor(Species ~ ., data = iris, num.trees = 30, num.threads = 2, seed = 7, verbose = FALSE, ...)
}

test_that("out-of-bag vote shares agree with the per-tree votes of the trees that left each row out", {
  rf <- irisForest(keep.inbag = TRUE)
  shares <- predict(rf, type = "prob")
  expect_equal(dim(shares), c(150, 3))
  expect_equal(colnames(shares), levels(iris$Species))
  votes <- predict(rf, iris, type = "perTree")
  out_of_bag <- sapply(rf$inbag.counts, function(counts) counts == 0)
  expected <- t(vapply(seq_len(150), function(i) {
    own <- votes[i, out_of_bag[i, ]]
    vapply(levels(iris$Species), function(level) mean(own == level), numeric(1))
  }, numeric(3)))
  expect_equal(unname(shares), unname(expected))
  # The out-of-bag prediction is one of the classes with the most votes.
  winners <- shares == apply(shares, 1, max)
  expect_true(all(winners[cbind(seq_len(150), as.integer(predict(rf)))]))
})

test_that("the confusion matrix counts observed against out-of-bag predicted classes", {
  rf <- irisForest()
  confusion <- rf$confusion
  expect_equal(dimnames(confusion), list(levels(iris$Species), c(levels(iris$Species), "class.error")))
  counts <- table(iris$Species, predict(rf))
  expect_equal(unname(confusion[, 1:3]), unname(unclass(counts)))
  expect_equal(unname(confusion[, "class.error"]), unname(1 - diag(counts) / rowSums(counts)))
  expect_equal(sum(confusion[, 1:3]) - sum(diag(confusion[, 1:3])), rf$prediction.error * 150)
  expect_output(print(rf), "class.error")
})

test_that("models without out-of-bag votes say so or keep working", {
  no_oob <- irisForest(oob.error = FALSE)
  expect_null(no_oob$confusion)
  expect_error(predict(no_oob, type = "prob"), "oob.error = FALSE")
  expect_error(margin(no_oob), "oob.error = FALSE")
  saved_earlier <- irisForest()
  saved_earlier$oob.votes <- NULL
  saved_earlier$confusion <- NULL
  expect_error(predict(saved_earlier, type = "prob"), "no out-of-bag votes")
  expect_output(print(saved_earlier), "class.error")
  expect_equal(dim(predict(saved_earlier, iris[1:2, ], type = "prob")), c(2, 3))
})

test_that("rows left out by na.exclude get NA vote shares in their places", {
  data <- iris
  data$Sepal.Width[c(3, 10)] <- NA
  rf <- quillmoor(Species ~ ., data = data, num.trees = 20, na.action = na.exclude, num.threads = 2, seed = 1,
                  verbose = FALSE)
  shares <- predict(rf, type = "prob")
  expect_equal(nrow(shares), 150)
  expect_true(all(is.na(shares[c(3, 10), ])))
  expect_equal(unname(rowSums(shares[-c(3, 10), ])), rep(1, 148))
})

test_that("a row that every tree held has no vote shares and no margin", {
  # Without replacement and with all rows drawn, no row is ever out of bag.
  rf <- quietly(quillmoor(class ~ ., data = separableData(), num.trees = 5, sample.with.replacement = FALSE,
                          sample.fraction = 1, num.threads = 2, seed = 1, verbose = FALSE))
  expect_true(all(is.na(predict(rf, type = "prob"))))
  expect_true(all(is.na(margin(rf))))
})

test_that("margins are the observed class's share minus the largest other share", {
  cases <- list(
    list(shares = rbind(c(a = 0.7, b = 0.2, c = 0.1), c(0.2, 0.5, 0.3), c(0.4, 0.4, 0.2)),
         observed = c("a", "a", "b"), expected = c(0.5, -0.3, 0)),
    # Vote counts are turned into shares.
    list(shares = rbind(c(a = 3, b = 1), c(0, 4)), observed = c("b", "b"), expected = c(-0.5, 1)),
    # A row without votes or without an observed class has no margin.
    list(shares = rbind(c(a = 0, b = 0), c(0.25, 0.75)), observed = factor(c("a", NA), levels = c("a", "b")),
         expected = c(NA_real_, NA_real_))
  )
  for (case in cases) {
    m <- margin(case$shares, case$observed)
    expect_equal(unname(m), case$expected)
    expect_equal(names(m), as.character(case$observed))
  }
})

test_that("margins of a model come from its out-of-bag votes", {
  rf <- irisForest()
  m <- margin(rf)
  expect_equal(unname(m), unname(margin(predict(rf, type = "prob"), iris$Species)))
  expect_equal(names(m), as.character(iris$Species))
  expect_equal(mean(m < 0), rf$prediction.error, tolerance = 0.02)
  probability <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 30, num.threads = 2,
                           seed = 7, verbose = FALSE)
  expect_equal(unname(margin(probability)), unname(margin(predict(probability), iris$Species)))
})

test_that("margin() refuses what it cannot measure", {
  cases <- list(
    list(call = quote(margin(quillmoor(mpg ~ ., data = mtcars, num.trees = 5, num.threads = 2, seed = 1,
                                       verbose = FALSE))), error = "regression forest"),
    list(call = quote(margin(matrix(c(0.5, 0.5), 1, dimnames = list(NULL, c("a", "b"))), "c")),
         error = "no column for: c"),
    list(call = quote(margin(matrix(c(0.5, 0.5), 1, dimnames = list(NULL, c("a", "b"))), c("a", "b"))),
         error = "2 values for 1 rows"),
    list(call = quote(margin(matrix(c(0.5, 0.5), 1), "a")), error = "named by class"),
    list(call = quote(margin(matrix(c(-1, 2), 1, dimnames = list(NULL, c("a", "b"))), "a")),
         error = "not negative"),
    list(call = quote(margin(matrix(c(0.5, 0.5), 1, dimnames = list(NULL, c("a", "b"))))), error = "observed"),
    # randomForest's generic, where it is loaded, has no method either.
    list(call = quote(margin(list(1))), error = "method for")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$error, fixed = TRUE)
  }
})

test_that("forests grown apart and combined, or grown in chunks, have the votes of all their trees", {
  first <- irisForest(keep.inbag = TRUE)
  second <- quillmoor(Species ~ ., data = iris, num.trees = 20, keep.inbag = TRUE, num.threads = 2, seed = 8,
                      verbose = FALSE)
  combined <- combineForests(first, second, data = iris)
  expect_equal(combined$oob.votes, first$oob.votes + second$oob.votes)
  expect_equal(unname(combined$confusion[, 1:3]), unname(unclass(table(iris$Species, predict(combined)))))
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  chunked <- irisForest(distribute = TRUE, num.chunks = 3)
  expect_identical(chunked$oob.votes, irisForest()$oob.votes)
})
