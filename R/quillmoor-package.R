#' quillmoor: random forests with two-stage trees
#'
#' Grows, stores and applies random forests for classification, probability
#' estimation and regression. Every tree grows in two stages: many small
#' random trees are grown on the tree's bootstrap sample and the best of them
#' becomes the tree root; the full tree copies the root's splits and continues
#' below them with an ordinary best-split search over `mtry` candidate
#' variables.
#'
#' Main functions: [quillmoor()] grows a forest, [predict.quillmoor()]
#' applies it, [importance()] returns its variable importance,
#' [representativeTrees()] picks representative tree roots, [treeInfo()]
#' shows a tree as a table, and [numSmaller()] counts reference values below
#' given values.
#'
#' Looking at a forest: [plot.quillmoor()] draws the out-of-bag error against
#' the number of trees, [permutationImportance()] computes the classic
#' permutation importance, [importancePlot()] draws any importance as a dot
#' chart, [partialDependence()] computes (and `plot()` draws) the partial
#' dependence on one or two predictors, and [drawTree()] draws a tree's root
#' or the first levels of a tree.
#'
#' Rows alike in the forest's eyes: [proximity()] gives the share of trees
#' in which two rows share a terminal node, [outlier()] randomForest's
#' outlier measure on it, [proximityPlot()] its classical scaling, and
#' [na.impute()] with `method = "proximity"` fills gaps from the rows the
#' forest finds alike.
#'
#' @docType package
#' @name quillmoor-package
#' @aliases quillmoor-package
#' @useDynLib quillmoor, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @keywords internal
NULL
