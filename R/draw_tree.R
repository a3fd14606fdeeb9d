#' Draw a tree root or the first levels of a tree
#'
#' Draws one tree of a forest as a tree diagram: each split with its
#' variable and, on the two branches, its split value (`<=` to the left, `>`
#' to the right) or, for a factor split by a partition of its levels, the
#' level sets that go either way (decoded from the split's level mask; they
#' name all levels of the factor, those that reach no row of the node
#' included); each node with its size, and each terminal node with the
#' tree's prediction.
#'
#' With `what = "root"` it draws the tree's root: the splits the tree copied
#' from the best of its random candidate roots (up to `depth` levels), below
#' which the tree goes on with its best-split search (drawn as `...`). For
#' representative trees ([representativeTrees()]) that is the representative
#' root of a variable of interest, and each of its splits also shows the
#' score of its variable. With `what = "tree"` it draws the first `depth`
#' levels of the whole tree, the splits copied from the root filled in
#' orange.
#'
#' Node sizes need the training data: `data`, or the object the model's call
#' names as `data` (or `x`) when it can be found by that name (otherwise
#' they are left out). A node's
#' size is the number of in-bag samples (with their repeats) the tree was
#' grown with when the forest kept its in-bag counts and `data` is its
#' training data, else the number of rows of `data` that reach the node.
#'
#' @param model A `quillmoor` model or representative trees.
#' @param tree Number of the tree, from 1; for representative trees also the
#'   name of the variable of interest.
#' @param what `"root"` for the tree's root, `"tree"` for the tree.
#' @param depth Number of levels of splits drawn.
#' @param data Data for the node sizes (see above); `NULL` looks for the
#'   training data.
#' @param digits Significant digits of split values and predictions.
#' @param main Title; by default it says which tree and part is drawn.
#' @param cex Size of the text. Deep trees need room: the text shrinks from
#'   `cex` until the nodes' labels fit the device, and a tree whose labels
#'   would have to shrink below size 0.45 to fit is refused with the depth
#'   that fits (a larger device, say `pdf(width = 14)`, draws more levels).
#'   Branch labels shrink to fit beside their branch, down to size 0.45.
#' @return Invisibly, a data frame of the nodes drawn, in the order of their
#'   node IDs: `nodeID`, `parent`, `depth`, `x`, `y` (the position drawn),
#'   `variable`, `left` and `right` (the branch labels), `size`, `terminal`,
#'   `continues` (an inner node drawn as a leaf), `rootSplit` (a split copied
#'   from the root), `score` and `prediction`, with the text size drawn as
#'   its attribute `cex`.
#' @examples
#' rf <- quillmoor(Species ~ ., data = iris, num.trees = 20, keep.inbag = TRUE,
#'                 num.threads = 2, seed = 1)
#' drawTree(rf, 1)
#' drawTree(rf, 1, what = "tree", depth = 2)
#' @export
drawTree <- function(model, tree = 1, what = c("root", "tree"), depth = 3, data = NULL, digits = 3, main = NULL,
                     cex = 0.8) {
  checkForestHeld(model, "drawTree()")
  forest <- model$forest
  what <- checkChoice(what, "what", c("root", "tree"))
  depth <- checkCount(depth, "depth", min = 1)
  digits <- checkCount(digits, "digits", min = 1, max = 15)
  cex <- checkNumber(cex, "cex", 0, Inf, open = "lower")
  tree <- treeNumber(model, tree)
  nodes <- drawnNodes(forest, tree, what, depth)
  nodes <- describeNodes(model, tree, nodes, digits)
  sizes <- nodeSizes(model, tree, data, parent.frame())
  nodes$size <- if (is.null(sizes$sizes)) NA_real_ else sizes$sizes[nodes$nodeID + 1]
  nodes <- layoutNodes(nodes)
  fitted_cex <- cex * textScale(nodes, cex)
  if (fitted_cex < MIN_TREE_CEX) {
    refuseUnreadableTree(model, tree, what, depth, digits, cex, nodes)
  }
  if (is.null(main)) {
    main <- treeTitle(model, tree, what, depth)
  }
  note <- sizes$label
  if (what == "root") {
    note <- paste(if (nodes$rootSplit[1]) "...: the tree's own best-split search goes on" else
      "the tree root has no split", note, sep = "; ")
  }
  # Branch labels (long level sets) shrink further where they must, but not
  # below the readable size: the nodes decide whether the tree is drawn.
  branch_cex <- max(MIN_TREE_CEX, fitted_cex * 0.9 * textScale(nodes, fitted_cex * 0.9, branches = TRUE))
  drawNodes(nodes, main, note, what, fitted_cex, branch_cex)
  invisible(structure(nodes, cex = fitted_cex))
}

# Smallest text size drawn: below it labels cannot be read on screen or
# paper, and a tree is refused rather than drawn as a smudge.
MIN_TREE_CEX <- 0.45

# The factor (at most 1) by which text of size `cex` must shrink so that the
# labels of the laid-out nodes fit the current device: a node's box within
# the unit between neighbouring leaves and within its level's height. With
# `branches`, the factor for the branch labels instead, each within the
# three quarters of a unit it has beside its branch.
textScale <- function(nodes, cex, branches = FALSE) {
  inch_per_line <- graphics::par("csi")
  device <- graphics::par("din")
  # The margins drawNodes() sets: 2 and 3 lines below and above, 1 beside.
  width <- device[1] - 2 * inch_per_line
  height <- device[2] - 5 * inch_per_line
  unit_x <- width / (max(nodes$x) + 0.2)
  unit_y <- height / (max(nodes$depth) + 0.9)
  if (unit_x <= 0 || unit_y <= 0) {
    return(0)
  }
  if (branches) {
    labels <- c(nodes$left, nodes$right)
    labels <- labels[!is.na(labels)]
    if (length(labels) == 0) {
      return(1)
    }
    return(min(1, 0.75 * unit_x / max(graphics::strwidth(labels, units = "inches", cex = cex))))
  }
  labels <- nodeLabels(nodes)
  box_width <- max(graphics::strwidth(labels, units = "inches", cex = cex)) * 1.15
  box_height <- max(graphics::strheight(labels, units = "inches", cex = cex)) +
    graphics::strheight("M", units = "inches", cex = cex) * 0.8
  min(1, 0.95 * unit_x / box_width, 0.7 * unit_y / box_height)
}

# Stops with the deepest drawing of the tree that can be read at this
# device's size, found by laying out fewer levels.
refuseUnreadableTree <- function(model, tree, what, depth, digits, cex, nodes) {
  fits <- 0
  for (fewer in rev(seq_len(depth - 1))) {
    shallow <- describeNodes(model, tree, drawnNodes(model$forest, tree, what, fewer), digits)
    shallow$size <- nodes$size[match(shallow$nodeID, nodes$nodeID)]
    if (cex * textScale(layoutNodes(shallow), cex) >= MIN_TREE_CEX) {
      fits <- fewer
      break
    }
  }
  device <- graphics::par("din")
  advice <- if (fits > 0) sprintf("draw fewer levels (depth = %d fits) or open a larger device", fits) else
    "open a larger device"
  stop(sprintf(paste0("The tree drawn %d levels deep has %d nodes side by side, too many to read on a device of ",
                      "%.3g x %.3g inches: %s."), depth, sum(nodes$terminal | nodes$continues), device[1], device[2],
               advice), call. = FALSE)
}

treeNumber <- function(model, tree) {
  num_trees <- length(model$forest$split.varIDs)
  if (is.character(tree) && length(tree) == 1 && !is.null(model$representative.variables)) {
    position <- match(tree, model$representative.variables)
    if (is.na(position)) {
      stop(sprintf("tree must name a variable of interest of these representative trees (%s), not \"%s\".",
                   paste(model$representative.variables, collapse = ", "), tree), call. = FALSE)
    }
    return(position)
  }
  if (!isSingleNumber(tree) || tree < 1 || tree > num_trees || tree != round(tree)) {
    stop(sprintf("tree must be a whole number from 1 to %d.", num_trees), call. = FALSE)
  }
  tree
}

# The nodes to draw, top down: node 0 and the children of every drawn node
# that is split and drawn as split (a root split for the root, any split
# above `depth` levels for the tree).
drawnNodes <- function(forest, tree, what, depth) {
  left <- forest$child.nodeIDs[[tree]][[1]]
  right <- forest$child.nodeIDs[[tree]][[2]]
  root_split <- rootSplitNodes(forest, tree)
  node <- 0
  parent <- NA_real_
  level <- 0
  expanded <- logical(0)
  i <- 1
  while (i <= length(node)) {
    id <- node[i] + 1
    split <- left[id] != 0 || right[id] != 0
    expand <- split && level[i] < depth && (what == "tree" || root_split[id])
    expanded[i] <- expand
    if (expand) {
      node <- c(node, left[id], right[id])
      parent <- c(parent, node[i], node[i])
      level <- c(level, level[i] + 1, level[i] + 1)
    }
    i <- i + 1
  }
  terminal <- left[node + 1] == 0 & right[node + 1] == 0
  data.frame(nodeID = node, parent = parent, depth = level, expanded = expanded, terminal = terminal,
             continues = !terminal & !expanded, rootSplit = root_split[node + 1])
}

# Variable, branch labels, score and prediction of each node.
describeNodes <- function(model, tree, nodes, digits) {
  forest <- model$forest
  ids <- nodes$nodeID + 1
  names <- c(model$dependent.variable.name, model$independent.variable.names)
  varIDs <- forest$split.varIDs[[tree]][ids]
  values <- forest$split.values[[tree]][ids]
  nodes$variable <- ifelse(nodes$expanded, names[varIDs + 1], NA_character_)
  nodes$left <- NA_character_
  nodes$right <- NA_character_
  for (i in which(nodes$expanded)) {
    branches <- branchLabels(values[i], forest$is.ordered[varIDs[i] + 1],
                             model$predictor.info[[nodes$variable[i]]], digits)
    nodes$left[i] <- branches[1]
    nodes$right[i] <- branches[2]
  }
  score <- if (is.null(forest$score.values)) rep(NA_real_, length(ids)) else forest$score.values[[tree]][ids]
  score[!nodes$expanded | (!is.na(score) & score == -99)] <- NA
  nodes$score <- score
  nodes$prediction <- NA_character_
  nodes$prediction[nodes$terminal] <- terminalLabels(model, forest, tree, nodes$nodeID[nodes$terminal], digits)
  nodes
}

# The labels of a split's two branches: the threshold, or the level sets of
# a partition (decoded from the level mask: its levels go right). A factor
# split by level code shows the names of the levels on either side, which
# say more than the threshold between two codes.
branchLabels <- function(value, ordered, info, digits) {
  if (isTRUE(ordered) && !is.null(info$levels)) {
    left <- seq_along(info$levels) <= value
    return(c(levelSet(info$levels[left]), levelSet(info$levels[!left])))
  }
  if (isTRUE(ordered)) {
    shown <- format(signif(value, digits))
    return(c(paste("<=", shown), paste(">", shown)))
  }
  right <- maskLevelCodes(value)
  labels <- info$levels
  if (is.null(labels)) {
    labels <- as.character(seq_len(max(c(right, 1))))
  }
  left_labels <- labels[setdiff(seq_along(labels), right)]
  right_labels <- labels[right[right <= length(labels)]]
  c(levelSet(left_labels), levelSet(right_labels))
}

levelSet <- function(labels) {
  if (length(labels) > 4) {
    labels <- c(labels[1:3], sprintf("... (%d)", length(labels)))
  }
  paste0("{", paste(labels, collapse = ", "), "}")
}

# Compact predictions of terminal nodes: the value, the class, or for
# probability trees the most probable class with its probability.
terminalLabels <- function(model, forest, tree, nodeIDs, digits) {
  values <- forest$split.values[[tree]][nodeIDs + 1]
  switch(model$kind,
    regression = format(signif(values, digits)),
    classification = model$response.levels[values],
    probability = vapply(forest$terminal.class.counts[[tree]][nodeIDs + 1], function(frequencies) {
      best <- which.max(frequencies)
      if (length(best) == 0) return(NA_character_)
      sprintf("%s %s", model$response.levels[forest$class.values[best]], format(signif(frequencies[best], digits)))
    }, character(1))
  )
}

# Node sizes of the tree on the data (given or found), with a label of what
# they count; NULL sizes without data.
nodeSizes <- function(model, tree, data, env) {
  if (is.null(data)) {
    data <- callArgument(model, if (is.null(model$terms)) "x" else "data", env)
    if (is.null(data)) {
      return(list(sizes = NULL, label = "node sizes need the training data (data =)"))
    }
  }
  single <- singleTreeModel(model, tree)
  num_nodes <- length(model$forest$split.varIDs[[tree]])
  counts <- model$forest$inbag.counts[[tree]]
  training <- if (length(counts) > 0) tryCatch(trainingRows(model, data), error = function(e) NULL)
  if (!is.null(training)) {
    settings <- predictionSettings(single, training$engine_data, per_tree = FALSE, terminal_nodes = TRUE,
                                   num.threads = 1, seed = 1, verbose = FALSE)
    terminal <- unlist(predictionLevels(runEngine(settings)$predictions)[[1]], use.names = FALSE)
    weights <- counts
    label <- "n: in-bag samples"
  } else {
    terminal <- as.vector(stats::predict(single, data, type = "terminalNodes", num.threads = 1, seed = 1))
    weights <- rep(1, length(terminal))
    label <- "n: rows of data"
  }
  sizes <- numeric(num_nodes)
  reached <- !is.na(terminal)
  sizes[seq_len(num_nodes)] <- tabulateWeights(terminal[reached] + 1, weights[reached], num_nodes)
  # Children come after their parents: summing from the last node up gives
  # every node the rows of its descendants.
  left <- model$forest$child.nodeIDs[[tree]][[1]]
  right <- model$forest$child.nodeIDs[[tree]][[2]]
  for (id in rev(seq_len(num_nodes))) {
    if (left[id] != 0 || right[id] != 0) {
      sizes[id] <- sizes[left[id] + 1] + sizes[right[id] + 1]
    }
  }
  list(sizes = sizes, label = label)
}

tabulateWeights <- function(bins, weights, num_bins) {
  sums <- numeric(num_bins)
  totals <- rowsum(weights, bins)
  sums[as.integer(rownames(totals))] <- totals[, 1]
  sums
}

# The model with its forest cut down to one tree.
singleTreeModel <- function(model, tree) {
  forest <- model$forest
  per_tree <- c("child.nodeIDs", "split.varIDs", "split.values", "terminal.class.counts", "is.in.best",
                "nodeID.in.root", "inbag.counts", "score.values")
  for (name in intersect(per_tree, names(forest))) {
    forest[[name]] <- forest[[name]][tree]
  }
  forest$num.trees <- 1
  model$forest <- forest
  model$num.trees <- 1
  model
}

# Positions: the leaves drawn from left to right in the order of the tree,
# each split above the middle of its children, one level per unit down.
layoutNodes <- function(nodes) {
  nodes$x <- NA_real_
  nodes$y <- -nodes$depth
  next_leaf <- 0
  place <- function(i) {
    children <- which(nodes$parent == nodes$nodeID[i] & !is.na(nodes$parent))
    if (length(children) == 0) {
      next_leaf <<- next_leaf + 1
      nodes$x[i] <<- next_leaf
    } else {
      for (child in children) place(child)
      nodes$x[i] <<- mean(nodes$x[children])
    }
  }
  place(1)
  nodes$expanded <- NULL
  nodes[order(nodes$nodeID), c("nodeID", "parent", "depth", "x", "y", "variable", "left", "right", "size",
                               "terminal", "continues", "rootSplit", "score", "prediction")]
}

treeTitle <- function(model, tree, what, depth) {
  if (!is.null(model$representative.variables)) {
    return(sprintf("Representative %s for %s", if (what == "root") "root" else "tree",
                   model$representative.variables[tree]))
  }
  if (what == "root") sprintf("Root of tree %d", tree) else sprintf("Tree %d, first %d levels", tree, depth)
}

ROOT_SPLIT_FILL <- "#FDD9A8"
SPLIT_FILL <- "#E8EEF5"
LEAF_FILL <- "white"

drawNodes <- function(nodes, main, size_label, what, cex, branch_cex) {
  old <- graphics::par(mar = c(2, 1, 3, 1))
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0.4, max(nodes$x) + 0.6), ylim = c(min(nodes$y) - 0.5, 0.4))
  graphics::title(main = main)
  graphics::mtext(size_label, side = 1, line = 0.5, cex = cex)
  for (i in which(!is.na(nodes$parent))) {
    parent <- match(nodes$parent[i], nodes$nodeID)
    graphics::segments(nodes$x[parent], nodes$y[parent], nodes$x[i], nodes$y[i], col = "grey40")
    is_left <- nodes$x[i] < nodes$x[parent]
    graphics::text((nodes$x[parent] + nodes$x[i]) / 2, (nodes$y[parent] + nodes$y[i]) / 2,
                   if (is_left) nodes$left[parent] else nodes$right[parent], pos = if (is_left) 2 else 4,
                   cex = branch_cex, col = "grey20")
  }
  labels <- nodeLabels(nodes)
  fill <- ifelse(!is.na(nodes$variable), ifelse(nodes$rootSplit & what == "tree", ROOT_SPLIT_FILL, SPLIT_FILL),
                 LEAF_FILL)
  width <- graphics::strwidth(labels, cex = cex) * 1.15
  height <- graphics::strheight(labels, cex = cex) + graphics::strheight("M", cex = cex) * 0.8
  graphics::rect(nodes$x - width / 2, nodes$y - height / 2, nodes$x + width / 2, nodes$y + height / 2, col = fill,
                 border = "grey40")
  graphics::text(nodes$x, nodes$y, labels, cex = cex)
  if (what == "tree" && any(nodes$rootSplit & !is.na(nodes$variable))) {
    graphics::legend("topright", legend = "split copied from the tree root", fill = ROOT_SPLIT_FILL, bty = "n",
                     cex = cex)
  }
}

nodeLabels <- function(nodes) {
  lines <- ifelse(!is.na(nodes$variable), nodes$variable,
                  ifelse(nodes$terminal, nodes$prediction, "..."))
  scored <- !is.na(nodes$score)
  lines[scored] <- sprintf("%s\nscore %s", lines[scored], format(signif(nodes$score[scored], 2)))
  sized <- !is.na(nodes$size)
  lines[sized] <- sprintf("%s\nn = %s", lines[sized], format(nodes$size[sized], big.mark = ",", trim = TRUE))
  lines
}
