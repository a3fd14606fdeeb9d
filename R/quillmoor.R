#' Grow a random forest of two-stage trees
#'
#' Grows a forest for regression (numeric response), classification (factor
#' response) or probability estimation (factor response with
#' `probability = TRUE`). Every tree is grown on a bootstrap sample in two
#' stages: `num.root.candidates` small random trees (depth `max.depth.root`,
#' each split on a random variable at a random split point) are grown and the
#' best of them becomes the tree root; the full tree copies the root's splits
#' and continues below them with the best split among `mtry` candidate
#' variables.
#'
#' Give either a model `formula` and a data frame `data`, or predictors `x`
#' (a data frame, a numeric matrix or a sparse matrix) and a response `y`.
#'
#' @section Formulas: The formula may transform variables (`log(hp)`,
#'   `I(hp^2)`, `poly(hp, 2)`, `factor(cyl) ~ .`), leave variables out
#'   (`y ~ . - x`) and name columns with backticks. [predict.quillmoor()]
#'   applies the same terms to new data. An interaction of numeric variables
#'   (`a:b`) is their product; one of factors is the factor of their level
#'   combinations; an interaction of a number and a factor is refused (the
#'   trees find interactions of their variables themselves). A term that
#'   gives a matrix, such as `poly(hp, 2)`, and a matrix column of a data
#'   frame become one predictor per matrix column, named `poly(hp, 2).1`,
#'   `m.a`.
#'
#' @section Predictors: Numbers, logical values, factors, character vectors,
#'   dates (`Date`), times (`POSIXct`, `POSIXlt`) and time differences
#'   (`difftime`, counted in the units of the training data). New data must
#'   give each predictor the same kind of values. Factor and character
#'   predictors are coded by their levels. Unordered factors can be split by
#'   partitions of their levels (every subset of levels may go right) or by
#'   their level codes like numbers; ordered factors are always split by
#'   level code. With `unordered.factors = "auto"` (the default) unordered
#'   factors with at most 10 levels are split by partitions and larger ones
#'   by code; `"partition"` uses partitions for all (at most 20 levels, 53
#'   with `splitrule = "extratrees"`), `"order"` uses codes for all.
#'
#' @section Response: A numeric response grows a regression forest; with
#'   five or fewer distinct values it is grown with a warning, since such a
#'   response is often classes coded as numbers (make it a factor for
#'   classification). A factor, character or logical response grows a
#'   classification forest. Levels of a factor response that no sample has
#'   are kept: predictions are factors with the response's full level set,
#'   and probability forests give such a level a column of zeros. An
#'   infinite response is refused.
#'
#' @section Missing values: `na.action` decides what happens to rows with
#'   missing values (`NA`, `NaN`): [na.fail()] (the default) stops and names
#'   the columns that hold them; [na.omit()] leaves the rows out;
#'   [na.exclude()] leaves them out too, and `predict()` without new data
#'   gives them `NA`; [na.impute()] fills missing predictor values with the
#'   column's median or most frequent value (a missing response is never
#'   filled). The rule is kept in the model and applied to new data.
#'
#' @section Memory: Before growing, the memory a request needs at least is
#'   estimated (trees, kept in-bag counts, samples drawn per tree, split
#'   points); a request that needs more than the memory available (on Linux,
#'   the system's available memory and the control group's limit) is refused
#'   with the estimate. Should memory still run out, the request ends with an
#'   error saying so.
#'
#' @section Many irrelevant predictors: Where most predictors carry no
#'   signal (wide data, genotypes), random roots of depth 3 split the top
#'   three levels of every tree on variables and split points drawn at
#'   random among a tenth of the predictors or fewer, mostly noise, before
#'   the best-split search begins. With such roots the held-out error was
#'   12% to 42% above that of randomForest on Friedman #1 with 95 noise
#'   columns, on Friedman #1 with 4,990 noise columns (n = 100) and on Sonar
#'   with 2,940 noise columns. Hence the default roots are one random split
#'   deep (`max.depth.root = 1`) for regression and for more than 200
#'   predictors, and for regression they draw on half of the predictors
#'   (`prop.var.root = 0.5`: the root's split is the best of 200 random
#'   splits on half of the predictors). With them the error on those data
#'   was at or below randomForest's, except on Friedman #1 with n = 100 and
#'   5,000 predictors, where it stayed 8% to 14% higher: no setting of the
#'   roots came closer, since no random split among 5,000 mostly irrelevant
#'   predictors finds the few informative ones (larger shares, more
#'   candidates and deeper roots were no better). Classification and
#'   probability forests on up to 200 predictors keep roots of depth 3: on
#'   the small class data sets (Sonar, twonorm) they were 5% to 13% better
#'   than roots of one split, and on Sonar with added noise columns one
#'   split became the better choice between 160 and 360 predictors. For
#'   regression one split was as good or better on every data set measured.
#'   A larger `prop.var.root` for classification raised the error of the
#'   small class data sets by up to 15%. The Merrow importance and the
#'   representative roots read the roots: with the defaults the five
#'   variables of Friedman #1 still lead the Merrow importance among 95
#'   noise columns.
#'
#'   Scoring the random roots by their fit to the out-of-bag samples instead
#'   of the bootstrap sample (`root.score = "oob"`) was measured as well. At
#'   500 trees it brought the wide Friedman data from 1.14 to 1.12 times
#'   randomForest's held-out error (1.08 with 1,000 candidates); on Sonar
#'   with noise columns it was better at 100 trees (0.92 against 1.00 times)
#'   but worse at 500 (0.94 against 0.88), and on the other data sets it
#'   changed the error by -9% to +2%. It is not the default: it does not
#'   bring the wide data within 5% of randomForest,
#'   and since the out-of-bag samples then choose the roots, the out-of-bag
#'   error becomes optimistic (on the wide data 14% below the held-out
#'   error) and noise columns gain Merrow importance. So on data like the
#'   wide Friedman set (few rows, thousands of predictors, a handful
#'   informative) quillmoor stays 8% to 14% less accurate than
#'   randomForest; the closest settings were `root.score = "oob"` with
#'   `num.root.candidates = 1000` (judged on held-out data). The
#'   measurements: `bench/noise.R`.
#'
#' @section Notes: Notes of the engine, such as that on too few best splits
#'   for the Merrow importance, are R warnings (see [warnings()],
#'   [suppressWarnings()]).
#'
#' @param formula A model formula such as `y ~ .`, `y ~ a + log(b)` or
#'   `log(y) ~ . - c`.
#' @param data A data frame holding the variables of `formula`.
#' @param x Predictors: a data frame, a numeric or logical matrix, or a
#'   sparse matrix of the Matrix package.
#' @param y Response for `x`: numbers for regression, a factor for
#'   classification and probability estimation; a vector, or a one-column
#'   data frame, tibble or matrix.
#' @param num.trees Number of trees.
#' @param mtry Number of candidate variables per split of the full trees.
#'   Default: for regression a third of the number of predictors (as in
#'   randomForest), for classification and probability estimation its
#'   square root; rounded down, at least 1. For regression, a third gave
#'   lower out-of-bag and held-out errors than the square root on the
#'   benchmark, wide and sparse data (up to half the error with 100 and
#'   more predictors), except with 5 predictors (1 candidate instead of 2),
#'   where the error was 7% higher; a larger `mtry` takes longer to grow.
#' @param importance Variable importance: `"none"`, `"impurity"` (decrease of
#'   node impurity), `"impurity_corrected"` (impurity minus that of permuted
#'   shadow copies) or `"merrow"` (the Merrow importance of the best root
#'   splits). `TRUE` and `FALSE` are refused, since no mode is the obvious
#'   one. The Merrow importance judges a variable by its best splits in the
#'   tree roots only: across the forest, the root splits on the variable
#'   with the highest split criterion (a share `prop.best.splits` of them, at
#'   least 5) are picked, each is scored by how much its criterion on the
#'   tree's out-of-bag rows drops when the variable's values are permuted,
#'   and these drops are averaged over the trees. With roots of one split
#'   (the default for regression) a variable that seldom wins a root has few
#'   splits to score, and on small data a deeper root (`max.depth.root = 3`)
#'   gives every variable more.
#' @param probability Grow a probability forest (factor response only).
#' @param min.node.size Minimal node size of the full trees. Default 5 for
#'   regression and probability, 1 for classification.
#' @param min.node.size.root Minimal node size inside the random tree roots;
#'   default the same as `min.node.size`.
#' @param max.depth Depth limit of the full trees, counted from the top
#'   node; `NULL` or 0 for none. It limits only the splits the full tree adds
#'   below its root: the splits copied from the root (up to `max.depth.root`
#'   deep) are kept whatever `max.depth` is.
#' @param max.depth.root Depth of the random tree roots; 0 grows them
#'   without a depth limit (down to `min.node.size.root`). Default: 1 for
#'   regression and for more than 200 predictors (the root is the best of
#'   the random one-split trees, and the full tree searches the best splits
#'   from the second level on), 3 for classification and probability
#'   estimation on up to 200 predictors. Deeper roots spend the top levels
#'   of every tree on random splits, which raised the error by up to 40%
#'   where most predictors are noise (see Many irrelevant predictors).
#' @param num.root.candidates Random tree roots grown and scored per tree.
#'   Each candidate is a small tree of random splits (a random variable and
#'   a random split point at each node) on the tree's bootstrap sample,
#'   scored by the purity of its terminal nodes, averaged with the nodes'
#'   sizes as weights: for regression the squared node mean (higher where
#'   the nodes explain more variance), for classification the sum of the
#'   (class-weighted) squared class shares (one minus the Gini impurity).
#'   The best-scoring candidate (a tie settled by a coin) becomes the tree
#'   root, whose splits the full tree copies. `root.score` can score the
#'   candidates out of bag instead.
#' @param root.score How the random tree roots are scored when the best is
#'   chosen: `"inbag"` (the default) by their fit to the bootstrap sample
#'   they were grown on, as described under `num.root.candidates`; `"oob"`
#'   by the fit of their terminal nodes' in-bag estimates to the tree's
#'   out-of-bag samples (for regression minus the mean squared error, for
#'   classes the mean class-weighted in-bag share of each out-of-bag
#'   sample's class), which a split that only fits chance patterns of the
#'   bootstrap sample does not earn; `"oob.or.none"` as `"oob"`, with the
#'   unsplit top node as one more candidate, so that a tree keeps no root
#'   (its full tree searches from the top) unless a random tree predicts its
#'   out-of-bag samples better (with 200 candidates that almost never
#'   happens). Without out-of-bag samples (all rows drawn without
#'   replacement) the roots are scored in bag. Scored out of bag, the roots
#'   were chosen with the out-of-bag samples: the out-of-bag error is then
#'   optimistic and the Merrow importance favours noise variables (a
#'   warning says so), so judge such a forest on held-out data. See Many
#'   irrelevant predictors for why it is not the default.
#' @param prop.var.root Proportion of the predictors the random tree roots
#'   may split on. Default: one half for regression; for classification
#'   and probability estimation the larger of 0.1 and one over the square
#'   root of the number of predictors (see Many irrelevant predictors).
#' @param prop.best.splits Proportion of a variable's root splits counted as
#'   its best splits in the Merrow importance; at least 5 are used, with a
#'   warning. Default: 1 (every root split) for roots of one split, each of
#'   which is already the best of `num.root.candidates` random splits, and
#'   0.2 for deeper roots, whose lower splits are random (the engine's own
#'   default is 0.01). A variable that has fewer than 5 root splits in the
#'   whole forest has all of them scored, which no share would change: the
#'   model lists such variables in `merrow.few.splits` and `print()` shows
#'   them, without a warning. Root splits per variable at the defaults (500
#'   trees, 5 seeds, `bench/merrow_default.R`) and the share of forests on
#'   which a share of 0.01, the engine's default, and the package's default
#'   warned:
#'   \tabular{lrrrrrrr}{
#'   data \tab p \tab root depth \tab least \tab median \tab under 5 \tab warned at 0.01 \tab warned at default \cr
#'   BostonHousing \tab 13 \tab 1 \tab 0 \tab 1.4 \tab 7.8 \tab 5 of 5 \tab 0 of 5 \cr
#'   mtcars \tab 10 \tab 1 \tab 0.6 \tab 7.0 \tab 4.4 \tab 5 of 5 \tab 0 of 5 \cr
#'   Glass \tab 9 \tab 3 \tab 237.6 \tab 394.0 \tab 0 \tab 5 of 5 \tab 0 of 5 \cr
#'   Sonar \tab 60 \tab 3 \tab 30.6 \tab 52.0 \tab 0 \tab 5 of 5 \tab 0 of 5 \cr
#'   Vehicle \tab 18 \tab 3 \tab 104.6 \tab 179.7 \tab 0 \tab 5 of 5 \tab 0 of 5 \cr
#'   Pima \tab 8 \tab 3 \tab 282.8 \tab 418.3 \tab 0 \tab 5 of 5 \tab 0 of 5 \cr
#'   }
#'   ("least", "median": root splits of the variable with the fewest and of
#'   the median variable; "under 5": variables with fewer than 5.) With roots
#'   of three levels a share of 0.1 still warned on every Sonar forest and
#'   0.15 on 4 of 5; with one-split roots every share up to 0.3 warned on
#'   every BostonHousing and mtcars forest (0.5 on 2 and 4 of 5), since some
#'   of their variables win only 5 to 16 roots. Fewer trees give fewer root
#'   splits: with 100 trees expect the warning on data like Sonar.
#' @param sample.with.replacement Draw the bootstrap samples with replacement.
#' @param sample.fraction Fraction of the samples drawn per tree; for
#'   classification also one fraction per class (in level order, or named).
#'   A fraction per class is a fraction of all rows, not of the class's rows:
#'   `c(0.5, 0.25)` on 100 rows draws 50 rows of the first class and 25 of
#'   the second. It must draw at least one sample.
#' @param case.weights Weights of the samples in the bootstrap draw: one
#'   per row of the data (with `na.omit` or `na.exclude`, the weights of the
#'   rows left out are dropped with them, as [stats::model.frame()] does), or
#'   one per row grown on.
#' @param class.weights Weights of the classes in the split criterion (in
#'   level order, or named by level).
#' @param splitrule `"standard"`, `"extratrees"` (random split points) or
#'   `"maxstat"` (maximally selected rank statistics, regression only).
#' @param extratrees.num.splits Random split points per candidate variable
#'   with `splitrule = "extratrees"`.
#' @param maxstat.alpha,maxstat.min.prop Significance level (in (0, 1]) and
#'   minimal child proportion (in \[0, 0.5)) of `splitrule = "maxstat"`.
#' @param split.select.weights Probabilities (0 to 1) of the predictors to be
#'   candidates for a split: one value per predictor, or a list of such
#'   vectors, one per tree. A weight of 1 makes a variable always a candidate.
#' @param always.split.variables Names of predictors that are candidates at
#'   every split (each named once).
#' @param unordered.factors How unordered factors are split: `"auto"`,
#'   `"partition"` or `"order"` (see Predictors).
#' @param snp.data Optional genotype matrix (one row per sample, one column
#'   per SNP, values 0, 1, 2), used as further predictors.
#' @param order.snps Order the genotype levels of each SNP by mean response.
#' @param keep.inbag Keep each tree's in-bag counts (needed for
#'   [representativeTrees()]).
#' @param manual.inbag Fixed in-bag counts: one vector of counts per sample,
#'   or a list with one such vector per tree. Like `case.weights`, a vector
#'   may have one count per row of the data, those of rows left out for
#'   missing values being dropped.
#' @param zero.weight.holdout With `case.weights`, use the samples of weight
#'   0 as every tree's out-of-bag set.
#' @param oob.error Compute the out-of-bag predictions and error.
#' @param low.memory.splitting Search splits without the presorted index of
#'   values: slower, less memory.
#' @param na.action What to do with rows holding missing values: `na.fail`,
#'   `na.omit`, `na.exclude` or `na.impute` (see Missing values).
#' @param num.threads Number of threads; `NULL` uses all cores.
#' @param seed Random seed, a whole number from 1. `NULL` draws one from R's
#'   random number generator, so that [set.seed()] makes the forest
#'   reproducible.
#' @param verbose Show progress lines of long computations (every 30
#'   seconds).
#' @param distribute Grow the trees on the workers of the current
#'   [future::plan()] instead of in this R session alone: the trees are cut
#'   into contiguous chunks, each grown on a worker with its threads, and
#'   merged here, where the out-of-bag error and the importance are computed
#'   once. With the same seed the forest, its predictions and its importance
#'   are those grown in one session, whatever the plan and the chunks. See
#'   the help page "Growing on a cluster" ([distributed]).
#' @param num.chunks Number of chunks of trees with `distribute = TRUE`;
#'   default one per worker of the plan (at most one per tree). Each worker
#'   receives the data once and grows its share of the chunks in turn. With
#'   `distribute = TRUE`, `data` may also be the path of a file written by
#'   `saveRDS(data, path, compress = FALSE)` on storage the workers share:
#'   each worker reads it itself ([distributed]).
#' @param forest.dir With `distribute = TRUE`, a folder on storage that the
#'   workers and this session share, where the trees stay: each chunk's
#'   trees are saved in a file there instead of coming back, and the model
#'   holds a list of the files with their checksums. Its out-of-bag error
#'   and importance are those of the whole forest; [predict()] sends the
#'   rows to the chunks, and [collectForest()] gathers the trees into an
#'   ordinary model. `NULL` (the default) brings the trees back.
#' @param subset,weights For the formula interface, as [stats::model.frame()]
#'   takes them (evaluated in `data`, then where the formula was written):
#'   `subset` selects the rows to grow on (a logical or index vector),
#'   `weights` gives each row its weight in the bootstrap draw, as
#'   `case.weights` does.
#' @param ... Not used. randomForest's argument names are answered with the
#'   argument to use here: `ntree` is `num.trees`, `nodesize` is
#'   `min.node.size`, `sampsize` and `strata` are `sample.fraction` (one
#'   fraction per class draws by class), `replace` is
#'   `sample.with.replacement`, `classwt` is `class.weights`, and
#'   `importance = TRUE` is [permutationImportance()] or one of the modes of
#'   `importance`.
#' @return An object of class `quillmoor`: the forest, its out-of-bag
#'   predictions (`predictions`, also `predict(rf)`) and error
#'   (`prediction.error`), the variable importance, the settings used, the
#'   response of the rows grown on (`y`) and the seed (`seed`; with it and
#'   the same arguments the same forest grows again).
#'   Each flag and setting is checked; a wrong one stops with a message
#'   naming it. A forest grown with `distribute = TRUE` also describes its
#'   chunks and workers in `distribution`.
#' @seealso [predict.quillmoor()], [importance.quillmoor()], [na.impute()]
#' @examples
#' # Regression
#' rf <- quillmoor(mpg ~ ., data = mtcars, num.trees = 50, num.threads = 2, seed = 1)
#' rf
#' predict(rf, mtcars[1:3, ])
#'
#' # Formula terms are applied to new data too
#' rf_log <- quillmoor(log(mpg) ~ log(hp) + wt + factor(cyl), data = mtcars,
#'                     num.trees = 50, num.threads = 2, seed = 1)
#' exp(predict(rf_log, mtcars[1:3, ]))
#'
#' # Classification with the Merrow importance
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 50, importance = "merrow",
#'                 prop.best.splits = 0.2, num.threads = 2, seed = 1)
#' importance(rf)
#'
#' # Probabilities from x and y
#' rf <- quillmoor(x = iris[, 1:4], y = iris$Species, probability = TRUE,
#'                 num.trees = 50, num.threads = 2, seed = 1)
#' head(predict(rf, iris[, 1:4]))
#' @export
quillmoor <- function(formula = NULL, data = NULL, x = NULL, y = NULL,
                      num.trees = 500, mtry = NULL,
                      importance = c("none", "impurity", "impurity_corrected", "merrow"),
                      probability = FALSE,
                      min.node.size = NULL, min.node.size.root = NULL,
                      max.depth = NULL, max.depth.root = NULL, num.root.candidates = 200,
                      root.score = c("inbag", "oob", "oob.or.none"),
                      prop.var.root = NULL, prop.best.splits = NULL,
                      sample.with.replacement = TRUE,
                      sample.fraction = if (sample.with.replacement) 1 else 0.632,
                      case.weights = NULL, class.weights = NULL,
                      splitrule = c("standard", "extratrees", "maxstat"),
                      extratrees.num.splits = 1, maxstat.alpha = 0.5, maxstat.min.prop = 0.1,
                      split.select.weights = NULL, always.split.variables = NULL,
                      unordered.factors = c("auto", "partition", "order"),
                      snp.data = NULL, order.snps = FALSE,
                      keep.inbag = FALSE, manual.inbag = NULL, zero.weight.holdout = FALSE,
                      oob.error = TRUE, low.memory.splitting = FALSE, na.action = na.fail,
                      num.threads = NULL, seed = NULL, verbose = interactive(), distribute = FALSE,
                      num.chunks = NULL, forest.dir = NULL, subset = NULL, weights = NULL, ...) {
  # The settings that need no data are checked first, so that a wrong value
  # is reported before any work on the data.
  checkOtherArguments(list(...))
  if (isTRUE(importance) || isFALSE(importance)) {
    # randomForest's users pass a flag: the message names the mode to choose.
    stop(sprintf("importance must be one of %s, not %s. %s.",
                 paste0('"', c("none", "impurity", "impurity_corrected", "merrow"), '"', collapse = ", "),
                 importance,
                 if (importance) paste("randomForest's importance = TRUE is its permutation importance: grow with",
                                       "keep.inbag = TRUE and call permutationImportance()") else
                   "importance = \"none\", the default, computes none"), call. = FALSE)
  }
  extras <- list(subset = substitute(subset), weights = substitute(weights))
  importance <- checkChoice(importance, "importance", c("none", "impurity", "impurity_corrected", "merrow"))
  splitrule <- checkChoice(splitrule, "splitrule", c("standard", "extratrees", "maxstat"))
  root.score <- checkChoice(root.score, "root.score", c("inbag", "oob", "oob.or.none"))
  unordered.factors <- checkChoice(unordered.factors, "unordered.factors", c("auto", "partition", "order"))
  for (flag in c("probability", "sample.with.replacement", "order.snps", "keep.inbag", "zero.weight.holdout",
                 "oob.error", "low.memory.splitting", "verbose")) {
    checkFlag(get(flag), flag)
  }
  checkCount(num.trees, "num.trees", min = 1)
  plan <- distributionPlan(distribute, num.chunks, num.trees, "trees")
  forest.dir <- checkForestDir(forest.dir, distribute)
  data_file <- dataFilePath(data, formula, distribute)
  if (!is.null(data_file) && !is.null(extras$subset)) {
    # The workers code the file's rows themselves and cannot evaluate an
    # expression written in this session.
    stop("subset is not taken with a data file: write the rows to grow on to the file.", call. = FALSE)
  }
  if (!is.null(data_file)) {
    data <- readDataFile(data_file)
  }
  min.node.size <- optionalCount(min.node.size, "min.node.size", min = 1)
  if (!is.null(min.node.size.root)) {
    checkCount(min.node.size.root, "min.node.size.root", min = 1)
  }
  max.depth <- optionalCount(max.depth, "max.depth")
  if (!is.null(max.depth.root)) {
    checkCount(max.depth.root, "max.depth.root", min = 0)
  }
  checkCount(num.root.candidates, "num.root.candidates", min = 1)
  if (!is.null(prop.var.root)) {
    prop.var.root <- checkProportion(prop.var.root, "prop.var.root")
  }
  if (!is.null(prop.best.splits)) {
    checkProportion(prop.best.splits, "prop.best.splits")
  }
  checkCount(extratrees.num.splits, "extratrees.num.splits", min = 1)
  checkNumber(maxstat.alpha, "maxstat.alpha", 0, 1, open = "lower")
  checkNumber(maxstat.min.prop, "maxstat.min.prop", 0, 0.5, open = "upper")
  num_threads <- checkThreads(num.threads)
  seed <- resolveSeed(seed)
  rule <- naActionName(na.action)

  input <- trainingInput(formula, data, x, y, extras)
  if (!is.null(input$weights)) {
    if (!is.null(case.weights)) {
      stop("Give the weights of the rows once: as weights or as case.weights, not both.", call. = FALSE)
    }
    case.weights <- input$weights
  }
  complete <- trainingWithoutMissing(input$x, input$y, rule, input$response_name)
  input <- c(input[c("response_name", "terms")],
             list(na.rule = rule, omitted = complete$omitted, imputation = complete$imputation))
  case.weights <- withoutOmittedRows(case.weights, complete)
  manual.inbag <- if (is.list(manual.inbag)) lapply(manual.inbag, withoutOmittedRows, complete) else
    withoutOmittedRows(manual.inbag, complete)
  response <- describeResponse(complete$y, probability, input$response_name)
  if (splitrule == "maxstat" && response$kind != "regression") {
    stop("splitrule = \"maxstat\" is for regression forests only.", call. = FALSE)
  }
  predictors <- prepareTrainingPredictors(complete$x, response, unordered.factors, splitrule, snp.data)
  rm(complete)
  num_predictors <- length(predictors$names)
  mtry <- checkMtry(mtry, num_predictors)
  if (is.null(mtry)) {
    mtry <- defaultMtry(response$kind, num_predictors)
  }
  if (length(always.split.variables) + mtry > num_predictors && !is.null(always.split.variables)) {
    stop(sprintf("always.split.variables (%d) plus mtry (%d) must not exceed the number of predictors (%d).",
                 length(always.split.variables), mtry, num_predictors), call. = FALSE)
  }
  if (is.null(prop.var.root)) {
    prop.var.root <- defaultPropVarRoot(response$kind)
  }
  if (is.null(max.depth.root)) {
    max.depth.root <- defaultMaxDepthRoot(response$kind, num_predictors)
  }
  if (is.null(prop.best.splits)) {
    prop.best.splits <- defaultPropBestSplits(max.depth.root)
  }
  if (min.node.size == 0) {
    min.node.size <- if (response$kind == "classification") 1 else 5
  }
  if (is.null(min.node.size.root)) {
    min.node.size.root <- min.node.size
  }

  settings <- list(
    tree_type = treeTypeCode(response$kind),
    dependent_variable_name = predictors$dependent_name,
    variable_names = predictors$variable_names,
    mtry = mtry,
    num_trees = num.trees,
    verbose = verbose,
    seed = seed,
    num_threads = num_threads,
    write_forest = TRUE,
    importance_mode = importanceCode(importance),
    min_node_size = min.node.size,
    min_node_size_root = min.node.size.root,
    prediction_mode = FALSE,
    sample_with_replacement = sample.with.replacement,
    probability = response$kind == "probability",
    low_memory_splitting = low.memory.splitting,
    split_rule = splitRuleCode(splitrule),
    predict_per_tree = FALSE,
    keep_inbag_counts = keep.inbag,
    maxstat_alpha = maxstat.alpha,
    maxstat_min_prop = maxstat.min.prop,
    zero_weight_holdout = zero.weight.holdout,
    extratrees_num_splits = extratrees.num.splits,
    order_snp_levels = order.snps && !is.null(snp.data),
    compute_oob_error = oob.error,
    max_depth = max.depth,
    max_depth_root = max.depth.root,
    num_root_candidates = num.root.candidates,
    prop_var_root = prop.var.root,
    prop_best_splits = prop.best.splits,
    root_score = rootScoreCode(root.score)
  )
  settings <- c(settings, predictors$engine_data)
  settings <- c(settings, samplingSettings(sample.fraction, case.weights, manual.inbag, response, num.trees))
  settings <- c(settings, splitSelectionSettings(split.select.weights, always.split.variables,
                                                 predictors, num.trees))
  if (!is.null(class.weights)) {
    if (response$kind == "regression") {
      stop("class.weights are for classification and probability forests.", call. = FALSE)
    }
    settings$class_weights <- checkWeights(perClassSetting(class.weights, response, "class.weights"),
                                           "class.weights")
  }
  partitioned <- partitionedPredictors(predictors$info)
  if (length(partitioned) > 0) {
    settings$unordered_variable_names <- partitioned
    settings$use_unordered_variable_names <- TRUE
  }
  checkMemory(trainingRequestMemory(settings, response, num_predictors), "Growing this forest")

  notes <- if (importance != "none" && !is.null(split.select.weights)) SPLIT_WEIGHTS_NOTE else character(0)
  if (root.score != "inbag" && (oob.error || importance == "merrow")) {
    notes <- c(notes, sprintf(OOB_ROOTS_NOTE, root.score))
  }
  # The note on too few best splits waits for the model, which tells
  # whether a larger share would have helped (merrowNote()); a request that
  # fails or is interrupted gives it at once.
  merrow_note <- NULL
  giveNote <- function(condition) {
    if (!is.null(merrow_note)) {
      note <- merrow_note
      merrow_note <<- NULL
      warning(note)
    }
  }
  if (!is.null(data_file)) {
    data_file <- dataFileRecipe(data_file, formula, rule, probability, unordered.factors, splitrule,
                                settings)
  }
  result <- withCallingHandlers(
    if (is.null(plan)) runEngine(settings, notes) else
      growDistributed(settings, notes, plan, verbose, data_file, forest.dir),
    quillmoor_warning = function(w) {
      if (startsWith(conditionMessage(w), MERROW_NOTE_START)) {
        merrow_note <<- w
        invokeRestart("muffleWarning")
      }
    },
    error = giveNote, interrupt = giveNote)
  model <- buildModel(result, settings, response, predictors, importance, match.call(), splitrule, input)
  if (!is.null(result$kept.forest)) {
    model$forest <- NULL
    model$kept.forest <- result$kept.forest
  }
  if (!is.null(merrow_note)) {
    model <- merrowNote(model, merrow_note)
  }
  model
}

# The beginning of the engine's note on too few best splits for the Merrow
# importance.
MERROW_NOTE_START <- "The specified prop.best.splits value would have resulted in fewer than 5 best splits"


# Arguments quillmoor() does not have: randomForest's names are answered
# with the argument to use here, since its users reach for them first.
checkOtherArguments <- function(others) {
  if (length(others) == 0) {
    return()
  }
  hints <- c(
    ntree = "use num.trees",
    nodesize = "use min.node.size",
    sampsize = paste("use sample.fraction, a fraction of the rows (for classification one fraction per class,",
                     "each a fraction of all rows)"),
    strata = paste("use sample.fraction with one fraction per class to draw the bootstrap samples by class of",
                   "the response (other strata are not offered)"),
    replace = "use sample.with.replacement",
    classwt = "use class.weights",
    maxnodes = "use max.depth (a depth, not a number of nodes)",
    do.trace = "use verbose",
    keep.forest = "the forest is always kept",
    cutoff = "give cutoff to predict()",
    norm.votes = "predict(model, type = \"prob\") gives the out-of-bag vote shares"
  )
  name <- names(others)[1]
  hint <- if (name %in% names(hints)) sprintf(" (randomForest's name; %s)", hints[[name]]) else ""
  stop(sprintf("quillmoor() has no argument %s%s.", name, hint), call. = FALSE)
}

# The engine writes this note only on a verbose request; it is given as a
# warning either way.
SPLIT_WEIGHTS_NOTE <- paste("Split select weights used. Variable importance measures are only comparable for",
                            "variables with equal weights.")

# Roots scored out of bag were chosen for their fit to the out-of-bag
# samples, which the out-of-bag error and the Merrow importance then read
# as if unseen: on Friedman #1 with n = 100 and 5,000 predictors the
# out-of-bag error fell 14% below the held-out error (with in-bag roots
# they agree), on Sonar with 2,940 noise columns the out-of-bag error fell
# from 0.386 to 0.297 while the held-out error fell from 0.317 to 0.290, and
# on Friedman #1 with 95 noise columns the best noise column's Merrow
# importance rose from 1.3 to 6.6 (bench/noise.R).
OOB_ROOTS_NOTE <- paste("root.score = \"%s\" chooses the tree roots by the out-of-bag samples, so the out-of-bag",
                        "error is optimistic and the Merrow importance favours noise variables; judge this forest",
                        "on held-out data.")

#' @importFrom stats na.fail
NULL

# Default number of candidate variables per split: a third of the
# predictors for regression (measured better than the square root on the
# benchmark data, on wide and on sparse data: bench/mtry_default.R), the
# square root for classes; rounded down, at least 1.
defaultMtry <- function(kind, num_predictors) {
  if (kind == "regression") max(1, floor(num_predictors / 3)) else max(1, floor(sqrt(num_predictors)))
}

# Share of the predictors the random tree roots may split on: half for
# regression, where it brought the held-out error of data with many noise
# predictors to that of randomForest while a smaller share left it up to 8%
# higher; for classes the engine's own share (0 asks for it: the larger of
# 0.1 and one over the square root of the number of predictors), since
# larger shares raised the error of the small class data sets by up to 15%
# (bench/noise.R).
defaultPropVarRoot <- function(kind) {
  if (kind == "regression") 0.5 else 0
}

# Depth of the random tree roots: one split for regression, where it was as
# good as or better than deeper roots on every data set measured, and for
# wide data, where three random levels spent the top of every tree on noise
# (up to 42% more error than randomForest); three levels for classes on up
# to 200 predictors, where the small class data sets were 5% to 13% better
# with them and one split won only from a few hundred predictors on
# (bench/noise.R).
defaultMaxDepthRoot <- function(kind, num_predictors) {
  if (kind == "regression" || num_predictors > MAX_PREDICTORS_DEEP_ROOTS) 1 else 3
}

MAX_PREDICTORS_DEEP_ROOTS <- 200

# Share of a variable's root splits that the Merrow importance scores: all
# of them for roots of one split, each of which already is the best of the
# random candidates, and the best fifth for deeper roots, whose lower splits
# are random. With them the note on too few best splits came on none of the
# benchmark data sets at 500 trees, while the engine's 1% brought it on
# every forest (bench/merrow_default.R).
defaultPropBestSplits <- function(max_depth_root) {
  if (max_depth_root == 1) 1 else 0.2
}

trainingRequestMemory <- function(settings, response, num_predictors) {
  num_samples <- length(response$values)
  draws <- if (isTRUE(settings$use_manual_inbag)) {
    max(vapply(settings$manual_inbag, sum, numeric(1)))
  } else if (settings$sample_with_replacement) {
    num_samples * sum(settings$sample_fraction)
  } else {
    min(num_samples, num_samples * sum(settings$sample_fraction))
  }
  num_classes <- if (response$kind == "probability") length(response$levels) else 0
  threads <- if (settings$num_threads == 0) hardwareThreads() else min(settings$num_threads, hardwareThreads())
  trainingMemory(num_samples, num_predictors, settings$num_trees, threads, draws,
                 settings$min_node_size, settings$keep_inbag_counts,
                 if (settings$split_rule == splitRuleCode("extratrees")) settings$extratrees_num_splits else 0,
                 num_classes, if (isTRUE(settings$use_sparse_data)) length(settings$sparse_data@x) else NULL)
}

# The engine's own count (what it gives a request for all cores):
# parallel::detectCores() would start a shell process on every request.
hardwareThreads <- function() {
  .Call(`_quillmoor_hardwareThreads`)
}

importanceCode <- function(importance) {
  switch(importance, none = 0, impurity = 1, merrow = 2, impurity_corrected = 5)
}

rootScoreCode <- function(root.score) {
  switch(root.score, inbag = 0, oob = 1, oob.or.none = 2)
}

splitRuleCode <- function(splitrule) {
  switch(splitrule, standard = 1, maxstat = 4, extratrees = 5)
}
