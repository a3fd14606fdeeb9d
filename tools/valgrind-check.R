# Every kind of request once, on small data, for a run under valgrind
# (tools/valgrind.sh): training with each importance, prediction, the
# representative tree roots, a failing request and an interrupted one.
# Prints one line per step and stops with an error if a step does not end as
# it should.
library(quillmoor)

step <- function(name, ok) {
  cat(sprintf("%-40s %s\n", name, if (ok) "ok" else "FAILED"))
  if (!ok) {
    stop("valgrind check step failed: ", name, call. = FALSE)
  }
}

set.seed(1)
n <- 120
data <- data.frame(a = runif(n), b = runif(n), c = runif(n), f = factor(sample(c("u", "v", "w"), n, TRUE)))
data$y <- 3 * data$a + (data$f == "v") + rnorm(n, sd = 0.2)
data$k <- factor(ifelse(data$a + rnorm(n, sd = 0.1) > 0.5, "yes", "no"))
regression <- data[c("y", "a", "b", "c", "f")]
classes <- data[c("k", "a", "b", "c", "f")]
settings <- list(num.trees = 4, num.root.candidates = 5, num.threads = 2, seed = 1, verbose = FALSE)
grow <- function(...) do.call(quillmoor, c(list(...), settings))

quiet <- function(expr) {
  suppressWarnings(suppressMessages(expr))
}

rf <- quiet(grow(y ~ ., data = regression, importance = "merrow", keep.inbag = TRUE))
step("regression, Merrow importance", length(importance(rf)) == 4)
step("regression prediction", length(predict(rf, regression)) == n)
repr <- quiet(representativeTrees(rf, regression, c("a", "f")))
step("representative tree roots", repr$num.trees == 2)
step("prediction with the representative roots", length(predict(repr, regression[1:5, ])) == 5)

rf <- quiet(grow(k ~ ., data = classes, importance = "impurity", keep.inbag = TRUE))
step("classification, impurity importance", length(importance(rf)) == 4)
step("classification prediction", is.factor(predict(rf, classes)))
step("classification representative roots", quiet(representativeTrees(rf, classes, "b"))$num.trees == 1)

rf <- quiet(grow(k ~ ., data = classes, probability = TRUE, importance = "impurity_corrected"))
step("probability forest", ncol(predict(rf, classes)) == 2)
step("terminal nodes", ncol(predict(rf, classes, type = "terminalNodes")) == 4)

failure <- tryCatch(grow(y ~ ., data = regression, mtry = 1, split.select.weights = c(0, 0, 0, 1)),
                    error = function(e) e)
step("failing request ends with an engine error", inherits(failure, "quillmoor_error"))
damaged <- rf
damaged$forest$split.varIDs[[1]][1] <- 99
failure <- tryCatch(predict(damaged, classes), error = function(e) e)
step("damaged saved forest ends with an engine error", inherits(failure, "quillmoor_error"))

# The interrupt comes from another process once the engine's worker threads
# run, so that it reaches the engine and not the R code before it.
threads <- function() {
  as.integer(sub("^Threads:\\s*", "", grep("^Threads:", readLines("/proc/self/status"), value = TRUE)))
}
pid <- Sys.getpid()
script <- sprintf(paste("for i in $(seq 3000); do",
                        "[ \"$(awk '/^Threads:/ {print $2}' /proc/%d/status)\" -gt %d ] && break; sleep 0.1; done;",
                        "sleep 1; kill -INT %d"), pid, threads(), pid)
system2("sh", c("-c", shQuote(script)), wait = FALSE)
big <- data[rep(seq_len(n), 10), c("y", "a", "b", "c", "f")]
outcome <- tryCatch(quillmoor(y ~ ., data = big, num.trees = 100000, num.threads = 2, seed = 1, verbose = FALSE),
                    error = function(e) e)
step("interrupted training", inherits(outcome, "quillmoor_interrupt"))
step("training after the interrupt", length(grow(y ~ ., data = regression)$predictions) == n)
invisible(gc())
