# What a user sees: a short tour of the package on data sets shipped with R.
library(quillmoor)

show <- function(title) cat("\n==== ", title, " ====\n\n", sep = "")

show("Regression: miles per gallon (mtcars), Merrow importance")
rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 500, importance = "merrow", num.threads = 2, seed = 42)
print(rf)
cat("\nPredictions for the first three cars:\n")
print(round(predict(rf, mtcars[1:3, ])$predictions, 2))
cat("\nMerrow variable importance:\n")
print(round(sort(importance(rf), decreasing = TRUE), 3))

show("Classification: iris species, impurity importance")
rf_class <- quillmoor(Species ~ ., data = iris, num.trees = 500, importance = "impurity", num.threads = 2,
                      seed = 42)
print(rf_class)
cat("\nOut-of-bag confusion table:\n")
print(table(observed = iris$Species, predicted = rf_class$predictions))

show("Probability estimation: iris species")
rf_prob <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 500, num.threads = 2,
                     seed = 42)
print(rf_prob)
cat("\nClass probabilities of three flowers:\n")
print(round(predict(rf_prob, iris[c(1, 51, 101), ])$predictions, 3))

show("A forest saved, reloaded and applied")
file <- tempfile(fileext = ".rds")
saveRDS(rf, file)
reloaded <- readRDS(file)
same <- identical(predict(reloaded, mtcars)$predictions, predict(rf, mtcars)$predictions)
cat("Saved to", file, "and reloaded; identical predictions:", same, "\n")
unlink(file)

show("numSmaller(): how many reference values lie below each value")
print(numSmaller(c(2, 2.5, 0, 9), c(1, 2, 2, 3)))
