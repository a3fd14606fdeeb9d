/*
 * Turns the class frequencies held at the trees' terminal nodes into per-sample class
 * probabilities and a squared-error measure. Prediction and the out-of-bag error share the member
 * predictions: memory is laid out first, addTreeValues adds one tree at a time, and a final step
 * divides each sum by the number of trees that contributed. Per-tree and terminal-node output skip
 * the summing and read each tree's stored result instead. Trees come from growing or from a saved
 * forest, whose arrays are checked before any tree is built from them.
 */
#include "forest/ForestProbability.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "tree/kinds/TreeProbability.h"

namespace quillmoor {

// The tree receives addresses of the forest's own vectors, not copies, so these members must stay
// in place for as long as a tree reads them.
std::unique_ptr<Tree> ForestProbability::createTreeToGrow() {
  return std::make_unique<TreeProbability>(&class_values, &sample_classIDs, &class_sampleIDs, &class_weights);
}

// The check covers the whole forest before the first move, so a throw leaves both the arrays and
// the trees as they were. The static casts here and below are unchecked: they rely on this class
// filling trees with TreeProbability objects only.
void ForestProbability::restoreTerminalValues(GrownForestArrays& arrays) {
  checkSavedTerminalClassCounts(num_trees, arrays.child_nodeIDs, arrays.terminal_class_counts, class_values.size());
  for (uint64_t i = 0; i < num_trees; ++i) {
    static_cast<TreeProbability&>(*trees[i]).restoreTerminalClassCounts(std::move(arrays.terminal_class_counts[i]));
  }
}

// The index order of predictions depends on the mode: [sample][class][tree] for per-tree output,
// [0][sample][tree] for terminal nodes and [0][sample][class] for the aggregate. The branches must
// match those of predictInternal. With 5 rows, 3 classes and 10 trees the sizes are 5x3x10, 1x5x10
// and 1x5x3.
void ForestProbability::allocatePredictMemory() {
  const uint64_t num_prediction_samples = data->getNumRows();
  const uint64_t num_classes = class_values.size();
  // Frees the inner vectors of an earlier prediction before the new ones are built, so that both
  // are not held at once.
  predictions.clear();
  if (predict_per_tree) {
    predictions.assign(num_prediction_samples,
        std::vector<std::vector<double>>(num_classes, std::vector<double>(num_trees, 0)));
  } else if (prediction_type == PREDICTION_TERMINALNODES) {
    predictions.assign(1, std::vector<std::vector<double>>(num_prediction_samples, std::vector<double>(num_trees, 0)));
  } else {
    predictions.assign(1,
        std::vector<std::vector<double>>(num_prediction_samples, std::vector<double>(num_classes, 0)));
  }
}

// Must stay the exact opposite of the first two branches in allocatePredictMemory and
// predictInternal. Forest::predict uses it to choose between summing while the trees are walked
// and reading stored terminal nodes afterwards.
bool ForestProbability::aggregatesPredictions() const {
  return !predict_per_tree && prediction_type != PREDICTION_TERMINALNODES;
}

// Entry k of rows and entry k of terminal_nodeIDs belong together: the frequencies of that node
// are added to the class sums of that row. The layout must be [0][sample][class], which both the
// aggregate prediction and allocateOobMemory set up with zeros.
void ForestProbability::addTreeValues(uint64_t tree_idx, const uint64_t* rows, uint64_t count,
    const uint64_t* terminal_nodeIDs) {
  const uint64_t num_classes = class_values.size();
  const auto& class_counts = static_cast<const TreeProbability&>(*trees[tree_idx]).getTerminalClassCounts();
  auto& sums = predictions[0];
  for (uint64_t k = 0; k < count; ++k) {
    const std::vector<double>& frequencies = class_counts[terminal_nodeIDs[k]];
    // Bounds the loop by the shorter of the two lengths, so a node with fewer entries than classes
    // adds only what it has.
    const uint64_t num_entries = std::min<uint64_t>(frequencies.size(), num_classes);
    double* slots = sums[rows[k]].data();
    for (uint64_t j = 0; j < num_entries; ++j) {
      slots[j] += frequencies[j];
    }
  }
}

// Finishes one sample. In the aggregate case it divides in place, so it must run exactly once per
// sample and only after every tree was added: sums of 1.8 and 1.2 over 3 trees become 0.6 and 0.4.
void ForestProbability::predictInternal(uint64_t sample_idx) {
  if (predict_per_tree) {
    const uint64_t num_classes = class_values.size();
    auto& slots = predictions[sample_idx];
    for (uint64_t i = 0; i < num_trees; ++i) {
      const std::vector<double>& frequencies = getTreePrediction(i, sample_idx);
      const uint64_t num_entries = std::min<uint64_t>(frequencies.size(), num_classes);
      for (uint64_t k = 0; k < num_entries; ++k) {
        // Each class and tree slot is reached once and starts at zero, so the addition just stores
        // the frequency.
        slots[k][i] += frequencies[k];
      }
    }
  } else if (prediction_type == PREDICTION_TERMINALNODES) {
    auto& slots = predictions[0][sample_idx];
    for (uint64_t i = 0; i < num_trees; ++i) {
      slots[i] = static_cast<double>(getTreePredictionTerminalNodeID(i, sample_idx));
    }
  } else {
    // The sums of the trees' frequencies, added in tree order by addTreeValues.
    for (double& slot : predictions[0][sample_idx]) {
      slot /= static_cast<double>(num_trees);
    }
  }
}

// Uses the aggregate layout whatever the prediction type, because addTreeValues and
// computePredictionErrorInternal index by sample and then class.
void ForestProbability::allocateOobMemory() {
  predictions.assign(1, std::vector<std::vector<double>>(num_samples, std::vector<double>(class_values.size(), 0)));
}

// Divides by each sample's own count of out-of-bag trees, not by num_trees, since a sample is
// summed only over trees that left it out. It needs the finished sums and oob_tree_counts, which
// the caller releases afterwards.
void ForestProbability::computePredictionErrorInternal() {
  auto& oob_predictions = predictions[0];
  double sum_of_squares = 0;
  uint64_t num_predicted = 0;
  for (uint64_t s = 0; s < num_samples; ++s) {
    auto& slots = oob_predictions[s];
    if (oob_tree_counts[s] == 0) {
      // A sample that no tree left out has no estimate: NaN tells it apart from a real probability
      // of 0, and it does not enter the error.
      std::fill(slots.begin(), slots.end(), std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    for (double& slot : slots) {
      slot /= static_cast<double>(oob_tree_counts[s]);
    }
    // The class ID indexes the slots directly. A mean frequency of 0.7 for the true class gives a
    // miss of 0.3 and adds 0.09.
    const double miss = 1 - slots[sample_classIDs[s]];
    sum_of_squares += miss * miss;
    ++num_predicted;
  }
  // Averages over the samples that had an estimate. If there were none, this is 0/0 and the error
  // is NaN.
  prediction_error = sum_of_squares / static_cast<double>(num_predicted);
}

const std::vector<double>& ForestProbability::getTreePrediction(uint64_t tree_idx, uint64_t sample_idx) const {
  const auto& tree = static_cast<const TreeProbability&>(*trees[tree_idx]);
  return tree.getTerminalClassCounts()[tree.getPredictionTerminalNodeID(sample_idx)];
}

std::vector<std::vector<std::vector<double>>> ForestProbability::getTerminalClassCounts() const {
  std::vector<std::vector<std::vector<double>>> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(static_cast<const TreeProbability&>(*tree).getTerminalClassCounts());
  }
  return result;
}

// Reads child_nodeIDs[i][0] and [1] without testing that they exist, hence the need for earlier
// checks of the node arrays. Saved entries beyond num_trees are accepted and ignored.
void ForestProbability::checkSavedTerminalClassCounts(uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& child_nodeIDs,
    const std::vector<std::vector<std::vector<double>>>& terminal_class_counts, uint64_t num_classes) const {
  if (terminal_class_counts.size() < num_trees) {
    throw std::runtime_error("Saved forest holds fewer trees than num_trees.");
  }
  for (uint64_t i = 0; i < num_trees; ++i) {
    const auto& left = child_nodeIDs[i][0];
    const auto& right = child_nodeIDs[i][1];
    if (terminal_class_counts[i].size() != left.size()) {
      throw std::runtime_error("Saved tree " + std::to_string(i) + " has node arrays of different lengths.");
    }
    for (uint64_t node = 0; node < left.size(); ++node) {
      // A node with both child IDs 0 is terminal. Only such nodes need one frequency per class;
      // inner nodes may hold a list of any length, even an empty one.
      bool terminal = left[node] == 0 && right[node] == 0;
      if (terminal && terminal_class_counts[i][node].size() != num_classes) {
        throw std::runtime_error(
            "Saved tree " + std::to_string(i) + " has terminal class frequencies not one per class.");
      }
    }
  }
}

void ForestProbability::loadForest(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
    const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
    const std::vector<std::vector<std::vector<double>>>& forest_terminal_class_counts,
    const std::vector<bool>& is_ordered_variable) {
  // The explicit copies are temporaries, so they select the moving overload. Passing the
  // parameters on as they are would call this same overload again without end.
  loadForest(dependent_varID, num_trees, std::vector<std::vector<std::vector<uint64_t>>>(forest_child_nodeIDs),
      std::vector<std::vector<uint64_t>>(forest_split_varIDs), std::vector<std::vector<double>>(forest_split_values),
      class_values, std::vector<std::vector<std::vector<double>>>(forest_terminal_class_counts), is_ordered_variable);
}

void ForestProbability::loadForest(uint64_t dependent_varID, uint64_t num_trees,
    std::vector<std::vector<std::vector<uint64_t>>>&& forest_child_nodeIDs,
    std::vector<std::vector<uint64_t>>&& forest_split_varIDs, std::vector<std::vector<double>>&& forest_split_values,
    const std::vector<double>& class_values,
    std::vector<std::vector<std::vector<double>>>&& forest_terminal_class_counts,
    const std::vector<bool>& is_ordered_variable) {
  // All checks come before the old trees are cleared and before the arrays are moved from, so a
  // refused forest leaves the existing trees in place.
  checkSavedForest(dependent_varID, num_trees, forest_child_nodeIDs, forest_split_varIDs, forest_split_values,
      is_ordered_variable);
  checkSavedTerminalClassCounts(num_trees, forest_child_nodeIDs, forest_terminal_class_counts, class_values.size());
  loadClassValues(dependent_varID, num_trees, class_values, is_ordered_variable);

  trees.clear();
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    // The parameter class_values hides the member of the same name. The tree must get the address
    // of the member, as the parameter refers to a vector of the caller's.
    trees.push_back(std::make_unique<TreeProbability>(std::move(forest_child_nodeIDs[i]),
        std::move(forest_split_varIDs[i]), std::move(forest_split_values[i]), &this->class_values, &sample_classIDs,
        std::move(forest_terminal_class_counts[i])));
  }

  setThreadTreeRanges();
}

// Unlike loadForest, this copies the arrays into the trees. It also hands over repr_varIDs and the
// data, so both must be set before the call.
void ForestProbability::loadForestRepr(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
    const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
    const std::vector<double>& class_weights,
    const std::vector<std::vector<std::vector<double>>>& forest_terminal_class_counts,
    const std::vector<std::vector<uint64_t>>& forest_nodeID_in_root,
    const std::vector<std::vector<uint64_t>>& forest_inbag_counts, const std::vector<bool>& is_ordered_variable) {
  checkSavedForest(dependent_varID, num_trees, forest_child_nodeIDs, forest_split_varIDs, forest_split_values,
      is_ordered_variable);
  checkSavedRootBookkeeping(num_trees, forest_split_varIDs, forest_nodeID_in_root, forest_inbag_counts);
  checkSavedTerminalClassCounts(num_trees, forest_child_nodeIDs, forest_terminal_class_counts, class_values.size());
  loadClassValuesAndWeights(dependent_varID, num_trees, class_values, class_weights, is_ordered_variable);

  trees.clear();
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    trees.push_back(std::make_unique<TreeProbability>(forest_child_nodeIDs[i], forest_split_varIDs[i],
        forest_split_values[i], &this->class_values, &this->class_weights, &sample_classIDs,
        forest_terminal_class_counts[i], forest_nodeID_in_root[i], forest_inbag_counts[i], repr_varIDs, data.get()));
  }

  setThreadTreeRanges();
}

}  // namespace quillmoor
