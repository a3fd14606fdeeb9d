# What a user sees: a short tour of the package on data sets shipped with R.
library(quillmoor)

show <- function(title) cat("\n==== ", title, " ====\n\n", sep = "")

show("Regression: miles per gallon (mtcars), Merrow importance")
# The Merrow importance scores the roots' splits: deeper roots than the
# regression default of one split give each of the 10 variables enough.
rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 500, importance = "merrow", max.depth.root = 3,
                num.threads = 2, seed = 42)
print(rf)
cat("\nPredictions for the first three cars:\n")
print(round(predict(rf, newdata = mtcars[1:3, ]), 2))
cat("\nOut-of-bag predictions (predict() without newdata), first three cars:\n")
print(round(predict(rf)[1:3], 2))
cat("\nMerrow variable importance:\n")
print(round(sort(importance(rf), decreasing = TRUE), 3))

show("A model formula: log(mpg) from log(hp), a polynomial in wt and cylinders as classes")
rf_log <- quillmoor(log(mpg) ~ log(hp) + poly(wt, 2) + factor(cyl), data = mtcars, num.trees = 500,
                    num.threads = 2, seed = 42)
cat("Predictors:", paste(rf_log$independent.variable.names, collapse = ", "), "\n")
cat("Predicted mpg of the first three cars:\n")
print(round(exp(predict(rf_log, mtcars[1:3, ])), 2))

show("Classification: iris species, impurity importance")
rf_class <- quillmoor(Species ~ ., data = iris, num.trees = 500, importance = "impurity", num.threads = 2,
                      seed = 42)
print(rf_class)
cat("\nShare of trees voting for each species, three flowers:\n")
print(round(predict(rf_class, iris[c(1, 51, 101), ], type = "prob"), 3))

show("Probability estimation: iris species")
rf_prob <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 500, num.threads = 2,
                     seed = 42)
print(rf_prob)
cat("\nClass probabilities of three flowers:\n")
print(round(predict(rf_prob, iris[c(1, 51, 101), ]), 3))

show("Missing values: ozone (airquality)")
refused <- tryCatch(quillmoor(Ozone ~ ., data = airquality, num.threads = 2, seed = 42),
                    error = conditionMessage)
cat("With the default na.action = na.fail:\n ", refused, "\n")
rf_air <- quillmoor(Ozone ~ ., data = airquality, na.action = na.omit, num.threads = 2, seed = 42)
cat("\nWith na.action = na.omit:", rf_air$num.samples, "rows used,", length(rf_air$na.action), "left out;",
    "out-of-bag R squared", round(1 - rf_air$prediction.error / rf_air$response.variance, 3), "\n")

show("Looking at a forest: permutation importance and partial dependence (plot() draws them)")
rf_kept <- quillmoor(mpg ~ ., data = mtcars, num.trees = 500, keep.inbag = TRUE, num.threads = 2, seed = 42)
print(permutationImportance(rf_kept, mtcars, num.threads = 2, seed = 42), digits = 3)
cat("\nPartial dependence of mpg on the weight (wt, 1000 lbs):\n")
pd <- partialDependence(rf_kept, "wt", mtcars, grid.size = 5, num.threads = 2)
print(format(as.data.frame(pd), digits = 3), row.names = FALSE)
cat("\nplot(rf_kept), importancePlot(), plot(pd) and drawTree(rf_kept) draw the error curve, the importance,",
    "\nthe partial dependence and a tree's root.\n")

show("A forest saved, reloaded and applied")
file <- tempfile(fileext = ".rds")
saveRDS(rf, file)
reloaded <- readRDS(file)
same <- identical(predict(reloaded, mtcars), predict(rf, mtcars))
cat("Saved to", file, "and reloaded; identical predictions:", same, "\n")
unlink(file)

show("numSmaller(): how many reference values lie below each value")
print(numSmaller(c(2, 2.5, 0, 9), c(1, 2, 2, 3)))
