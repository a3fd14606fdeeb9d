/*
 * Averages numeric tree values into a forest prediction and a mean squared out-of-bag error. A
 * tree's terminal values sit in its split value array, at the index of the terminal node. For the
 * mean, addTreeValues builds sums in the member predictions and a later step divides them;
 * per-tree and terminal-node output are read from the trees after they have predicted. The load
 * methods check or read saved trees, set the response and variable order, and then divide the
 * trees among the workers, which relies on num_trees being set.
 */
#include "forest/ForestRegression.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "tree/kinds/TreeRegression.h"

namespace quillmoor {

void ForestRegression::initInternal(std::string /*aux_variable_name*/) {
  deriveKindDefaults(EngineDefaults::min_node_size_regression);
  sortForGrowth();
}

// Creates the trees without their settings: Forest::growTrees calls initTree on each index
// afterwards, so num_trees of them must exist by then. All share the forest's one list of
// independent variables by address.
void ForestRegression::growInternal() {
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    auto tree = std::make_unique<TreeRegression>();
    tree->setIndependentVarIDs(&independent_varIDs);
    trees.push_back(std::move(tree));
  }
}

// True when each tree keeps a column of its own in the output. Allocation, the final step and
// aggregatesPredictions all ask this method, so their layouts cannot drift apart.
bool ForestRegression::predictsPerTree() const {
  return predict_per_tree || prediction_type == PREDICTION_TERMINALNODES;
}

bool ForestRegression::aggregatesPredictions() const {
  return !predictsPerTree();
}

// Per-tree output is indexed [0][sample][tree], while the mean uses one flat vector,
// [0][0][sample]. With 5 rows and 10 trees that is 5 vectors of 10 values against a single vector
// of 5.
void ForestRegression::allocatePredictMemory() {
  uint64_t num_prediction_samples = data->getNumRows();
  predictions.clear();
  if (predictsPerTree()) {
    predictions.assign(1, std::vector<std::vector<double>>(num_prediction_samples, std::vector<double>(num_trees, 0)));
  } else {
    predictions.assign(1, std::vector<std::vector<double>>(1, std::vector<double>(num_prediction_samples, 0)));
  }
}

// Rows and terminal nodes are paired by k. If rows[k] is 7, terminal_nodeIDs[k] is 4 and the
// tree's value at node 4 is 2.5, then sums[7] grows by 2.5. The flat layout must already be
// allocated and zeroed.
void ForestRegression::addTreeValues(uint64_t tree_idx, const uint64_t* rows, uint64_t count,
    const uint64_t* terminal_nodeIDs) {
  const double* values = trees[tree_idx]->getSplitValues().data();
  double* sums = predictions[0][0].data();
  for (uint64_t k = 0; k < count; ++k) {
    sums[rows[k]] += values[terminal_nodeIDs[k]];
  }
}

// The division for the mean is done in place, so a second call for the same sample would divide
// again.
void ForestRegression::predictInternal(uint64_t sample_idx) {
  if (predictsPerTree()) {
    auto& slots = predictions[0][sample_idx];
    for (uint64_t i = 0; i < num_trees; ++i) {
      // Terminal node IDs take precedence here when predict_per_tree is set as well.
      if (prediction_type == PREDICTION_TERMINALNODES) {
        slots[i] = static_cast<double>(getTreePredictionTerminalNodeID(i, sample_idx));
      } else {
        slots[i] = getTreePrediction(i, sample_idx);
      }
    }
  } else {
    // The sum of the trees' values, added in tree order by addTreeValues.
    predictions[0][0][sample_idx] /= static_cast<double>(num_trees);
  }
}

// Gives the flat layout of the mean even if per-tree output is requested, because addTreeValues
// writes the out-of-bag sums to [0][0].
void ForestRegression::allocateOobMemory() {
  predictions.assign(1, std::vector<std::vector<double>>(1, std::vector<double>(num_samples, 0)));
}

// Turns the out-of-bag sums into means in place and compares them with the response. Two trees
// giving 3 and 5 sum to 8, the mean is 4, and a response of 6 adds (4 - 6)^2 = 4 to the sum of
// squares.
void ForestRegression::computePredictionErrorInternal() {
  auto& oob_predictions = predictions[0][0];
  double sum_of_squares = 0;
  uint64_t num_predicted = 0;
  for (uint64_t s = 0; s < num_samples; ++s) {
    if (oob_tree_counts[s] == 0) {
      // NaN marks a sample that was in the bag of every tree; it is left out of the error and of
      // its divisor.
      oob_predictions[s] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    oob_predictions[s] /= static_cast<double>(oob_tree_counts[s]);
    double difference = oob_predictions[s] - data->get(s, dependent_varID);
    sum_of_squares += difference * difference;
    ++num_predicted;
  }
  // With no predicted sample at all this is 0/0, so the error is NaN.
  prediction_error = sum_of_squares / static_cast<double>(num_predicted);
}

double ForestRegression::getTreePrediction(uint64_t tree_idx, uint64_t sample_idx) const {
  const auto& tree = *trees[tree_idx];
  return tree.getSplitValues()[tree.getPredictionTerminalNodeID(sample_idx)];
}

uint64_t ForestRegression::getTreePredictionTerminalNodeID(uint64_t tree_idx, uint64_t sample_idx) const {
  return trees[tree_idx]->getPredictionTerminalNodeID(sample_idx);
}

// The parameters hide the members, hence this->. The variable order is written into the data
// object, so data must be set before any load method gets here.
void ForestRegression::setDependentVarAndOrder(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<bool>& is_ordered_variable) {
  this->dependent_varID = dependent_varID;
  this->num_trees = num_trees;
  data->getIsOrderedVariable() = is_ordered_variable;
}

void ForestRegression::loadForest(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
    const std::vector<std::vector<double>>& forest_split_values, const std::vector<bool>& is_ordered_variable) {
  // Copies into temporaries to reach the moving overload; the named parameters themselves would
  // select this overload again and recurse.
  loadForest(dependent_varID, num_trees, std::vector<std::vector<std::vector<uint64_t>>>(forest_child_nodeIDs),
      std::vector<std::vector<uint64_t>>(forest_split_varIDs), std::vector<std::vector<double>>(forest_split_values),
      is_ordered_variable);
}

void ForestRegression::loadForest(uint64_t dependent_varID, uint64_t num_trees,
    std::vector<std::vector<std::vector<uint64_t>>>&& forest_child_nodeIDs,
    std::vector<std::vector<uint64_t>>&& forest_split_varIDs, std::vector<std::vector<double>>&& forest_split_values,
    const std::vector<bool>& is_ordered_variable) {
  // Runs before the trees are cleared and the arrays are emptied by the moves below, so a throw
  // here keeps the forest as it was.
  checkSavedForest(dependent_varID, num_trees, forest_child_nodeIDs, forest_split_varIDs, forest_split_values,
      is_ordered_variable);
  setDependentVarAndOrder(dependent_varID, num_trees, is_ordered_variable);

  trees.clear();
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    trees.push_back(std::make_unique<TreeRegression>(std::move(forest_child_nodeIDs[i]),
        std::move(forest_split_varIDs[i]), std::move(forest_split_values[i])));
  }

  // Splits by the member num_trees, so it has to follow setDependentVarAndOrder. For example, 10
  // trees and 4 threads give the bounds 0, 3, 6, 8, 10: two ranges of three trees and two of two.
  setThreadTreeRanges();
}

void ForestRegression::loadForestByTree(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees,
    const SavedTreeReader& read_tree, const std::vector<bool>& is_ordered_variable) {
  // The callback turns one tree's arrays into a TreeRegression, moving them so that its nodes are
  // not copied. The response and num_trees are set on this forest only after the reading has
  // returned.
  loadTreesOneByOne(dependent_varID, num_trees, num_saved_trees, is_ordered_variable, read_tree,
      [](std::vector<std::vector<uint64_t>>&& child_nodeIDs, std::vector<uint64_t>&& split_varIDs,
          std::vector<double>&& split_values) -> std::unique_ptr<Tree> {
        return std::make_unique<TreeRegression>(std::move(child_nodeIDs), std::move(split_varIDs),
            std::move(split_values));
      });
  setDependentVarAndOrder(dependent_varID, num_trees, is_ordered_variable);
  setThreadTreeRanges();
}

// Copies the saved arrays, which stay usable for the caller. The trees also get repr_varIDs and
// the data, so both must be in place beforehand.
void ForestRegression::loadForestRepr(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
    const std::vector<std::vector<double>>& forest_split_values,
    const std::vector<std::vector<uint64_t>>& forest_nodeID_in_root,
    const std::vector<std::vector<uint64_t>>& forest_inbag_counts, const std::vector<bool>& is_ordered_variable) {
  checkSavedForest(dependent_varID, num_trees, forest_child_nodeIDs, forest_split_varIDs, forest_split_values,
      is_ordered_variable);
  checkSavedRootBookkeeping(num_trees, forest_split_varIDs, forest_nodeID_in_root, forest_inbag_counts);
  setDependentVarAndOrder(dependent_varID, num_trees, is_ordered_variable);

  trees.clear();
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    trees.push_back(std::make_unique<TreeRegression>(forest_child_nodeIDs[i], forest_split_varIDs[i],
        forest_split_values[i], forest_nodeID_in_root[i], forest_inbag_counts[i], repr_varIDs, data.get()));
    // Out-of-bag split scores read the response.
    trees.back()->setDependentVarID(dependent_varID);
  }

  setThreadTreeRanges();
}

}  // namespace quillmoor
