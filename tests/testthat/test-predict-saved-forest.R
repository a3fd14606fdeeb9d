# A forest whose saved list was damaged must give an R error, never a crash.

corruptions <- function(forest) {
  replace <- function(name, value) {
    forest[[name]] <- value
    forest
  }
  first_tree <- function(name, value) {
    forest[[name]][[1]] <- value
    forest
  }
  num_nodes <- length(forest$split.varIDs[[1]])
  list(
    "missing child.nodeIDs" = replace("child.nodeIDs", NULL),
    "one child vector" = first_tree("child.nodeIDs", forest$child.nodeIDs[[1]][1]),
    "three child vectors" = first_tree("child.nodeIDs", c(forest$child.nodeIDs[[1]], list(0))),
    "short child vector" = first_tree("child.nodeIDs", list(forest$child.nodeIDs[[1]][[1]][-1],
                                                             forest$child.nodeIDs[[1]][[2]])),
    "child pointing back" = first_tree("child.nodeIDs", list(c(0, 1, rep(0, num_nodes - 2)),
                                                              c(0, 1, rep(0, num_nodes - 2)))),
    "child outside the tree" = first_tree("child.nodeIDs", list(c(num_nodes + 5, rep(0, num_nodes - 1)),
                                                                 c(num_nodes + 6, rep(0, num_nodes - 1)))),
    "negative child" = first_tree("child.nodeIDs", list(c(-1, rep(0, num_nodes - 1)),
                                                         c(2, rep(0, num_nodes - 1)))),
    "split variable outside the data" = first_tree("split.varIDs", rep(99, num_nodes)),
    "short split values" = first_tree("split.values", forest$split.values[[1]][-1]),
    "is.ordered too short" = replace("is.ordered", TRUE),
    "is.ordered not logical" = replace("is.ordered", "yes"),
    "split values as text" = first_tree("split.values", rep("a", num_nodes)),
    "fewer trees than num.trees" = replace("split.varIDs", forest$split.varIDs[1]),
    "dependent.varID missing" = replace("dependent.varID", NULL)
  )
}

test_that("corrupted saved forests give an R error, not a crash", {
  data <- regressionData(60)
  rf <- quillmoor(y ~ ., data = data, num.trees = 3, num.threads = 2, seed = 1)
  for (name in names(corruptions(rf$forest))) {
    damaged <- rf
    damaged$forest <- corruptions(rf$forest)[[name]]
    expect_error(predict(damaged, data), info = name)
  }
  # The valid forest still predicts.
  expect_length(predict(rf, data), 60)
})

test_that("corrupted class bookkeeping is refused for class-based forests", {
  rf <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 2, num.threads = 2, seed = 1)
  counts <- rf$forest$terminal.class.counts
  damaged <- rf
  damaged$forest$terminal.class.counts <- counts[1]
  expect_error(predict(damaged, iris))
  damaged <- rf
  damaged$forest$terminal.class.counts[[1]] <- counts[[1]][-1]
  expect_error(predict(damaged, iris))
  damaged <- rf
  terminal <- which(lengths(counts[[1]]) > 0)[1]
  damaged$forest$terminal.class.counts[[1]][[terminal]] <- c(1, 0)
  expect_error(predict(damaged, iris))
  damaged <- rf
  damaged$forest$class.values <- NULL
  expect_error(predict(damaged, iris), "class.values")
})

test_that("a missing or damaged element of a hand-edited forest is named in the model's terms", {
  rf <- quillmoor(Species ~ ., data = iris, probability = TRUE, num.trees = 2, num.threads = 2, seed = 1)
  damaged <- rf
  damaged$forest$terminal.class.counts <- NULL
  expect_error(predict(damaged, iris),
               "The model's forest lacks its element 'terminal.class.counts': the model was changed or damaged.",
               fixed = TRUE, class = "quillmoor_error")
  # The package's check refuses them before the engine, which refuses them
  # too when they reach it directly.
  enginePredict <- function(model, threads) {
    quillmoor:::predictEngineRows(model, quillmoor:::predictionData(model, iris, NULL, "na.fail"), "response", 1,
                                  threads, FALSE)
  }
  damaged <- rf
  damaged$forest$split.values <- list("a", "b")
  expect_error(predict(damaged, iris),
               "The model's forest is damaged: its split.values holds values that are not numbers", fixed = TRUE,
               class = "quillmoor_error")
  expect_error(enginePredict(damaged, 1), "The model's forest is damaged: Saved forest element split.values",
               fixed = TRUE, class = "quillmoor_error")
  # The trees' vectors are converted on the request's threads: a bad value
  # in any tree is still refused, naming its element.
  rf <- quillmoor(Species ~ ., data = iris, num.trees = 40, num.threads = 2, seed = 1)
  for (tree in c(1, 23, 40)) {
    damaged <- rf
    damaged$forest$child.nodeIDs[[tree]][[2]][1] <- -3
    expect_error(predict(damaged, iris, num.threads = 2), "its child.nodeIDs do not form trees", fixed = TRUE,
                 class = "quillmoor_error", info = tree)
    expect_error(enginePredict(damaged, 2),
                 "Saved forest element child.nodeIDs holds a value that is not a count or ID", fixed = TRUE,
                 info = tree)
    damaged <- rf
    damaged$forest$split.varIDs[[tree]][2] <- NA
    expect_error(predict(damaged, iris, num.threads = 2), "its split.varIDs name variables the model does not have",
                 fixed = TRUE, class = "quillmoor_error", info = tree)
    expect_error(enginePredict(damaged, 2),
                 "Saved forest element split.varIDs holds a value that is not a count or ID", fixed = TRUE,
                 info = tree)
  }
  expect_identical(predict(rf, iris, num.threads = 2), predict(rf, iris, num.threads = 1))
  # The engine takes the trees one at a time, but refuses an unreadable
  # element before the trees' checks, as when it read the whole forest
  # first; each check still names its tree.
  damaged <- rf
  damaged$forest$child.nodeIDs[[1]][[1]][1] <- 0
  expect_error(enginePredict(damaged, 2), "Saved tree 0 has an invalid child node ID.", fixed = TRUE)
  damaged$forest$split.varIDs[[30]][1] <- -1
  expect_error(enginePredict(damaged, 2),
               "Saved forest element split.varIDs holds a value that is not a count or ID", fixed = TRUE)
  damaged <- rf
  damaged$forest$split.varIDs[[40]][1] <- 0
  expect_error(enginePredict(damaged, 1), "Saved tree 39 splits on the response.", fixed = TRUE)
})
