/*
 * Fills an engine forest from the list in which R holds a saved forest, by one of three routes
 * chosen in loadSavedForest. A walk-only prediction with a regression or classification forest
 * checks the R lists and gives the forest a reader that converts one tree per call. Other
 * predictions first copy all trees into a SavedTrees, whose vectors are then moved into the
 * forest. Representative-root mode makes the same copy, adds root node IDs and in-bag counts, and
 * passes everything on without moving it. The forest is downcast on the strength of `kind` alone,
 * so `kind` must match the object's real class.
 */
#include "binding/savedForest.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "binding/listAccess.h"
#include "forest/ForestClassification.h"
#include "forest/ForestProbability.h"
#include "forest/ForestRegression.h"

namespace quillmoor {

namespace {

// The elements every load needs, read in this order.
struct SavedTrees {
  uint64_t dependent_varID;
  std::vector<std::vector<std::vector<uint64_t>>> child_nodeIDs;
  std::vector<std::vector<uint64_t>> split_varIDs;
  std::vector<std::vector<double>> split_values;
  std::vector<bool> is_ordered;
};

SavedTrees readSavedTrees(const Rcpp::List& loaded_forest, uint32_t num_threads) {
  SavedTrees saved;
  saved.dependent_varID = readCount(loaded_forest, "dependent.varID");
  saved.child_nodeIDs = readChildNodeIDs(loaded_forest, "child.nodeIDs", num_threads);
  saved.split_varIDs = readCountLists(loaded_forest, "split.varIDs", num_threads);
  saved.split_values = readDoubleLists(loaded_forest, "split.values", num_threads);
  saved.is_ordered = readFlags(loaded_forest, "is.ordered");
  return saved;
}

// The saved trees' lists checked as readSavedTrees reads them, in the same
// order, but not copied: each tree is converted when the forest takes it.
struct SavedTreeLists {
  uint64_t dependent_varID;
  // These three are borrowed from the loaded forest's list. A raw SEXP does not protect its object
  // from R's garbage collector, so that list must stay protected as long as they are read.
  SEXP child_nodeIDs;
  SEXP split_varIDs;
  SEXP split_values;
  uint64_t num_saved_trees;
  std::vector<bool> is_ordered;
};

SavedTreeLists checkSavedTreeLists(const Rcpp::List& loaded_forest) {
  SavedTreeLists lists;
  lists.dependent_varID = readCount(loaded_forest, "dependent.varID");
  const R_xlen_t num_child_lists = checkChildNodeIDs(loaded_forest, "child.nodeIDs");
  const R_xlen_t num_varID_lists = checkCountLists(loaded_forest, "split.varIDs");
  const R_xlen_t num_value_lists = checkDoubleLists(loaded_forest, "split.values");
  // The shortest list decides: lengths 500, 500 and 498 give 498, so an index below this count has
  // an entry in all three lists.
  lists.num_saved_trees = static_cast<uint64_t>(std::min({num_child_lists, num_varID_lists, num_value_lists}));
  lists.child_nodeIDs = getElement(loaded_forest, "child.nodeIDs");
  lists.split_varIDs = getElement(loaded_forest, "split.varIDs");
  lists.split_values = getElement(loaded_forest, "split.values");
  lists.is_ordered = readFlags(loaded_forest, "is.ordered");
  return lists;
}

// Reads tree i of checked lists. The forest calls it on this thread, where
// the R vectors may be read.
Forest::SavedTreeReader treeReader(const SavedTreeLists& lists) {
  // The lambda holds a reference to `lists`, not a copy, so it must not be called once that struct
  // is gone.
  return [&lists](uint64_t i, std::vector<std::vector<uint64_t>>& child_nodeIDs, std::vector<uint64_t>& split_varIDs,
             std::vector<double>& split_values) {
    // `i` must be below num_saved_trees, since the three lists are indexed here without a further
    // length check.
    SEXP children = VECTOR_ELT(lists.child_nodeIDs, static_cast<R_xlen_t>(i));
    // Sizing first makes child_nodeIDs[k] exist for the loop, and drops surplus entries if the
    // caller passes a vector still filled from a longer tree.
    child_nodeIDs.resize(static_cast<size_t>(Rf_xlength(children)));
    for (R_xlen_t k = 0; k < Rf_xlength(children); ++k) {
      readCountsEntry(VECTOR_ELT(children, k), child_nodeIDs[k]);
    }
    readCountsEntry(VECTOR_ELT(lists.split_varIDs, static_cast<R_xlen_t>(i)), split_varIDs);
    readDoublesEntry(VECTOR_ELT(lists.split_values, static_cast<R_xlen_t>(i)), split_values);
  };
}

// Regression and classification forests take their trees one at a time,
// kept in the prediction walk's compact layout.
void loadTreeByTree(Forest& forest, ForestKind kind, const Rcpp::List& loaded_forest, uint64_t num_trees) {
  // Must stay a local of this function: the reader refers to it throughout the loadForestByTree
  // call below.
  const SavedTreeLists lists = checkSavedTreeLists(loaded_forest);
  if (kind == ForestKind::CLASSIFICATION) {
    std::vector<double> class_values = readDoubles(loaded_forest, "class.values");
    // Both counts are passed on: num_trees is the caller's figure, num_saved_trees is what the
    // lists really hold.
    static_cast<ForestClassification&>(forest).loadForestByTree(lists.dependent_varID, num_trees, lists.num_saved_trees,
        treeReader(lists), class_values, lists.is_ordered);
  } else {
    // Only regression may arrive here. loadSavedForest keeps probability forests away, and the
    // static_cast would not notice one.
    static_cast<ForestRegression&>(forest).loadForestByTree(lists.dependent_varID, num_trees, lists.num_saved_trees,
        treeReader(lists), lists.is_ordered);
  }
}

// `saved` is taken by non-const reference because its tree vectors are moved out. Afterwards only
// dependent_varID and is_ordered still hold their values.
void loadForPrediction(Forest& forest, ForestKind kind, const Rcpp::List& loaded_forest, uint64_t num_trees,
    SavedTrees& saved) {
  switch (kind) {
    case ForestKind::CLASSIFICATION: {
      std::vector<double> class_values = readDoubles(loaded_forest, "class.values");
      static_cast<ForestClassification&>(forest).loadForest(saved.dependent_varID, num_trees,
          std::move(saved.child_nodeIDs), std::move(saved.split_varIDs), std::move(saved.split_values), class_values,
          saved.is_ordered);
      break;
    }
    case ForestKind::PROBABILITY: {
      std::vector<double> class_values = readDoubles(loaded_forest, "class.values");
      // Only probability forests carry these counts, a third nested list beside the trees, which
      // is likewise moved into the forest.
      auto terminal_class_counts =
          readTerminalClassCounts(loaded_forest, "terminal.class.counts", forest.getNumThreads());
      static_cast<ForestProbability&>(forest).loadForest(saved.dependent_varID, num_trees,
          std::move(saved.child_nodeIDs), std::move(saved.split_varIDs), std::move(saved.split_values), class_values,
          std::move(terminal_class_counts), saved.is_ordered);
      break;
    }
    case ForestKind::REGRESSION:
      static_cast<ForestRegression&>(forest).loadForest(saved.dependent_varID, num_trees,
          std::move(saved.child_nodeIDs), std::move(saved.split_varIDs), std::move(saved.split_values),
          saved.is_ordered);
      break;
  }
}

// Unlike loadForPrediction, this passes the vectors of `saved` as they are, so the caller's copy
// lives until the load is over.
void loadForRepresentativeRoots(Forest& forest, ForestKind kind, const Rcpp::List& loaded_forest, uint64_t num_trees,
    SavedTrees& saved) {
  // Read before the switch because all three kinds need the root node IDs and in-bag counts.
  auto nodeID_in_root = readCountLists(loaded_forest, "nodeID.in.root", forest.getNumThreads());
  auto inbag_counts = readCountLists(loaded_forest, "inbag.counts", forest.getNumThreads());
  switch (kind) {
    case ForestKind::CLASSIFICATION: {
      std::vector<double> class_values = readDoubles(loaded_forest, "class.values");
      // savedForestLayout leaves "class.weights" out of the representative layout, so a forest
      // with classes has to come from the full layout to be loaded here.
      std::vector<double> class_weights = readDoubles(loaded_forest, "class.weights");
      static_cast<ForestClassification&>(forest).loadForestRepr(saved.dependent_varID, num_trees, saved.child_nodeIDs,
          saved.split_varIDs, saved.split_values, class_values, class_weights, nodeID_in_root, inbag_counts,
          saved.is_ordered);
      break;
    }
    case ForestKind::PROBABILITY: {
      std::vector<double> class_values = readDoubles(loaded_forest, "class.values");
      std::vector<double> class_weights = readDoubles(loaded_forest, "class.weights");
      auto terminal_class_counts =
          readTerminalClassCounts(loaded_forest, "terminal.class.counts", forest.getNumThreads());
      static_cast<ForestProbability&>(forest).loadForestRepr(saved.dependent_varID, num_trees, saved.child_nodeIDs,
          saved.split_varIDs, saved.split_values, class_values, class_weights, terminal_class_counts, nodeID_in_root,
          inbag_counts, saved.is_ordered);
      break;
    }
    case ForestKind::REGRESSION:
      static_cast<ForestRegression&>(forest).loadForestRepr(saved.dependent_varID, num_trees, saved.child_nodeIDs,
          saved.split_varIDs, saved.split_values, nodeID_in_root, inbag_counts, saved.is_ordered);
      break;
  }
}

}  // namespace

// `repr_tree_mode` wins over `walk_only`: with both set, the representative roots are loaded from
// the full copy.
void loadSavedForest(Forest& forest, ForestKind kind, const Rcpp::List& loaded_forest, uint64_t num_trees,
    bool repr_tree_mode, bool walk_only) {
  // A forest without trees predicts nothing, and the representative roots
  // would pick tree 0 of an empty forest.
  if (num_trees == 0) {
    throw std::runtime_error("Saved forest holds no trees.");
  }
  // The tree reader hands over child IDs, split variables and split values, with no place for
  // terminal class counts. A probability forest therefore takes the full copy even when
  // `walk_only` is set.
  if (walk_only && !repr_tree_mode && kind != ForestKind::PROBABILITY) {
    loadTreeByTree(forest, kind, loaded_forest, num_trees);
    return;
  }
  SavedTrees saved = readSavedTrees(loaded_forest, forest.getNumThreads());
  if (repr_tree_mode) {
    // The roots are scored on the training response, read from this column.
    if (saved.dependent_varID >= forest.getData()->getNumCols()) {
      // Column IDs count from 0: with 10 columns, 9 passes and 10 ends here, before anything is
      // loaded into the forest. Prediction does not make this check.
      throw std::runtime_error("Saved forest element dependent.varID is not a column of the data.");
    }
    loadForRepresentativeRoots(forest, kind, loaded_forest, num_trees, saved);
  } else {
    loadForPrediction(forest, kind, loaded_forest, num_trees, saved);
  }
}

}  // namespace quillmoor
