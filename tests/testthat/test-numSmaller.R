test_that("numSmaller counts strictly smaller reference values", {
  cases <- list(
    list(values = c(2, 2.5, 0, 9), reference = c(1, 2, 2, 3), expected = c(1L, 3L, 0L, 4L)),
    list(values = numeric(0), reference = c(1, 2), expected = integer(0)),
    list(values = c(-1, 5), reference = numeric(0), expected = c(0L, 0L)),
    list(values = c(3, 1), reference = c(3, 2, 1, 3), expected = c(2L, 0L)),
    list(values = c(-Inf, Inf), reference = c(0, 1), expected = c(0L, 2L)),
    list(values = 1:3, reference = c(2L, 2L), expected = c(0L, 0L, 2L))
  )
  for (case in cases) {
    expect_identical(numSmaller(case$values, case$reference), case$expected)
  }
})

test_that("missing values are never counted and count nothing", {
  expect_identical(numSmaller(c(NaN, 2, NA), c(1, 3)), c(0L, 1L, 0L))
  expect_identical(numSmaller(c(2, 10), c(NaN, 1, NA, 3, NaN)), c(1L, 2L))
})

test_that("numSmaller leaves both arguments unchanged", {
  values <- c(5, 1, 3)
  reference <- c(4, 2, 6, 0)
  values_copy <- values + 0
  reference_copy <- reference + 0
  numSmaller(values, reference)
  expect_identical(values, values_copy)
  expect_identical(reference, reference_copy)
})

test_that("non-numeric input is an R error before any work", {
  expect_error(numSmaller("a", 1), "numeric")
  expect_error(numSmaller(1, list(1)), "numeric")
  expect_error(.Call(quillmoor:::`_quillmoor_numSmaller`, "a", 1), "Not compatible")
  expect_error(.Call(quillmoor:::`_quillmoor_numSmaller`, 1, "b"), "Not compatible")
})

test_that("numSmaller agrees with a direct count on random data", {
  set.seed(1)
  values <- round(rnorm(200), 1)
  reference <- round(rnorm(300), 1)
  expected <- vapply(values, function(v) sum(reference < v), integer(1))
  expect_identical(numSmaller(values, reference), expected)
})
