/*
 * Collects the votes of classification trees and turns them into majority predictions or an
 * out-of-bag error, and rebuilds such trees from saved arrays. Votes flow through addTreeValues
 * into class_votes, one map of class value to count per row, from which predictInternal or
 * computePredictionErrorInternal takes the winner and then releases the memory. Prediction and
 * out-of-bag error share that storage, so the matching allocate method has to run before votes are
 * added. When results are wanted tree by tree, no votes are allocated and predictInternal asks
 * each tree instead.
 */
#include "forest/ForestClassification.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "tree/kinds/TreeClassification.h"
#include "utility/sampling.h"

namespace quillmoor {

std::unique_ptr<Tree> ForestClassification::createTreeToGrow() {
  return std::make_unique<TreeClassification>(&class_values, &sample_classIDs, &class_sampleIDs, &class_weights);
}

// Terminal node IDs only mean something within their own tree, so they are kept per tree even if
// predict_per_tree is off.
bool ForestClassification::predictsPerTree() const {
  return predict_per_tree || prediction_type == PREDICTION_TERMINALNODES;
}

bool ForestClassification::aggregatesPredictions() const {
  return !predictsPerTree();
}

void ForestClassification::allocatePredictMemory() {
  const uint64_t num_prediction_samples = data->getNumRows();
  predictions.clear();
  // The two layouts differ: per tree, a value sits at predictions[0][sample][tree]; aggregated, at
  // predictions[0][0][sample]. For 3 rows and 500 trees that is 3 vectors of 500 or 1 vector of 3.
  // predictInternal must write in the layout chosen here.
  if (predictsPerTree()) {
    predictions.assign(1, std::vector<std::vector<double>>(num_prediction_samples, std::vector<double>(num_trees, 0)));
  } else {
    predictions.assign(1, std::vector<std::vector<double>>(1, std::vector<double>(num_prediction_samples, 0)));
    class_votes.assign(num_prediction_samples, {});
    reserve_votes = true;
  }
}

// Position k of terminal_nodeIDs belongs to rows[k], and rows[k] indexes class_votes directly. The
// counts are raised without a lock, so two threads must not add votes for the same row at the same
// time.
void ForestClassification::addTreeValues(uint64_t tree_idx, const uint64_t* rows, uint64_t count,
    const uint64_t* terminal_nodeIDs) {
  // At a terminal node the split value slot holds the node's class value, so it can be read as the
  // tree's vote.
  const double* values = trees[tree_idx]->getSplitValues().data();
  for (uint64_t k = 0; k < count; ++k) {
    auto& votes = class_votes[rows[k]];
    // The tie-break reads the votes in the map's order, which depends on
    // its buckets: a prediction's map has room for every class from its
    // first vote on, an out-of-bag one grows.
    if (reserve_votes && votes.empty()) {
      votes.reserve(class_values.size());
    }
    ++votes[values[terminal_nodeIDs[k]]];
  }
}

void ForestClassification::predictInternal(uint64_t sample_idx) {
  if (predictsPerTree()) {
    auto& slots = predictions[0][sample_idx];
    for (uint64_t i = 0; i < num_trees; ++i) {
      if (prediction_type == PREDICTION_TERMINALNODES) {
        slots[i] = static_cast<double>(getTreePredictionTerminalNodeID(i, sample_idx));
      } else {
        slots[i] = getTreePrediction(i, sample_idx);
      }
    }
    return;
  }
  // A copy of the generator: every sample's tie-break starts from the same state.
  predictions[0][0][sample_idx] = mostFrequentValue(class_votes[sample_idx], rng);
  // Swapping with an empty map gives the buckets back at once, which clear() need not do. The
  // votes are gone afterwards, so a sample can be predicted only once per round of votes.
  std::unordered_map<double, uint64_t>().swap(class_votes[sample_idx]);
}

void ForestClassification::allocateOobMemory() {
  class_votes.assign(num_samples, {});
  reserve_votes = false;
}

void ForestClassification::computePredictionErrorInternal() {
  predictions.assign(1, std::vector<std::vector<double>>(1, std::vector<double>(num_samples, 0)));
  auto& oob_predictions = predictions[0][0];

  uint64_t num_predicted = 0;
  uint64_t num_misclassified = 0;
  // The count for class c and sample s is at c * num_samples + s: with 10 samples, class 2 of
  // sample 3 is at 23. Classes that got no vote stay 0.
  oob_vote_counts.assign(num_samples * class_values.size(), 0);
  for (uint64_t s = 0; s < num_samples; ++s) {
    for (const auto& vote : class_votes[s]) {
      const auto found = std::find(class_values.begin(), class_values.end(), vote.first);
      if (found != class_values.end()) {
        oob_vote_counts[static_cast<uint64_t>(found - class_values.begin()) * num_samples + s] =
            static_cast<double>(vote.second);
      }
    }
    // No votes means that no tree had this sample out of bag. It gets NaN and counts neither as
    // predicted nor as misclassified.
    if (class_votes[s].empty()) {
      oob_predictions[s] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    oob_predictions[s] = mostFrequentValue(class_votes[s], rng);
    // NaN compares unequal to everything, so without this check such a sample would always count
    // as misclassified.
    if (std::isnan(oob_predictions[s])) {
      continue;
    }
    ++num_predicted;
    if (oob_predictions[s] != data->get(s, dependent_varID)) {
      ++num_misclassified;
    }
  }
  std::vector<std::unordered_map<double, uint64_t>>().swap(class_votes);
  // The rate is taken over the samples that have a prediction, not over num_samples: 9 wrong among
  // 90 predicted of 100 samples gives 0.1. With none predicted, 0 / 0 gives NaN.
  prediction_error = static_cast<double>(num_misclassified) / static_cast<double>(num_predicted);
}

double ForestClassification::getTreePrediction(uint64_t tree_idx, uint64_t sample_idx) const {
  const auto& tree = *trees[tree_idx];
  return tree.getSplitValues()[tree.getPredictionTerminalNodeID(sample_idx)];
}

void ForestClassification::loadForest(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
    const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
    const std::vector<bool>& is_ordered_variable) {
  // The explicit temporaries are copies that leave the caller's arrays intact and select the
  // rvalue overload. Passing the parameters on as they are would call this same overload again
  // without end.
  loadForest(dependent_varID, num_trees, std::vector<std::vector<std::vector<uint64_t>>>(forest_child_nodeIDs),
      std::vector<std::vector<uint64_t>>(forest_split_varIDs), std::vector<std::vector<double>>(forest_split_values),
      class_values, is_ordered_variable);
}

void ForestClassification::loadForest(uint64_t dependent_varID, uint64_t num_trees,
    std::vector<std::vector<std::vector<uint64_t>>>&& forest_child_nodeIDs,
    std::vector<std::vector<uint64_t>>&& forest_split_varIDs, std::vector<std::vector<double>>&& forest_split_values,
    const std::vector<double>& class_values, const std::vector<bool>& is_ordered_variable) {
  // The checks need the arrays whole, so they come before the loop that moves them out tree by
  // tree, and before the present trees are dropped.
  checkSavedForest(dependent_varID, num_trees, forest_child_nodeIDs, forest_split_varIDs, forest_split_values,
      is_ordered_variable);
  loadClassValues(dependent_varID, num_trees, class_values, is_ordered_variable);

  trees.clear();
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    // The parameter class_values hides the member, hence this->. The trees must get the address of
    // the member, since the caller's vector may be gone after the call.
    trees.push_back(std::make_unique<TreeClassification>(std::move(forest_child_nodeIDs[i]),
        std::move(forest_split_varIDs[i]), std::move(forest_split_values[i]), &this->class_values, &sample_classIDs));
  }

  setThreadTreeRanges();
}

void ForestClassification::loadForestByTree(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees,
    const SavedTreeReader& read_tree, const std::vector<double>& class_values,
    const std::vector<bool>& is_ordered_variable) {
  // Here the trees are built before loadClassValues runs. They are handed only the address of the
  // member class_values, which stays the same when its contents change.
  loadTreesOneByOne(dependent_varID, num_trees, num_saved_trees, is_ordered_variable, read_tree,
      [this](std::vector<std::vector<uint64_t>>&& child_nodeIDs, std::vector<uint64_t>&& split_varIDs,
          std::vector<double>&& split_values) -> std::unique_ptr<Tree> {
        return std::make_unique<TreeClassification>(std::move(child_nodeIDs), std::move(split_varIDs),
            std::move(split_values), &this->class_values, &sample_classIDs);
      });
  loadClassValues(dependent_varID, num_trees, class_values, is_ordered_variable);
  setThreadTreeRanges();
}

void ForestClassification::loadForestRepr(uint64_t dependent_varID, uint64_t num_trees,
    const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
    const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
    const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
    const std::vector<double>& class_weights, const std::vector<std::vector<uint64_t>>& forest_nodeID_in_root,
    const std::vector<std::vector<uint64_t>>& forest_inbag_counts, const std::vector<bool>& is_ordered_variable) {
  checkSavedForest(dependent_varID, num_trees, forest_child_nodeIDs, forest_split_varIDs, forest_split_values,
      is_ordered_variable);
  // The loop below indexes the root bookkeeping by tree, so its arrays are checked along with the
  // node arrays before any tree is built.
  checkSavedRootBookkeeping(num_trees, forest_split_varIDs, forest_nodeID_in_root, forest_inbag_counts);
  loadClassValuesAndWeights(dependent_varID, num_trees, class_values, class_weights, is_ordered_variable);

  trees.clear();
  trees.reserve(num_trees);
  for (uint64_t i = 0; i < num_trees; ++i) {
    // Nothing is moved here, so the caller's arrays stay usable. The data is passed as a raw
    // pointer and remains owned by the forest.
    trees.push_back(std::make_unique<TreeClassification>(forest_child_nodeIDs[i], forest_split_varIDs[i],
        forest_split_values[i], &this->class_values, &this->class_weights, &sample_classIDs, forest_nodeID_in_root[i],
        forest_inbag_counts[i], repr_varIDs, data.get()));
  }

  setThreadTreeRanges();
}

}  // namespace quillmoor
