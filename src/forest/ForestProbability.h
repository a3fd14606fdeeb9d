#ifndef QUILLMOOR_FORESTPROBABILITY_H_
#define QUILLMOOR_FORESTPROBABILITY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "forest/ForestClassBased.h"

namespace quillmoor {

// Forest of class probabilities: each tree gives the class frequencies at
// the terminal node a sample reaches, the forest predicts their mean and
// measures its out-of-bag error as the mean of (1 - p_true)^2.
class ForestProbability : public ForestClassBased {
 public:
  ForestProbability() = default;
  ~ForestProbability() override = default;

  // Rebuilds the trees of a saved forest for prediction. The overload for
  // arrays the caller is done with moves them into the trees, so that the
  // forest's nodes are not held twice.
  void loadForest(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
      const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
      const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
      const std::vector<std::vector<std::vector<double>>>& forest_terminal_class_counts,
      const std::vector<bool>& is_ordered_variable);
  void loadForest(uint64_t dependent_varID, uint64_t num_trees,
      std::vector<std::vector<std::vector<uint64_t>>>&& forest_child_nodeIDs,
      std::vector<std::vector<uint64_t>>&& forest_split_varIDs, std::vector<std::vector<double>>&& forest_split_values,
      const std::vector<double>& class_values,
      std::vector<std::vector<std::vector<double>>>&& forest_terminal_class_counts,
      const std::vector<bool>& is_ordered_variable);

  // Rebuilds the trees of a saved forest with their root bookkeeping, for the
  // selection of representative tree roots.
  void loadForestRepr(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
      const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
      const std::vector<std::vector<double>>& forest_split_values, const std::vector<double>& class_values,
      const std::vector<double>& class_weights,
      const std::vector<std::vector<std::vector<double>>>& forest_terminal_class_counts,
      const std::vector<std::vector<uint64_t>>& forest_nodeID_in_root,
      const std::vector<std::vector<uint64_t>>& forest_inbag_counts, const std::vector<bool>& is_ordered_variable);

  // Class frequencies of the terminal node that tree tree_idx reached for
  // position sample_idx of its last prediction.
  const std::vector<double>& getTreePrediction(uint64_t tree_idx, uint64_t sample_idx) const;

  // Per tree, a copy of its per-node class frequencies.
  std::vector<std::vector<std::vector<double>>> getTerminalClassCounts() const;

 protected:
  void allocatePredictMemory() override;
  void predictInternal(uint64_t sample_idx) override;
  void computePredictionErrorInternal() override;
  bool aggregatesPredictions() const override;
  void addTreeValues(uint64_t tree_idx, const uint64_t* rows, uint64_t count,
      const uint64_t* terminal_nodeIDs) override;
  void allocateOobMemory() override;
  uint32_t defaultMinNodeSize() const override { return EngineDefaults::min_node_size_probability; }
  std::unique_ptr<Tree> createTreeToGrow() override;
  void restoreTerminalValues(GrownForestArrays& arrays) override;

  // Refuses saved class frequencies that are not one entry per node with one
  // frequency per class at every terminal node (called after the node arrays
  // were checked).
  void checkSavedTerminalClassCounts(uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& child_nodeIDs,
      const std::vector<std::vector<std::vector<double>>>& terminal_class_counts, uint64_t num_classes) const;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTPROBABILITY_H_
