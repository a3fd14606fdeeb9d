#' quillmoor: random forests with two-stage trees
#'
#' Grows, stores and applies random forests for classification, probability
#' estimation and regression. Every tree grows in two stages: many small
#' random trees are grown on the tree's bootstrap sample and the best of them
#' becomes the tree root; the full tree copies the root's splits and continues
#' below them with an ordinary best-split search over `mtry` candidate
#' variables.
#'
#' The package also offers [numSmaller()], a fast count of reference values
#' below given values.
#'
#' @useDynLib quillmoor, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @keywords internal
"_PACKAGE"
