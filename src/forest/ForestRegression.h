#ifndef QUILLMOOR_FORESTREGRESSION_H_
#define QUILLMOOR_FORESTREGRESSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "forest/Forest.h"

namespace quillmoor {

// Forest for a numeric response: the trees hold mean responses at their
// terminal nodes, the forest predicts the mean over the trees and measures
// its out-of-bag error as the mean squared error.
class ForestRegression : public Forest {
 public:
  ForestRegression() = default;
  ~ForestRegression() override = default;

  // Rebuilds the trees of a saved forest for prediction. The overload for
  // arrays the caller is done with moves them into the trees, so that the
  // forest's nodes are not held twice.
  void loadForest(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
      const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
      const std::vector<std::vector<double>>& forest_split_values, const std::vector<bool>& is_ordered_variable);
  void loadForest(uint64_t dependent_varID, uint64_t num_trees,
      std::vector<std::vector<std::vector<uint64_t>>>&& forest_child_nodeIDs,
      std::vector<std::vector<uint64_t>>&& forest_split_varIDs, std::vector<std::vector<double>>&& forest_split_values,
      const std::vector<bool>& is_ordered_variable);

  // Rebuilds the trees of a saved forest for prediction one at a time, each
  // read by read_tree and kept compact (Forest::loadTreesOneByOne); the
  // same checks as loadForest, in the same order.
  void loadForestByTree(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees,
      const SavedTreeReader& read_tree, const std::vector<bool>& is_ordered_variable);

  // Rebuilds the trees of a saved forest with their root bookkeeping, for the
  // selection of representative tree roots.
  void loadForestRepr(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<std::vector<std::vector<uint64_t>>>& forest_child_nodeIDs,
      const std::vector<std::vector<uint64_t>>& forest_split_varIDs,
      const std::vector<std::vector<double>>& forest_split_values,
      const std::vector<std::vector<uint64_t>>& forest_nodeID_in_root,
      const std::vector<std::vector<uint64_t>>& forest_inbag_counts, const std::vector<bool>& is_ordered_variable);

  // Value of the terminal node that tree tree_idx reached for position
  // sample_idx of its last prediction.
  double getTreePrediction(uint64_t tree_idx, uint64_t sample_idx) const;
  uint64_t getTreePredictionTerminalNodeID(uint64_t tree_idx, uint64_t sample_idx) const;

 protected:
  void initInternal(std::string aux_variable_name) override;
  void growInternal() override;
  void allocatePredictMemory() override;
  void predictInternal(uint64_t sample_idx) override;
  void computePredictionErrorInternal() override;
  bool aggregatesPredictions() const override;
  void addTreeValues(uint64_t tree_idx, const uint64_t* rows, uint64_t count,
      const uint64_t* terminal_nodeIDs) override;
  void allocateOobMemory() override;
  uint64_t getNumSampleFractionClasses() const override { return 0; }

  bool predictsPerTree() const;
  void setDependentVarAndOrder(uint64_t dependent_varID, uint64_t num_trees,
      const std::vector<bool>& is_ordered_variable);
};

}  // namespace quillmoor

#endif  // QUILLMOOR_FORESTREGRESSION_H_
