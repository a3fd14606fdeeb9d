# Partial dependence: the mean prediction over the data at each grid point,
# checked against predict() on the data set to that point; grids of each
# kind of column; the drawings of one and two predictors.

# Mean prediction with the variables set to one grid row's values.
meanAt <- function(rf, data, point, type = "response") {
  for (name in names(point)) {
    data[[name]] <- point[[name]]
  }
  predictions <- predict(rf, data, type = type, num.threads = 2, seed = 1)
  if (is.matrix(predictions)) colMeans(predictions) else mean(predictions)
}

test_that("each kind's partial dependence is its mean prediction over the data at each grid point", {
  data <- separableData(120)
  data$f <- factor(sample(c("a", "b", "c"), 120, replace = TRUE))
  regression_data <- regressionData(120)
  cases <- list(
    list(rf = quillmoor(y ~ log(x1) + x2 + n1, data = regression_data, num.trees = 20, num.threads = 2, seed = 1),
         data = regression_data, variables = "x1", type = "response"),
    list(rf = quillmoor(class ~ ., data = data, probability = TRUE, num.trees = 20, num.threads = 2, seed = 1),
         data = data, variables = c("x1", "f"), type = "response"),
    # A classification forest gives the share of the trees voting for each
    # class, as predict(type = "prob") does.
    list(rf = quillmoor(class ~ ., data = data, num.trees = 20, num.threads = 2, seed = 1),
         data = data, variables = "f", type = "prob")
  )
  for (case in cases) {
    pd <- partialDependence(case$rf, case$variables, case$data, grid.size = 5, num.threads = 2)
    expect_s3_class(pd, "quillmoor.partial")
    value_columns <- attr(pd, "value.columns")
    expect_equal(names(pd), c(case$variables, value_columns))
    for (i in c(1, nrow(pd))) {
      expected <- meanAt(case$rf, case$data, pd[i, case$variables, drop = FALSE], case$type)
      expect_equal(unlist(pd[i, value_columns]), expected, ignore_attr = TRUE,
                   info = paste(case$variables, collapse = ", "))
    }
    if (case$rf$kind != "regression") {
      expect_equal(unname(rowSums(pd[value_columns])), rep(1, nrow(pd)))
    }
  }
})

test_that("the thread count is the user's choice: the default (all cores) gives the same means as one thread", {
  data <- regressionData(60)
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, num.threads = 2, seed = 1)
  by_default <- partialDependence(rf, "x1", data, grid.size = 3)
  expect_equal(by_default, partialDependence(rf, "x1", data, grid.size = 3, num.threads = 1))
  expect_error(partialDependence(rf, "x1", data, num.threads = 0),
               "num.threads must be a whole number from 1 to 2147483647, not 0.", fixed = TRUE)
})

test_that("grids take the range, the few distinct values or the levels of a column", {
  data <- data.frame(y = 1:50 + 0, wide = seq(2, 100, by = 2), few = rep(c(1, 5, 3), length.out = 50),
                     f = factor(rep(c("u", "v"), 25), levels = c("v", "u", "w")), l = rep(c(TRUE, FALSE), 25),
                     day = as.Date("2024-01-01") + 0:49)
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  grid <- function(variable, size = 4) partialDependence(rf, variable, data, grid.size = size, num.threads = 2)
  expect_equal(grid("wide")$wide, seq(2, 100, length.out = 4))
  expect_equal(grid("few")$few, c(1, 3, 5))
  expect_equal(grid("f")$f, factor(c("v", "u", "w"), levels = c("v", "u", "w")))
  expect_equal(grid("l")$l, c(FALSE, TRUE))
  expect_equal(grid("day", 2)$day, as.Date(c("2024-01-01", "2024-02-19")))
  two <- partialDependence(rf, c("wide", "f"), data, grid.size = 4, num.threads = 2)
  expect_equal(nrow(two), 12)
  expect_equal(two$wide, rep(seq(2, 100, length.out = 4), 3))
})

test_that("the rows averaged over are all, max.rows of them, or by default a bounded number", {
  data <- regressionData(300)
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  expect_equal(attr(partialDependence(rf, "x1", data, num.threads = 2), "num.rows"), 300)
  expect_equal(attr(partialDependence(rf, "x1", data, max.rows = 30, num.threads = 2), "num.rows"), 30)
  # 400 grid points: 100 rows by default, all with Inf.
  expect_equal(attr(partialDependence(rf, c("x1", "x2"), data, num.threads = 2), "num.rows"), 100)
  expect_equal(attr(partialDependence(rf, c("x1", "x2"), data, grid.size = 3, max.rows = Inf, num.threads = 2),
                    "num.rows"), 300)
  # Rows spread evenly over the data, as predict() of those rows shows.
  pd <- partialDependence(rf, "x1", data, grid.size = 2, max.rows = 3, num.threads = 2)
  expect_equal(pd$yhat[1], meanAt(rf, data[c(1, 150, 300), ], pd[1, "x1", drop = FALSE]))
})

test_that("rows with missing values follow the model's rule", {
  data <- regressionData(100)
  data$x2[1:10] <- NA
  rf <- quillmoor(y ~ ., data = data, na.action = na.omit, num.trees = 5, num.threads = 2, seed = 1)
  pd <- partialDependence(rf, "x1", data, grid.size = 3, num.threads = 2)
  expect_equal(pd$yhat[2], meanAt(rf, data[-(1:10), ], pd[2, "x1", drop = FALSE]))
  strict <- quillmoor(y ~ ., data = data[-(1:10), ], num.trees = 5, num.threads = 2, seed = 1)
  expect_error(partialDependence(strict, "x1", data), "Missing values")
})

test_that("the plot of one or two predictors returns what it draws", {
  data <- separableData(120)
  data$f <- factor(sample(c("a", "b", "c"), 120, replace = TRUE))
  probability <- quillmoor(class ~ ., data = data, probability = TRUE, num.trees = 10, num.threads = 2, seed = 1)
  regression_data <- regressionData(100)
  regression <- quillmoor(y ~ ., data = regression_data, num.trees = 10, num.threads = 2, seed = 1)

  line <- partialDependence(regression, "x1", grid.size = 6, num.threads = 2)
  drawn <- drawToPng(plot(line))
  expect_equal(drawn$x1, line$x1)
  expect_equal(drawn$yhat, line$yhat)

  classes <- partialDependence(probability, "x1", grid.size = 6, num.threads = 2)
  expect_equal(names(drawToPng(plot(classes))), c("x1", "low", "high"))
  expect_equal(names(drawToPng(plot(classes, class = "high"))), c("x1", "high"))

  surface <- partialDependence(regression, c("x1", "x2"), grid.size = 5, num.threads = 2)
  image <- drawToPng(plot(surface))
  expect_equal(dim(image$z), c(5, 5))
  expect_equal(image$z[2, 3], surface$yhat[surface$x1 == image$x[2] & surface$x2 == image$y[3]])

  by_level <- partialDependence(probability, c("f", "x1"), grid.size = 4, num.threads = 2)
  lines <- drawToPng(plot(by_level, class = "low"))
  expect_equal(names(lines), c("x1", "a", "b", "c"))
  expect_equal(lines$b, by_level$low[by_level$f == "b"])
  levels_only <- partialDependence(probability, "f", num.threads = 2)
  expect_equal(drawToPng(plot(levels_only))$f, factor(c("a", "b", "c")))

  expect_error(plot(classes, class = "middle"), "class must be one of \"low\", \"high\"")
  expect_error(plot(line, class = "low"), "class must be NULL for a regression forest")
})

test_that("plots say over how many rows they average, key the image, mark the data and draw levels as points", {
  data <- regressionData(100)
  data$switch <- rep(c(0, 1), 50)
  data$f <- factor(rep(c("u", "v", "w", "x"), 25))
  data$grade <- factor(rep(c("low", "mid", "high"), length.out = 100), levels = c("low", "mid", "high"),
                       ordered = TRUE)
  rf <- quillmoor(y ~ ., data = data, num.trees = 10, num.threads = 2, seed = 1)
  pd <- function(variables, ...) partialDependence(rf, variables, data, grid.size = 5, num.threads = 2, ...)
  # What each grid is drawn as: a line along amounts, points at levels (an
  # ordered factor's joined).
  shapes <- list(list(variable = "x1", drawn = "lines"), list(variable = "switch", drawn = "points"),
                 list(variable = "f", drawn = "points"), list(variable = "grade", drawn = "points"))
  for (shape in shapes) {
    drawn <- drawToPng(plot(pd(shape$variable)))
    expect_equal(attr(drawn, "drawn.as"), shape$drawn, info = shape$variable)
    expect_equal(attr(drawn, "subtitle"), "averaged over 100 rows of the data", info = shape$variable)
  }
  # The rug marks the deciles of a numeric predictor in the data.
  expect_equal(attr(pd("x1"), "deciles"), unname(quantile(data$x1, seq(0, 1, 0.1), type = 1)))
  expect_null(attr(pd("f"), "deciles"))
  expect_equal(attr(drawToPng(plot(pd("x1", max.rows = 30))), "subtitle"), "averaged over 30 rows of the data")
  # The key's breaks span the values of the image.
  image <- drawToPng(plot(pd(c("x1", "x2"))))
  expect_equal(range(image$breaks), range(image$z))
  expect_equal(image$subtitle, "averaged over 100 rows of the data")
  # A constant surface still gets a key.
  flat <- pd(c("n1", "n2"))
  flat$yhat <- 3
  expect_true(all(diff(drawToPng(plot(flat))$breaks) > 0))
})

test_that("unusable requests are refused with a reason", {
  data <- regressionData(60)
  rf <- quillmoor(y ~ ., data = data, num.trees = 5, num.threads = 2, seed = 1)
  expect_error(partialDependence(rf, "nothere", data), "not among the columns of data: nothere")
  expect_error(partialDependence(rf, c("x1", "x2", "n1"), data), "one or two different columns")
  expect_error(partialDependence(rf, c("x1", "x1"), data), "one or two different columns")
  expect_error(partialDependence(rf, "x1", data, grid.size = 1), "grid.size must be a whole number from 2")
  expect_error(partialDependence(rf, "x1", data, max.rows = 0), "max.rows must be a whole number from 1")
  expect_error(partialDependence(rf, "x1", list(x1 = 1)), "data must be a data frame or a numeric matrix")
})
