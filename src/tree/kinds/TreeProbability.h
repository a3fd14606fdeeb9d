#ifndef QUILLMOOR_TREEPROBABILITY_H_
#define QUILLMOOR_TREEPROBABILITY_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tree/kinds/TreeClassBased.h"

namespace quillmoor {

// Tree for class probabilities: grown as a classification tree, each
// terminal node keeps the relative frequencies of the classes among its
// samples instead of a single class value.
class TreeProbability : public TreeClassBased {
 public:
  TreeProbability(const std::vector<double>* class_values, const std::vector<uint32_t>* sample_classIDs,
      const std::vector<std::vector<uint64_t>>* class_sampleIDs, const std::vector<double>* class_weights);
  // A stored tree, for prediction only; takes over the node arrays.
  TreeProbability(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
      std::vector<double> split_values, const std::vector<double>* class_values,
      const std::vector<uint32_t>* sample_classIDs, std::vector<std::vector<double>> terminal_class_counts);
  TreeProbability(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values, const std::vector<double>* class_values,
      const std::vector<double>* class_weights, const std::vector<uint32_t>* sample_classIDs,
      const std::vector<std::vector<double>>& terminal_class_counts, const std::vector<uint64_t>& nodeID_in_root,
      const std::vector<uint64_t>& inbag_counts, const std::vector<uint64_t>& repr_varIDs, const Data* data);
  TreeProbability(const TreeProbability&) = default;
  ~TreeProbability() override = default;

  std::unique_ptr<Tree> clone() const override;

  // Per node: the class frequencies of a terminal node, empty for an inner one.
  const std::vector<std::vector<double>>& getTerminalClassCounts() const { return terminal_class_counts; }

  // Fills the node's entry with the relative frequency of every class among
  // its samples (unweighted).
  void addToTerminalNodes(uint64_t nodeID);

  // The class frequencies of a tree grown in another process, one entry per
  // node as saved (see Tree::restoreNodes).
  void restoreTerminalClassCounts(std::vector<std::vector<double>> counts) {
    terminal_class_counts = std::move(counts);
  }

 protected:
  void makeTerminal(uint64_t nodeID, bool pure) override;
  void createEmptyNodeFullTreeInternal() override;
  void cleanUpInternal() override;

  std::vector<std::vector<double>> terminal_class_counts;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_TREEPROBABILITY_H_
