# Combining forests grown separately: all trees predict, the out-of-bag
# error is recomputed from the in-bag counts (or said to be unknown), and
# forests that were not grown alike are refused with what differs.

combineData <- function(n = 150, seed = 8) {
  set.seed(seed)
  data <- data.frame(a = runif(n), b = runif(n), f = factor(sample(c("p", "q", "r"), n, replace = TRUE)))
  data$y <- 2 * data$a + (data$f == "q") + rnorm(n, sd = 0.2)
  data$class <- factor(ifelse(data$y > 1.5, "up", "down"), levels = c("up", "down", "never"))
  data
}

growFor <- function(formula, data, seed, ...) {
  quietly(quillmoor(formula, data, num.trees = 11, keep.inbag = TRUE, num.threads = 2, seed = seed,
                    verbose = FALSE, ...))
}

# Out-of-bag predictions computed here from per-tree predictions and in-bag
# counts: per sample, the mean over the trees that left it out.
outOfBagByHand <- function(model, data) {
  per_tree <- predict(model, data, type = "perTree", num.threads = 1)
  out <- sapply(model$forest$inbag.counts, function(counts) counts == 0)
  if (length(dim(per_tree)) == 3) {
    return(sapply(seq_len(dim(per_tree)[2]), function(k) rowSums(per_tree[, k, ] * out) / rowSums(out)))
  }
  rowSums(per_tree * out) / rowSums(out)
}

test_that("a combined forest predicts with every tree and recomputes its out-of-bag error", {
  data <- combineData()
  for (case in list(list(formula = y ~ . - class, args = list()),
                    list(formula = class ~ . - y, args = list(probability = TRUE)))) {
    first <- do.call(growFor, c(list(case$formula, data, 1), case$args))
    second <- do.call(growFor, c(list(case$formula, data, 2, mtry = 2), case$args))
    combined <- combineForests(first, second, data = data, num.threads = 2)
    expect_s3_class(combined, "quillmoor")
    expect_equal(combined$num.trees, 22)
    per_tree <- predict(combined, data, type = "perTree")
    if (first$kind == "regression") {
      expect_identical(per_tree, cbind(predict(first, data, type = "perTree"), predict(second, data, type = "perTree")))
      expect_equal(combined$predictions, outOfBagByHand(combined, data), tolerance = 1e-12)
      expect_equal(combined$prediction.error, mean((combined$predictions - data$y)^2), tolerance = 1e-12)
    } else {
      expect_identical(per_tree[, , 12:22], predict(second, data, type = "perTree"))
      expected <- outOfBagByHand(combined, data)
      expect_equal(unname(combined$predictions[, c("up", "down")]), unname(expected[, 1:2]), tolerance = 1e-12)
      truth <- cbind(data$class == "up", data$class == "down")
      expect_equal(combined$prediction.error, mean((1 - rowSums(expected[, 1:2] * truth))^2, na.rm = TRUE),
                   tolerance = 1e-12)
    }
    expect_equal(combined$mtry, unique(c(first$mtry, 2)))
    # A list of forests is taken as well.
    expect_identical(combineForests(list(first, second), data = data, num.threads = 2)$forest, combined$forest)
  }
})

test_that("without the data or the in-bag counts the out-of-bag error is unknown, and print says why", {
  data <- combineData()
  first <- growFor(y ~ . - class, data, 1)
  second <- growFor(y ~ . - class, data, 2)
  no_inbag <- quietly(quillmoor(y ~ . - class, data, num.trees = 5, num.threads = 2, seed = 3, verbose = FALSE))
  cases <- list(
    list(combineForests(first, second), "without their training data"),
    list(combineForests(first, no_inbag, data = data), "kept its in-bag counts"),
    list(combineForests(first, growFor(y ~ . - class, data, 4, case.weights = rep(0:1, 75),
                                       zero.weight.holdout = TRUE), data = data), "zero.weight.holdout"),
    list(combineForests(first, growFor(y ~ . - class, data[c(2, 1, 3:150), ], 5), data = data),
         "grown on different responses")
  )
  for (case in cases) {
    combined <- case[[1]]
    expect_true(is.na(combined$prediction.error))
    expect_null(combined$predictions)
    expect_output(print(combined), paste0("OOB prediction error \\(MSE\\): +unknown: .*", case[[2]]))
    expect_error(predict(combined), "There are no out-of-bag predictions")
  }
  expect_output(print(cases[[1]][[1]]), "Forests combined: +2")
})

test_that("the impurity importance is averaged over all trees; the Merrow importance is dropped", {
  data <- combineData()
  first <- growFor(y ~ . - class, data, 1, importance = "impurity")
  second <- quietly(quillmoor(y ~ . - class, data, num.trees = 22, keep.inbag = TRUE, importance = "impurity",
                              num.threads = 2, seed = 2, verbose = FALSE))
  combined <- combineForests(first, second)
  expect_equal(importance(combined),
               (11 * importance(first) + 22 * importance(second)) / 33, tolerance = 1e-12)
  merrow <- growFor(y ~ . - class, data, 3, importance = "merrow", prop.best.splits = 0.5)
  expect_warning(combined <- combineForests(first, merrow), "Merrow importance")
  expect_null(combined$variable.importance)
  expect_equal(combined$importance.mode, "none")
})

test_that("forests that were not grown alike are refused with what differs", {
  data <- combineData()
  base <- growFor(y ~ . - class, data, 1)
  other_levels <- data
  other_levels$f <- factor(other_levels$f, levels = c("r", "q", "p"))
  changed <- function(change) {
    model <- base
    change(model)
  }
  cases <- list(
    list(growFor(class ~ . - y, data, 1), "Forests 1 and 2 are of different kinds \\(regression and classification\\)"),
    list(growFor(y ~ a + b, data, 1), "Forests 1 and 2 have different predictors \\(only in 1: f\\)"),
    list(growFor(y ~ . - class, other_levels, 1), "code the predictor f differently"),
    list(growFor(y ~ . - class, data, 1, unordered.factors = "order"), "code the predictor f differently"),
    list(growFor(log(y + 5) ~ . - class, data, 1), "were grown from different formulas"),
    list(growFor(y ~ . - class, data[1:140, ], 1), "were grown on different numbers of samples \\(150 and 140\\)"),
    list(growFor(y ~ . - class, rbind(data, data.frame(a = NA, b = 0, f = "p", y = 1, class = "up")), 1,
                 na.action = na.omit),
         "treat missing values differently"),
    list(quietly(representativeTrees(base, data, "a")), "Forest 2 holds representative tree roots"),
    list(lm(y ~ a, data), "Forest 2 is not a forest grown by quillmoor\\(\\)"),
    list(changed(function(m) { m$num.trees <- 12; m }), "Forest 2 is damaged: its number of trees"),
    list(changed(function(m) { m$forest$split.values[[3]] <- m$forest$split.values[[3]][-1]; m }),
         "Forest 2 is damaged: the trees' split.values and split.varIDs differ in length"),
    list(changed(function(m) { m$forest$child.nodeIDs[[2]][[2]] <- NULL; m }),
         "Forest 2 is damaged: the trees' child.nodeIDs"),
    list(changed(function(m) { m$forest$inbag.counts[[1]] <- 1:3; m }),
         "Forest 2 is damaged: the trees' inbag.counts are not one per sample"),
    list(changed(function(m) { m$forest$nodeID.in.root <- NULL; m }),
         "Forest 2 lacks its element 'nodeID.in.root'")
  )
  for (case in cases) {
    expect_error(combineForests(base, case[[1]]), case[[2]])
  }
  classes <- growFor(class ~ . - y, data, 1)
  expect_error(combineForests(classes, growFor(class ~ . - y, data, 2, class.weights = c(up = 2, down = 1, never = 1))),
               "Forests 1 and 2 were grown with different class.weights")
  expect_error(combineForests(), "Give the forests to combine")
})

test_that("data with other predictor values, and forests with the same trees, are refused", {
  data <- combineData()
  first <- growFor(y ~ . - class, data, 1)
  second <- growFor(y ~ . - class, data, 2)
  # The same response with other predictor values: the out-of-bag error
  # would be computed on rows the trees never saw.
  reordered_b <- data
  reordered_b$b <- rev(data$b)
  one_a <- data
  one_a$a[17] <- one_a$a[17] + 1e-6
  one_f <- data
  one_f$f[3] <- setdiff(levels(data$f), as.character(data$f[3]))[1]
  cases <- list(
    list(quote(combineForests(first, second, data = reordered_b)),
         "^data must be the training data, but the values of the predictor b differ from those the forests"),
    list(quote(combineForests(first, second, data = one_a)), "but the values of the predictor a differ"),
    list(quote(combineForests(first, second, data = one_f)), "but the values of the predictor f differ"),
    list(quote(combineForests(first, first, data = data)), "^Forests 1 and 2 hold the same trees"),
    list(quote(combineForests(first, second, first)), "^Forests 1 and 3 hold the same trees"),
    list(quote(combineForests(second, growFor(y ~ . - class, data, 2))), "^Forests 1 and 2 hold the same trees")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  # A forest grown on other predictor values predicts with the others, but
  # the out-of-bag error of the combination is unknown.
  mixed <- combineForests(first, growFor(y ~ . - class, reordered_b, 2), data = data)
  expect_true(is.na(mixed$prediction.error))
  expect_output(print(mixed), "unknown: the forests were grown on different values of the predictor b")
  # The training data given again, in a copy, is accepted; so are forests
  # saved without the summary of their predictors, unchecked as before.
  expect_identical(combineForests(first, second, data = data.frame(as.list(data)))$prediction.error,
                   combineForests(first, second, data = data)$prediction.error)
  older <- lapply(list(first, second), function(model) {
    model$predictors.fingerprint <- NULL
    model
  })
  expect_identical(combineForests(older, data = data)$prediction.error,
                   combineForests(first, second, data = data)$prediction.error)
})

test_that("probability forests that met the classes in another order combine by class", {
  data <- combineData()
  first <- growFor(class ~ . - y, data, 1, probability = TRUE)
  other <- which(data$class != data$class[1])[1]
  reordered <- data[c(other, setdiff(seq_len(nrow(data)), other)), ]
  second <- growFor(class ~ . - y, reordered, 2, probability = TRUE)
  expect_false(identical(first$forest$class.values, second$forest$class.values))
  combined <- combineForests(first, second, data = data)
  expect_equal(predict(combined, data), (11 * predict(first, data) + 11 * predict(second, data)) / 22,
               tolerance = 1e-12)
  expect_match(combined$oob.unknown.reason, "met the classes in different orders")
})
