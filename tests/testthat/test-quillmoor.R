# Every argument is checked for type, length and range; a wrong value stops
# with one line that names the argument, before any work on the data.

expectRefused <- function(cases, ...) {
  for (case in cases) {
    expect_error(eval(case[[1]], list(...)), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
}

test_that("each argument of quillmoor() is checked with one clear line", {
  d <- regressionData(50)
  one_of <- function(name, choices) sprintf("%s must be one of %s", name, paste0('"', choices, '"', collapse = ", "))
  cases <- list(
    list(quote(quillmoor(y ~ ., d, importance = TRUE)),
         paste0(one_of("importance", c("none", "impurity", "impurity_corrected", "merrow")), ", not TRUE.")),
    list(quote(quillmoor(y ~ ., d, importance = "permutation")), "not \"permutation\"."),
    list(quote(quillmoor(y ~ ., d, splitrule = "best")), one_of("splitrule", c("standard", "extratrees", "maxstat"))),
    list(quote(quillmoor(y ~ ., d, unordered.factors = 1)), "unordered.factors must be one of"),
    list(quote(quillmoor(y ~ ., d, probability = NA)), "probability must be TRUE or FALSE, not NA."),
    list(quote(quillmoor(y ~ ., d, sample.with.replacement = "no")),
         "sample.with.replacement must be TRUE or FALSE, not \"no\"."),
    list(quote(quillmoor(y ~ ., d, order.snps = c(TRUE, FALSE))),
         "order.snps must be TRUE or FALSE, not c(TRUE, FALSE)."),
    list(quote(quillmoor(y ~ ., d, keep.inbag = "yes")), "keep.inbag must be TRUE or FALSE, not \"yes\"."),
    list(quote(quillmoor(y ~ ., d, zero.weight.holdout = 1)), "zero.weight.holdout must be TRUE or FALSE, not 1."),
    list(quote(quillmoor(y ~ ., d, oob.error = NA)), "oob.error must be TRUE or FALSE, not NA."),
    list(quote(quillmoor(y ~ ., d, low.memory.splitting = NULL)),
         "low.memory.splitting must be TRUE or FALSE, not NULL."),
    list(quote(quillmoor(y ~ ., d, verbose = "yes")), "verbose must be TRUE or FALSE"),
    list(quote(quillmoor(y ~ ., d, num.trees = 0)), "num.trees must be a whole number from 1 to 2147483647, not 0."),
    list(quote(quillmoor(y ~ ., d, num.trees = 3e9)), "num.trees must be a whole number from 1 to 2147483647, not 3e+09."),
    list(quote(quillmoor(y ~ ., d, num.trees = 2.5)), "num.trees must be a whole number"),
    list(quote(quillmoor(y ~ ., d, num.trees = "10")), "num.trees must be a whole number from 1 to 2147483647, not \"10\"."),
    list(quote(quillmoor(y ~ ., d, num.trees = c(10, 20))), "num.trees must be a whole number"),
    list(quote(quillmoor(y ~ ., d, mtry = 6)), "mtry must be a whole number from 1 to 5, not 6."),
    list(quote(quillmoor(y ~ ., d, mtry = 0)), "mtry must be a whole number from 1 to 5, not 0."),
    list(quote(quillmoor(y ~ ., d, min.node.size = 0)), "min.node.size must be a whole number from 1"),
    list(quote(quillmoor(y ~ ., d, min.node.size.root = -1)), "min.node.size.root must be a whole number from 1"),
    list(quote(quillmoor(y ~ ., d, max.depth = -1)), "max.depth must be a whole number from 0"),
    list(quote(quillmoor(y ~ ., d, max.depth.root = 1.5)), "max.depth.root must be a whole number from 0"),
    list(quote(quillmoor(y ~ ., d, num.root.candidates = 0)), "num.root.candidates must be a whole number from 1"),
    list(quote(quillmoor(y ~ ., d, root.score = "best")), one_of("root.score", c("inbag", "oob", "oob.or.none"))),
    list(quote(quillmoor(y ~ ., d, prop.var.root = 0)), "prop.var.root must be a number in (0, 1], not 0."),
    list(quote(quillmoor(y ~ ., d, prop.best.splits = NA)), "prop.best.splits must be a number in (0, 1], not NA."),
    list(quote(quillmoor(y ~ ., d, extratrees.num.splits = 0)), "extratrees.num.splits must be a whole number from 1"),
    list(quote(quillmoor(y ~ ., d, maxstat.alpha = NA)), "maxstat.alpha must be a number in (0, 1], not NA."),
    list(quote(quillmoor(y ~ ., d, maxstat.alpha = 2)), "maxstat.alpha must be a number in (0, 1], not 2."),
    list(quote(quillmoor(y ~ ., d, maxstat.min.prop = -1)), "maxstat.min.prop must be a number in [0, 0.5), not -1."),
    list(quote(quillmoor(y ~ ., d, maxstat.min.prop = 0.5)), "maxstat.min.prop must be a number in [0, 0.5)"),
    list(quote(quillmoor(y ~ ., d, num.threads = 0)), "num.threads must be a whole number from 1"),
    list(quote(quillmoor(y ~ ., d, seed = 0)), "seed must be a whole number from 1 to 2147483647, not 0."),
    list(quote(quillmoor(y ~ ., d, seed = 1.5)), "seed must be a whole number"),
    list(quote(quillmoor(y ~ ., d, na.action = na.pass)),
         "na.action must be one of na.fail, na.omit, na.exclude, na.impute, not a function."),
    list(quote(quillmoor(y ~ ., d, na.action = "drop")), "na.action must be one of"),
    list(quote(quillmoor(y ~ ., d, sample.fraction = 1.5)), "sample.fraction must be a number in (0, 1]"),
    list(quote(quillmoor(y ~ ., d, sample.fraction = "a")), "sample.fraction must be a number in (0, 1]"),
    list(quote(quillmoor(y ~ ., d, sample.fraction = 1e-6)),
         "sample.fraction = 1e-06 draws no sample out of 50 samples; it must be at least 1/50 = 0.02."),
    list(quote(quillmoor(y ~ ., d, case.weights = rep(1, 49))), "case.weights must have one weight per sample (50), not 49."),
    list(quote(quillmoor(y ~ ., d, case.weights = c(-1, rep(1, 49)))), "case.weights must be finite numbers"),
    list(quote(quillmoor(y ~ ., d, class.weights = c(1, 2))), "class.weights are for classification"),
    list(quote(quillmoor(Species ~ ., iris, class.weights = c(1, 2))), "class.weights must have one value per class (3)"),
    list(quote(quillmoor(y ~ ., d, always.split.variables = c("x1", "x1"))),
         "always.split.variables names a predictor more than once: x1."),
    list(quote(quillmoor(y ~ ., d, always.split.variables = "zz")), "Unknown always.split.variables: zz"),
    list(quote(quillmoor(y ~ ., d, always.split.variables = 1)), "always.split.variables must be predictor names"),
    list(quote(quillmoor(y ~ ., d, always.split.variables = c("x1", "x2", "n1", "n2", "n3"))),
         "always.split.variables (5) plus mtry (1) must not exceed the number of predictors (5)."),
    list(quote(quillmoor(y ~ ., d, split.select.weights = c(0.5, 0.5))), "split.select.weights need one value"),
    list(quote(quillmoor(y ~ ., d, manual.inbag = rep(0.5, 50))), "manual.inbag needs whole counts"),
    list(quote(quillmoor(y ~ ., d, manual.inbag = rep(0, 50))), "manual.inbag must put at least one sample"),
    list(quote(quillmoor(y ~ ., d, probability = TRUE)), "needs a factor response"),
    list(quote(quillmoor(Species ~ ., iris, splitrule = "maxstat")), "maxstat\" is for regression forests only")
  )
  expectRefused(cases, d = d)
})

test_that("data that cannot make a forest is refused with the reason", {
  d <- regressionData(50)
  cases <- list(
    list(quote(quillmoor(y ~ ., data = d[0, ])), "empty"),
    list(quote(quillmoor(y ~ nothere, data = d)), "Unknown variables in the formula: nothere."),
    list(quote(quillmoor(y ~ y + x1, data = d)), "The response y uses y, which is also among the predictors."),
    list(quote(quillmoor(log(y) ~ y + x1, data = d)), "The response log(y) uses y, which is also among"),
    list(quote(quillmoor(y ~ 1, data = d)), "The formula has no predictors."),
    list(quote(quillmoor(~ x1, data = d)), "needs a response"),
    list(quote(quillmoor(d, d$y)), "formula must be a formula such as y ~ . (for predictors and a response, use x = and y =)"),
    list(quote(quillmoor(y ~ ., data = d, x = d, y = d$y)), "not both"),
    list(quote(quillmoor(x = d[, -1], y = d$y[-1])), "x has 50 rows but y has 49 values."),
    list(quote(quillmoor(x = list(1, 2), y = 1:2)), "x must be a data frame, a numeric matrix or a sparse matrix"),
    list(quote(quillmoor(x = matrix("a", 2, 2), y = 1:2)), "A matrix x must be numeric or logical"),
    list(quote(quillmoor(x = d[, -1], y = d[, 1:2])), "y must be one column"),
    list(quote(quillmoor(x = d[, -1], y = as.list(d$y))), "unsupported type")
  )
  expectRefused(cases, d = d)
})

test_that("predict() and representativeTrees() check their arguments too", {
  d <- regressionData(60)
  rf <- quillmoor(y ~ ., data = d, num.trees = 5, keep.inbag = TRUE, num.threads = 2, seed = 1)
  cases <- list(
    list(quote(predict(rf, d, type = "class")),
         "type must be one of \"response\", \"prob\", \"perTree\", \"terminalNodes\", not \"class\"."),
    list(quote(predict(rf, data = d)), "predict() for quillmoor forests has no argument data; give new data as newdata."),
    list(quote(predict(rf, d, predict.all = TRUE)), "no argument predict.all; use type = \"perTree\"."),
    list(quote(predict(rf, d, typo = 1)), "predict() for quillmoor forests has no argument typo."),
    list(quote(predict(rf, type = "perTree")), "type = \"perTree\" needs newdata"),
    list(quote(predict(rf, d, type = "prob")), "type = \"prob\" is for classification and probability forests."),
    list(quote(predict(rf, "text")), "newdata must be a data frame, a numeric matrix or a sparse matrix, not \"text\"."),
    list(quote(predict(rf, d[, c("x1", "x2")])), "Missing predictors in newdata: n1, n2, n3"),
    list(quote(predict(rf, d, na.action = "skip")), "na.action must be one of"),
    list(quote(predict(rf, d, num.threads = 0)), "num.threads must be a whole number from 1"),
    list(quote(predict(rf, d, verbose = NA)), "verbose must be TRUE or FALSE, not NA."),
    list(quote(predict(rf, d, seed = 0)), "seed must be a whole number from 1"),
    list(quote(representativeTrees(rf, d, character(0))),
         "variables must be the names of one or more predictors, not character(0)."),
    list(quote(representativeTrees(rf, d, NA_character_)), "variables must be the names of one or more predictors"),
    list(quote(representativeTrees(rf, d, "x1", num.threads = -1)), "num.threads must be a whole number from 1"),
    list(quote(representativeTrees(rf, d, "x1", verbose = "no")), "verbose must be TRUE or FALSE")
  )
  expectRefused(cases, rf = rf, d = d)
})

test_that("an engine error becomes an R error carrying the engine's message", {
  data <- regressionData(20)
  # Fewer variables with a positive weight than mtry: refused by the engine.
  expect_error(quillmoor(y ~ ., data = data, mtry = 2, split.select.weights = c(0, 0, 0, 0, 1), num.trees = 2,
                         num.threads = 2),
               class = "quillmoor_error")
})

test_that("roots scored out of bag grow a forest saved and used like any other, with a note on its out-of-bag figures", {
  d <- regressionData(120)
  grow <- function(...) quillmoor(y ~ ., d, num.trees = 20, num.threads = 2, seed = 3, verbose = FALSE, ...)
  warningsOf <- function(expr) {
    messages <- character(0)
    withCallingHandlers(expr, warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    messages
  }
  in_bag <- grow()
  expect_identical(grow(root.score = "inbag")$forest, in_bag$forest)
  for (score in c("oob", "oob.or.none")) {
    note <- sprintf("root.score = \"%s\" chooses the tree roots by the out-of-bag samples", score)
    expect_warning(rf <- grow(root.score = score), note, fixed = TRUE)
    expect_false(identical(rf$forest, in_bag$forest))
    # The saved forest has the layout of any other: nothing records how its
    # roots were chosen.
    expect_identical(names(rf$forest), names(in_bag$forest))
    expect_identical(lapply(rf$forest, typeof), lapply(in_bag$forest, typeof))
    predicted <- predict(rf, d)
    expect_length(predicted, nrow(d))
    expect_true(all(is.finite(predicted)))
    # Without out-of-bag figures there is nothing to note.
    expect_length(warningsOf(grow(root.score = score, oob.error = FALSE)), 0)
    expect_true(any(grepl(note, warningsOf(grow(root.score = score, oob.error = FALSE, importance = "merrow")),
                          fixed = TRUE)))
  }
})
