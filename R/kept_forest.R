# A distributed forest that stays where it was grown.
#
# With quillmoor(..., distribute = TRUE, forest.dir = dir), each chunk saves
# its trees in a file of `dir` (storage that the workers and the caller
# share) instead of sending them back: a forest of millions of rows holds
# hundreds of megabytes per tree, more than a caller can gather. The model
# keeps a list of the chunks, their files and checksums, and the forest's
# elements that are not per tree. What the whole forest's results need of
# the trees is small: per tree, the values of the terminal nodes that its
# out-of-bag samples reached, and under the Merrow importance its root
# splits. The chunks send those, renumbered, and the caller runs the
# whole-forest steps on them as on gathered trees, so the out-of-bag error
# and the importance are those of one process.
#
# predict() sends the rows to every chunk; each loads its file, predicts
# with each of its trees and sends the trees' values back. The caller adds
# them in tree order, as the engine adds the gathered trees, so the result
# is identical to the gathered forest's.

checkForestDir <- function(forest.dir, distribute) {
  if (is.null(forest.dir)) {
    return(NULL)
  }
  if (!is.character(forest.dir) || length(forest.dir) != 1 || is.na(forest.dir) || !nzchar(forest.dir)) {
    stop("forest.dir must be the path of one folder.", call. = FALSE)
  }
  if (!isTRUE(distribute)) {
    stop("forest.dir keeps the trees of a forest grown with distribute = TRUE; without it the forest is ",
         "grown in this session.", call. = FALSE)
  }
  if (!dir.exists(forest.dir)) {
    stop(sprintf("The folder forest.dir (%s) does not exist.", forest.dir), call. = FALSE)
  }
  normalizePath(forest.dir)
}

# The files of the chunks of a kept forest, one per chunk, named after the
# call so that forests kept in one folder do not overwrite each other.
keptChunkFiles <- function(forest_dir, num_chunks) {
  name <- basename(tempfile("forest-", ""))
  file.path(forest_dir, sprintf("%s-chunk-%d.rds", name, seq_len(num_chunks)))
}

# On the worker: saves the grown chunk's trees, as one process saves them, in
# the file of the chunk, and returns the chunk's result with what the
# whole-forest steps need of its trees in place of the trees.
keepChunk <- function(grown, chunk) {
  forest <- forestAsDoubles(grown$forest)
  # Written under another name first: a file of the kept forest is complete.
  partial <- paste0(chunk$file, ".part")
  saveRDS(forest, partial, compress = FALSE)
  if (!file.rename(partial, chunk$file)) {
    unlink(partial)
    stop(sprintf("The trees of the chunk could not be saved as %s.", chunk$file), call. = FALSE)
  }
  merrow <- length(grown$tree.states$generator.states) > 0
  compact <- if (merrow) compactMerrowTrees(forest, grown$tree.states) else compactTrees(forest, grown$tree.states)
  grown$forest <- compact$forest
  grown$tree.states <- compact$states
  grown$kept <- list(file = basename(chunk$file), md5 = unname(tools::md5sum(chunk$file)),
                     bytes = file.size(chunk$file), nodes = compact$nodes)
  grown
}

# The per-tree elements with their integers as doubles, as the whole-forest
# steps return a merged forest.
forestAsDoubles <- function(forest) {
  asDoubles <- function(x) {
    if (is.integer(x)) {
      return(as.double(x))
    }
    if (is.list(x)) {
      return(stats::setNames(lapply(x, asDoubles), names(x)))
    }
    x
  }
  for (name in intersect(PER_TREE_ELEMENTS, names(forest))) {
    forest[[name]] <- asDoubles(forest[[name]])
  }
  forest
}

# Each tree reduced to the terminal nodes its out-of-bag samples reached
# (all terminal, in the order of their IDs; one node where none was
# reached), and the walked node IDs renumbered to them. The steps read no
# more of a tree than these nodes' values (and, in probability forests,
# frequencies).
compactTrees <- function(forest, states) {
  num_trees <- length(forest$split.values)
  walked <- length(states$oob.nodeIDs) == num_trees && num_trees > 0
  probability <- !is.null(forest$terminal.class.counts) && length(forest$terminal.class.counts) > 0
  compact <- forest[setdiff(names(forest), PER_TREE_ELEMENTS)]
  values <- vector("list", num_trees)
  children <- vector("list", num_trees)
  frequencies <- if (probability) vector("list", num_trees)
  for (i in seq_len(num_trees)) {
    nodes <- if (walked) sort(unique(states$oob.nodeIDs[[i]])) else integer(0)
    if (length(nodes) == 0) {
      nodes <- 0L
    }
    if (walked) {
      states$oob.nodeIDs[[i]] <- match(states$oob.nodeIDs[[i]], nodes) - 1L
    }
    values[[i]] <- forest$split.values[[i]][nodes + 1]
    children[[i]] <- list(integer(length(nodes)), integer(length(nodes)))
    if (probability) {
      frequencies[[i]] <- forest$terminal.class.counts[[i]][nodes + 1]
    }
  }
  compact$child.nodeIDs <- children
  compact$split.varIDs <- lapply(values, function(v) integer(length(v)))
  compact$split.values <- values
  if (probability) {
    compact$terminal.class.counts <- frequencies
  }
  compact$inbag.counts <- rep(list(integer(0)), num_trees)
  list(forest = compact, states = states)
}

# Under the Merrow importance the whole-forest steps also choose each
# variable's best root splits across all trees and permute the out-of-bag
# samples at them, which reads the tree from its top down to the root's
# splits: each tree keeps its root splits with their children (the children
# that split further become terminal here, as no walk of the steps goes on
# below a root split), the terminal nodes its out-of-bag samples reached,
# and one unreachable terminal node per variable that only nodes below the
# root were split on: the choice of best splits sorts a variable's splits by
# score and ends the list at the first split without one, so whether the
# list holds such a split must stay as in the whole tree. Nodes keep their
# order, so that splits are chosen and permuted in the order of the whole
# tree. Returns the trees and, per tree, the whole tree's ID of each kept
# node.
compactMerrowTrees <- function(forest, states) {
  num_trees <- length(forest$split.values)
  walked <- length(states$oob.nodeIDs) == num_trees && num_trees > 0
  probability <- !is.null(forest$terminal.class.counts) && length(forest$terminal.class.counts) > 0
  no_counts <- if (probability) numeric(length(forest$class.values))
  compact <- forest[setdiff(names(forest), PER_TREE_ELEMENTS)]
  children <- vector("list", num_trees)
  var_ids <- vector("list", num_trees)
  values <- vector("list", num_trees)
  in_root <- vector("list", num_trees)
  frequencies <- if (probability) vector("list", num_trees)
  kept_nodes <- vector("list", num_trees)
  for (i in seq_len(num_trees)) {
    left <- forest$child.nodeIDs[[i]][[1]]
    right <- forest$child.nodeIDs[[i]][[2]]
    split_vars <- forest$split.varIDs[[i]]
    node_in_root <- forest$nodeID.in.root[[i]]
    # As the engine tells a root split: its left child is a node of the root.
    root_split <- left != 0 & left < length(node_in_root)
    root_split[root_split] <- node_in_root[left[root_split] + 1] != 0
    roots <- which(root_split) - 1
    reached <- if (walked) states$oob.nodeIDs[[i]] else numeric(0)
    nodes <- sort(unique(c(0, roots, left[roots + 1], right[roots + 1], reached)))
    below <- unique(split_vars[!root_split])
    extra <- setdiff(below, split_vars[nodes + 1][!root_split[nodes + 1]])
    position <- function(ids) match(ids, nodes) - 1
    is_root <- root_split[nodes + 1]
    children[[i]] <- list(c(ifelse(is_root, position(left[nodes + 1]), 0), numeric(length(extra))),
                          c(ifelse(is_root, position(right[nodes + 1]), 0), numeric(length(extra))))
    var_ids[[i]] <- c(split_vars[nodes + 1], extra)
    values[[i]] <- c(forest$split.values[[i]][nodes + 1], numeric(length(extra)))
    in_root[[i]] <- c(node_in_root[nodes + 1], numeric(length(extra)))
    if (probability) {
      counts <- forest$terminal.class.counts[[i]][nodes + 1]
      empty <- lengths(counts) == 0
      counts[empty] <- list(no_counts)
      frequencies[[i]] <- c(counts, rep(list(no_counts), length(extra)))
    }
    if (walked) {
      states$oob.nodeIDs[[i]] <- as.integer(position(reached))
    }
    kept_nodes[[i]] <- as.integer(nodes)
  }
  compact$child.nodeIDs <- children
  compact$split.varIDs <- var_ids
  compact$split.values <- values
  compact$nodeID.in.root <- in_root
  if (probability) {
    compact$terminal.class.counts <- frequencies
  }
  compact$inbag.counts <- rep(list(numeric(0)), num_trees)
  list(forest = compact, states = states, nodes = kept_nodes)
}

# The list of a kept forest: its folder, its chunks with their files and
# checksums, and the saved forest's elements that are not per tree.
keptForestManifest <- function(forest_dir, ranges, chunks, first_forest) {
  kept <- lapply(chunks, `[[`, "kept")
  manifest <- list(
    dir = forest_dir,
    chunks = data.frame(chunk = seq_len(nrow(ranges)), first.tree = ranges$first + 1,
                        last.tree = ranges$first + ranges$size,
                        file = vapply(kept, `[[`, character(1), "file"),
                        md5 = vapply(kept, `[[`, character(1), "md5"),
                        bytes = vapply(kept, function(k) as.numeric(k$bytes), numeric(1)),
                        stringsAsFactors = FALSE),
    forest = first_forest[setdiff(names(first_forest), PER_TREE_ELEMENTS)]
  )
  # Under the Merrow importance, the whole tree's IDs of the nodes the steps
  # ran on, until their best splits are known.
  nodes <- do.call(c, lapply(kept, `[[`, "nodes"))
  if (length(nodes) > 0) {
    attr(manifest, "nodes") <- nodes
  }
  manifest
}

# The manifest with the best splits the Merrow importance chose, per tree
# the whole tree's IDs of its flagged nodes: the files keep the trees as
# they grew, and collectForest() flags these nodes as one process does.
withBestSplits <- function(manifest, is_in_best) {
  nodes <- attr(manifest, "nodes")
  attr(manifest, "nodes") <- NULL
  if (!is.null(nodes) && !is.null(is_in_best)) {
    manifest$best.nodes <- Map(function(flags, ids) ids[which(as.logical(flags[seq_along(ids)]))], is_in_best, nodes)
  }
  manifest
}

# The best-split flags of every gathered tree, one per node.
bestSplitFlags <- function(best_nodes, forest) {
  Map(function(ids, num_nodes) {
    flags <- logical(num_nodes)
    flags[ids + 1] <- TRUE
    flags
  }, best_nodes, lengths(forest$split.varIDs))
}

isKeptForest <- function(model) {
  !is.null(model$kept.forest)
}

# Where the trees of a kept forest are, in the user's terms.
keptForestPlace <- function(manifest) {
  sprintf("%s (%d chunk file%s)", manifest$dir, nrow(manifest$chunks), if (nrow(manifest$chunks) == 1) "" else "s")
}

# Stops if the trees of `model` are kept in files, saying where and how to
# gather them; `forest` names the model among several.
refuseKeptForest <- function(model, what, forest = NULL) {
  if (!isKeptForest(model)) {
    return(invisible(model))
  }
  stop(sprintf(paste("%s needs the trees of %s, which are kept in files in %s: gather them with",
                     "collectForest(%s) first (it needs the memory of the whole forest)."),
               what, if (is.null(forest)) "the forest" else forest, keptForestPlace(model$kept.forest),
               if (is.null(forest)) "model" else ""), call. = FALSE)
}

# Stops unless `model` is a quillmoor model holding its trees, as every
# function that reads the trees in this session needs; a kept forest is told
# where its trees are and how to gather them. `what` names the use, and
# `representative` whether representative trees serve it.
checkForestHeld <- function(model, what, representative = TRUE) {
  if (!inherits(model, "quillmoor") || (!representative && inherits(model, "quillmoor.representative"))) {
    stop(sprintf("model must be a forest grown by quillmoor()%s, not %s.",
                 if (representative) " or representative trees" else "",
                 if (inherits(model, "quillmoor")) "representative trees" else shownValue(model)), call. = FALSE)
  }
  refuseKeptForest(model, what)
  if (is.null(model$forest)) {
    stop("The model holds no forest: it was changed or damaged. Grow the forest again.", call. = FALSE)
  }
  checkForest(model)
}

# Refuses a kept forest whose chunk `k` is missing or changed since growth.
checkKeptChunk <- function(manifest, k) {
  path <- file.path(manifest$dir, manifest$chunks$file[k])
  what <- sprintf("The file of chunk %d of the forest kept in %s (%s)", k, manifest$dir, manifest$chunks$file[k])
  if (!file.exists(path)) {
    stop(sprintf("%s is missing: the forest cannot be used without it.", what), call. = FALSE)
  }
  if (!identical(unname(tools::md5sum(path)), manifest$chunks$md5[k])) {
    stop(sprintf("%s has changed since the forest was grown (its checksum differs): it is refused.", what),
         call. = FALSE)
  }
  path
}

# The saved trees of chunk `k`, checked.
readKeptChunk <- function(manifest, k) {
  readRDS(checkKeptChunk(manifest, k))
}

#' Gather a forest kept on shared storage
#'
#' A forest grown with `quillmoor(..., distribute = TRUE, forest.dir = dir)`
#' leaves its trees in files of `dir`, one per chunk. `collectForest()`
#' reads them into an ordinary model, identical to the one grown without
#' `forest.dir`: the same trees, predictions, out-of-bag error and
#' importance. It needs the memory of the whole forest. A file that is
#' missing or changed since growth (its checksum differs) is refused.
#'
#' @param model A model grown with `forest.dir`.
#' @return A `quillmoor` model holding its trees.
#' @seealso [quillmoor()], [distributed]
#' @examples
#' if (requireNamespace("future", quietly = TRUE)) {
#'   oplan <- future::plan(future::multisession, workers = 2)
#'   dir <- tempfile("forest-")
#'   dir.create(dir)
#'   kept <- quillmoor(mpg ~ ., data = mtcars, num.trees = 50, distribute = TRUE,
#'                     forest.dir = dir, num.threads = 1, seed = 1)
#'   kept$prediction.error
#'   rf <- collectForest(kept)
#'   identical(predict(rf, mtcars[1:3, ]), predict(kept, mtcars[1:3, ]))
#'   future::plan(oplan)
#'   unlink(dir, recursive = TRUE)
#' }
#' @export
collectForest <- function(model) {
  if (!inherits(model, "quillmoor")) {
    stop(sprintf("model must be a forest grown by quillmoor(), not %s.", shownValue(model)), call. = FALSE)
  }
  if (!isKeptForest(model)) {
    stop("The model holds its trees already: it was grown without forest.dir.", call. = FALSE)
  }
  manifest <- model$kept.forest
  forests <- lapply(seq_len(nrow(manifest$chunks)), function(k) readKeptChunk(manifest, k))
  model$forest <- mergeForests(forests)
  rm(forests)
  if (!is.null(manifest$best.nodes)) {
    model$forest$is.in.best <- bestSplitFlags(manifest$best.nodes, model$forest)
  }
  if (isTRUE(model$inbag.kept)) {
    model$inbag.counts <- model$forest$inbag.counts
  }
  model$kept.forest <- NULL
  model
}

# --- Predicting --------------------------------------------------------------

# Predictions of a kept forest: the rows are coded here and sent to the plan's
# workers, one future per chunk; each predicts with every tree of its chunk.
predictKeptForest <- function(object, newdata, type, snp.data, na.action, num.threads, seed, num.chunks) {
  if (!is.null(num.chunks)) {
    stop("num.chunks does not apply to a forest kept in forest.dir: its chunks predict the rows.", call. = FALSE)
  }
  requireFuture()
  manifest <- object$kept.forest
  for (k in seq_len(nrow(manifest$chunks))) {
    checkKeptChunk(manifest, k)
  }
  rule <- if (is.null(na.action)) modelRule(object) else naActionName(na.action)
  num_threads <- checkThreads(num.threads)
  predictors <- newdataPredictors(object, newdata)
  complete <- newdataWithoutMissing(predictors, rule, object$imputation)
  num_rows <- NROW(complete$x)
  if (num_rows == 0) {
    return(placePredictions(emptyPredictions(object, type), complete$omitted))
  }
  snp_rows <- modelSnpRows(object, snp.data, num_rows, complete$omitted)
  seed <- resolveSeed(seed)
  shell <- object
  shell$kept.forest <- NULL
  shell$forest <- manifest$forest
  shared <- list(model = shell, manifest = manifest, x = complete$x, snp = snp_rows, seed = seed,
                 num_threads = num_threads, terminal_nodes = type == "terminalNodes")
  chunks <- manifest$chunks
  describe <- function(k) {
    sprintf("chunk %d of %d (trees %d to %d)", k, nrow(chunks), chunks$first.tree[k], chunks$last.tree[k])
  }
  num_futures <- min(futureWorkers(), nrow(chunks))
  packages <- c("quillmoor", if (isSparse(complete$x)) "Matrix")
  per_tree <- runOnWorkers(predictKeptChunk, shared, as.list(seq_len(nrow(chunks))), num_futures, describe,
                           packages = packages)
  placePredictions(keptPredictions(object, per_tree, type, num_rows, seed, num_threads), complete$omitted)
}

# On the worker: the chunk's trees' predictions of the rows, rows x trees
# (rows x classes x trees for probability forests), as numbers: terminal
# values, class values or the classes' frequencies in level order.
predictKeptChunk <- function(shared, k, stop_file) {
  model <- shared$model
  model$forest <- readKeptChunk(shared$manifest, k)
  model$num.trees <- length(model$forest$split.values)
  new_data <- engineRows(model, shared$x, shared$snp, integer(0))
  settings <- savedForestSettings(model, new_data$engine_data, FALSE, workerThreads(shared$num_threads),
                                  seed = shared$seed, predict_per_tree = !shared$terminal_nodes,
                                  prediction_type = if (shared$terminal_nodes) 2 else 1)
  raw <- runEngine(settings)$predictions
  rows <- new_data$engine_rows
  if (model$kind == "probability" && !shared$terminal_nodes) {
    return(firstRows(predictionsInUserTerms(raw, model, rows, per_tree = TRUE), new_data$num_rows))
  }
  firstRows(rowsToMatrix(predictionLevels(raw)[[1]], rows, model$num.trees), new_data$num_rows)
}

# The predictions of `type` from the trees' predictions of every chunk, in
# tree order; sums are added tree after tree, as the engine adds them.
keptPredictions <- function(object, per_tree, type, num_rows, seed, num_threads) {
  num_trees <- object$num.trees
  if (object$kind == "probability" && type != "terminalNodes") {
    values <- array(0, c(num_rows, length(object$response.levels), num_trees),
                    list(NULL, object$response.levels, NULL))
    offset <- 0
    for (part in per_tree) {
      values[, , offset + seq_len(dim(part)[3])] <- part
      offset <- offset + dim(part)[3]
    }
    if (type == "perTree") {
      return(values)
    }
    sums <- matrix(0, num_rows, length(object$response.levels), dimnames = list(NULL, object$response.levels))
    for (i in seq_len(num_trees)) {
      sums <- sums + values[, , i]
    }
    return(sums / num_trees)
  }
  values <- do.call(cbind, per_tree)
  if (type == "terminalNodes") {
    return(values)
  }
  if (object$kind == "regression") {
    if (type == "perTree") {
      return(values)
    }
    sums <- numeric(num_rows)
    for (i in seq_len(num_trees)) {
      sums <- sums + values[, i]
    }
    sums <- sums / num_trees
    sums[is.nan(sums)] <- NA
    return(sums)
  }
  labels <- matrix(as.character(classLabels(as.vector(values), object)), nrow = num_rows, ncol = num_trees)
  if (type == "perTree") {
    return(labels)
  }
  if (type == "prob") {
    return(voteShares(labels, object$response.levels))
  }
  classLabels(majorityVotes(object, values, seed, num_threads), object)
}

# The class value most trees vote for, per row. Where classes tie, the
# engine draws among them in the order in which the votes reached them; the
# trees' votes of those rows are given back to the engine, as a forest of
# one split per class on a column per tree, so that it draws as for the
# gathered forest.
majorityVotes <- function(object, values, seed, num_threads) {
  class_values <- if (is.null(object$forest)) object$kept.forest$forest$class.values else object$forest$class.values
  counts <- vapply(class_values, function(v) rowSums(values == v, na.rm = TRUE), numeric(nrow(values)))
  counts <- matrix(counts, nrow = nrow(values))
  most <- apply(counts, 1, max)
  ties <- rowSums(counts == most) > 1
  result <- class_values[max.col(counts, ties.method = "first")]
  result[most == 0] <- NaN
  if (any(ties)) {
    result[ties] <- engineVotes(object, values[ties, , drop = FALSE], class_values, seed, num_threads)
  }
  result
}

engineVotes <- function(object, votes, class_values, seed, num_threads) {
  num_trees <- ncol(votes)
  sorted <- sort(unique(class_values))
  num_classes <- length(sorted)
  # Tree i splits column i at each class value in turn: node 2j (from 0) is
  # split at the (j + 1)th value, its left child 2j + 1 is that class's leaf,
  # and the last node the last class's leaf.
  inner <- seq_len(num_classes - 1)
  num_nodes <- 2 * num_classes - 1
  left <- integer(num_nodes)
  right <- integer(num_nodes)
  left[2 * inner - 1] <- 2L * inner - 1L
  right[2 * inner - 1] <- 2L * inner
  leaf_values <- numeric(num_nodes)
  leaf_values[2 * inner - 1] <- sorted[inner]
  leaf_values[2 * inner] <- sorted[inner]
  leaf_values[num_nodes] <- sorted[num_classes]
  forest <- list(
    dependent.varID = 0,
    num.trees = num_trees,
    child.nodeIDs = lapply(seq_len(num_trees), function(i) list(left, right)),
    split.varIDs = lapply(seq_len(num_trees), function(i) ifelse(left != 0, i, 0)),
    split.values = rep(list(leaf_values), num_trees),
    class.values = class_values,
    is.ordered = rep(TRUE, num_trees + 1)
  )
  names <- paste0("tree", seq_len(num_trees))
  data_matrix <- cbind(0, votes)
  colnames(data_matrix) <- c("vote", names)
  settings <- list(tree_type = treeTypeCode("classification"), variable_names = c("vote", names),
                   num_trees = num_trees, num_threads = num_threads, write_forest = FALSE,
                   prediction_mode = TRUE, loaded_forest = forest, seed = seed, data_matrix = data_matrix)
  predictionLevels(runEngine(settings)$predictions)[[1]][[1]]
}
