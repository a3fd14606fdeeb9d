#ifndef QUILLMOOR_TREECLASSIFICATION_H_
#define QUILLMOOR_TREECLASSIFICATION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "tree/kinds/TreeClassBased.h"

namespace quillmoor {

// Tree for a categorical response: grown by the class-weighted Gini
// criterion, each terminal node holds the class value of its weighted
// majority.
class TreeClassification : public TreeClassBased {
 public:
  TreeClassification(const std::vector<double>* class_values, const std::vector<uint32_t>* sample_classIDs,
      const std::vector<std::vector<uint64_t>>* class_sampleIDs, const std::vector<double>* class_weights);
  // A stored tree, for prediction only; takes over the node arrays.
  TreeClassification(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
      std::vector<double> split_values, const std::vector<double>* class_values,
      const std::vector<uint32_t>* sample_classIDs);
  TreeClassification(const std::vector<std::vector<uint64_t>>& child_nodeIDs, const std::vector<uint64_t>& split_varIDs,
      const std::vector<double>& split_values, const std::vector<double>* class_values,
      const std::vector<double>* class_weights, const std::vector<uint32_t>* sample_classIDs,
      const std::vector<uint64_t>& nodeID_in_root, const std::vector<uint64_t>& inbag_counts,
      const std::vector<uint64_t>& repr_varIDs, const Data* data);
  TreeClassification(const TreeClassification&) = default;
  ~TreeClassification() override = default;

  std::unique_ptr<Tree> clone() const override;

  // Class value of the node's class-weighted majority; a tie is broken at
  // random with a copy of the tree's generator.
  double estimate(uint64_t nodeID);

 protected:
  void makeTerminal(uint64_t nodeID, bool pure) override;

  // Index of the largest vote, ties drawn with a copy of rng; num_classes
  // when every vote is 0.
  uint64_t majorityClass(const std::vector<double>& votes);

  // Per-class votes and tied classes of the vote under way.
  std::vector<double> class_votes_scratch;
  std::vector<uint64_t> tied_classes_scratch;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_TREECLASSIFICATION_H_
