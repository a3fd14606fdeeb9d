# The pictures of the README (man/figures/), drawn from data sets that come
# with R: `make figures` runs this script with the package installed.
library(quillmoor)

figure <- function(name, width, height, draw) {
  file <- file.path("man", "figures", name)
  grDevices::png(file, width = width, height = height, res = 110)
  on.exit(grDevices::dev.off())
  draw()
  cat("wrote", file, "\n")
}

# The out-of-bag error of an iris forest as trees are added, overall and per
# species.
rf_iris <- quillmoor(Species ~ ., data = iris, num.trees = 300, keep.inbag = TRUE, num.threads = 2, seed = 7)
figure("oob-error.png", 800, 500, function() plot(rf_iris, iris, main = "Out-of-bag error, iris"))

# The representative root of the weight in a forest on mtcars: the random
# tree root, chosen among 200 candidates, that best represents how the
# forest's roots use wt; the scores say how much more the chosen roots split
# on each variable than the forest as a whole.
rf_cars <- quillmoor(mpg ~ ., data = mtcars, num.trees = 500, keep.inbag = TRUE, max.depth.root = 3,
                     prop.best.splits = 0.05,
                     num.threads = 2, seed = 42)
repr <- suppressWarnings(representativeTrees(rf_cars, mtcars, c("wt", "hp"), num.threads = 2))
figure("representative-root.png", 900, 550, function() drawTree(repr, "wt", data = mtcars))
