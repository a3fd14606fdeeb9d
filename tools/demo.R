# What a user sees: a short tour of the package on data shipped with R.
library(quillmoor)

cat("quillmoor", as.character(packageVersion("quillmoor")), "\n\n")

cat("numSmaller(): how many reference values lie below each value\n")
cat("> numSmaller(c(2, 2.5, 0, 9), c(1, 2, 2, 3))\n")
print(numSmaller(c(2, 2.5, 0, 9), c(1, 2, 2, 3)))

cat("\nRank of each car's horsepower among all cars (mtcars):\n")
hp_rank <- numSmaller(mtcars$hp, mtcars$hp) + 1
print(head(data.frame(hp = mtcars$hp, rank = hp_rank, row.names = rownames(mtcars))))
