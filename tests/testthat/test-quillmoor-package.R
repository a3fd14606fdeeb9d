test_that("the .Call routines are registered with their argument counts, and no others", {
  routines <- getDLLRegisteredRoutines("quillmoor")
  calls <- routines$.Call
  # The two routines of every request, the main routine with its arguments
  # in a list (for settings beyond its table), the engine's thread count,
  # the permutation importance, the two of a forest grown in chunks on
  # several workers, the check of every node of a saved forest, and the
  # proximity count.
  expect_setequal(names(calls), c("_quillmoor_arbexCpp", "_quillmoor_arbexListCpp", "_quillmoor_numSmaller",
                                  "_quillmoor_hardwareThreads", "_quillmoor_permutationImportance",
                                  "_quillmoor_growChunkCpp", "_quillmoor_wholeForestStepsCpp",
                                  "_quillmoor_forestNodeDamage", "_quillmoor_proximity"))
  expect_equal(calls[["_quillmoor_arbexCpp"]]$numParameters, 51)
  expect_equal(calls[["_quillmoor_arbexListCpp"]]$numParameters, 1)
  expect_equal(calls[["_quillmoor_numSmaller"]]$numParameters, 2)
  expect_equal(calls[["_quillmoor_hardwareThreads"]]$numParameters, 0)
  expect_equal(calls[["_quillmoor_permutationImportance"]]$numParameters, 12)
  expect_equal(calls[["_quillmoor_growChunkCpp"]]$numParameters, 4)
  expect_equal(calls[["_quillmoor_wholeForestStepsCpp"]]$numParameters, 4)
  expect_equal(calls[["_quillmoor_forestNodeDamage"]]$numParameters, 10)
  expect_equal(calls[["_quillmoor_proximity"]]$numParameters, 4)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("dynamic symbol lookup is off", {
  dll <- getLoadedDLLs()[["quillmoor"]]
  expect_false(unclass(dll)[["dynamicLookup"]])
})

test_that("R refuses a wrong number of arguments", {
  args <- unname(quillmoor:::engineDefaults())
  expect_error(do.call(.Call, c(list(quillmoor:::`_quillmoor_arbexCpp`), args[-1])),
               "Incorrect number of arguments \\(50\\), expecting 51")
  expect_error(.Call(quillmoor:::`_quillmoor_numSmaller`, 1, 2, 3),
               "Incorrect number of arguments \\(3\\), expecting 2")
  expect_error(.Call(quillmoor:::`_quillmoor_permutationImportance`, 1),
               "Incorrect number of arguments \\(1\\), expecting 12")
})

callWith <- function(position, value) {
  args <- unname(quillmoor:::engineDefaults())
  args[[position]] <- value
  do.call(.Call, c(list(quillmoor:::`_quillmoor_arbexCpp`), args))
}

test_that("arguments of the wrong kind are refused by the conversion", {
  expect_error(callWith(5, "three"), "Not compatible")
  expect_error(callWith(1, c("a", "b")), "Not compatible|Expecting a single value")
  expect_error(callWith(39, matrix(0, 2, 2)), "dgCMatrix")
  triplet <- Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(2, 2), repr = "T")
  expect_error(callWith(39, triplet), "dgCMatrix")
  expect_error(callWith(21, "not raw"), "Not compatible|not a matrix|Not a matrix")
})
