test_that("print() shows the out-of-bag error, or why there is none", {
  cases <- list(
    list(args = list(), shows = "OOB prediction error \\(MSE\\): +[0-9.]+$"),
    list(args = list(oob.error = FALSE), shows = "OOB prediction error \\(MSE\\): +not computed \\(oob.error = FALSE\\)$"),
    list(args = list(sample.with.replacement = FALSE, sample.fraction = 1),
         shows = "OOB prediction error \\(MSE\\): +not computable: no sample was out of bag in any tree")
  )
  for (case in cases) {
    rf <- do.call(quillmoor, c(list(mpg ~ ., data = mtcars, num.trees = 20, num.threads = 2, seed = 1), case$args))
    printed <- capture.output(print(rf))
    expect_true(any(grepl(case$shows, printed)), info = paste(printed, collapse = "\n"))
  }
  with_gaps <- airquality
  rf <- quillmoor(Ozone ~ ., data = with_gaps, na.action = na.omit, num.trees = 20, num.threads = 2, seed = 1)
  expect_true(any(grepl("^Rows left out \\(missing values\\): +42$", capture.output(print(rf)))))
})
