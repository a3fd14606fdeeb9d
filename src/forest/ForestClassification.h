#ifndef QUILLMOOR_FORESTCLASSIFICATION_H_
#define QUILLMOOR_FORESTCLASSIFICATION_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "forest/ForestClassBased.h"

namespace quillmoor {

// Forest for a categorical response: each tree predicts the class value at
// the terminal node a sample reaches, the forest takes the majority vote
// (ties broken at random) and measures its out-of-bag error as the
// misclassification rate.
class ForestClassification : public ForestClassBased {
 public:
  ForestClassification() = default;
  ~ForestClassification() override = default;

  // Rebuilds the trees of a saved forest for prediction. The overload for
  // arrays the caller is done with moves them into the trees, so that the
  // forest's nodes are not held twice.
  void loadForest(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
      const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
      const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
      const std::vector<bool>& is_ordered_variable);
  void loadForest(uint64_t dependent_varID, uint64_t num_trees,
      std::vector<std::vector<std::vector<uint64_t>>>&& forest_child_nodeIDs,
      std::vector<std::vector<uint64_t>>&& forest_split_varIDs, std::vector<std::vector<double>>&& forest_split_values,
      const std::vector<double>& class_values, const std::vector<bool>& is_ordered_variable);

  // Rebuilds the trees of a saved forest for prediction one at a time, each
  // read by read_tree and kept compact (Forest::loadTreesOneByOne); the
  // same checks as loadForest, in the same order.
  void loadForestByTree(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees,
      const SavedTreeReader& read_tree, const std::vector<double>& class_values,
      const std::vector<bool>& is_ordered_variable);

  // Rebuilds the trees of a saved forest with their root bookkeeping, for the
  // selection of representative tree roots.
  void loadForestRepr(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
      const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
      const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
      const std::vector<double>& class_weights, const std::vector<std::vector<uint64_t>>& forest_nodeID_in_root,
      const std::vector<std::vector<uint64_t>>& forest_inbag_counts, const std::vector<bool>& is_ordered_variable);

  // Class value of the terminal node that tree tree_idx reached for position
  // sample_idx of its last prediction.
  double getTreePrediction(uint64_t tree_idx, uint64_t sample_idx) const;

  // Out-of-bag votes of the last out-of-bag error: per sample, the number of
  // trees that voted for each class, class by class in the order of
  // class_values (num_samples entries per class). R gives them as vote
  // shares and margins without a second pass over the forest; empty until
  // the error is computed.
  const std::vector<double>& getOobVoteCounts() const { return oob_vote_counts; }

 protected:
  void allocatePredictMemory() override;
  void predictInternal(uint64_t sample_idx) override;
  void computePredictionErrorInternal() override;
  bool aggregatesPredictions() const override;
  void addTreeValues(uint64_t tree_idx, const uint64_t* rows, uint64_t count,
      const uint64_t* terminal_nodeIDs) override;
  void allocateOobMemory() override;
  uint32_t defaultMinNodeSize() const override { return EngineDefaults::min_node_size_classification; }
  std::unique_ptr<Tree> createTreeToGrow() override;

  bool predictsPerTree() const;

  // Per sample, the trees' votes by class value, while they are added (a
  // row's map is released once its prediction is taken).
  std::vector<std::unordered_map<double, uint64_t>> class_votes;
  std::vector<double> oob_vote_counts;
  // Whether a map gets room for every class with its first vote.
  bool reserve_votes = false;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTCLASSIFICATION_H_
