// Hand-made trees over a small data matrix, for the split scores and the
// tree-level importance: node arrays given, the state of a grown tree in
// reach.

#ifndef QUILLMOOR_TESTS_HAND_TREE_SUPPORT_H_
#define QUILLMOOR_TESTS_HAND_TREE_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "tree/TreeTestAccess.h"

namespace quillmoor {

// A full tree given by its node arrays, with the state of a grown tree in
// reach: in-bag samples, node ranges, out-of-bag samples and flags.
class HandTree : public TreeRegression {
 public:
  HandTree(const Data* data, const std::vector<std::vector<uint64_t>>& child_nodeIDs,
      const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
      const std::vector<uint64_t>& nodeID_in_root)
      : TreeRegression(child_nodeIDs, split_varIDs, split_values, nodeID_in_root, {}, {}, data) {}

  using Tree::end_pos;
  using Tree::inbag_counts;
  using Tree::is_in_best;
  using Tree::oob_sampleIDs;
  using Tree::repr_varIDs;
  using Tree::rng;
  using Tree::sampleIDs;
  using Tree::start_pos;
};

// Rows 0 .. 7: response y, an ordered x1, an unordered level code c (1 .. 3)
// and an ordered x3.
const std::vector<double> kY = {1, 2, 3, 4, 10, 11, 12, 20};

const std::vector<double> kX1 = {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9};

const std::vector<double> kLevel = {1, 2, 3, 1, 2, 3, 1, 2};

const std::vector<double> kX3 = {0, 0, 0, 0, 1, 0, 1, 1};

inline std::unique_ptr<DataDouble> makeSmallData() {
  return makeData({kY, kX1, kLevel, kX3}, 0, {2});
}

// Node 0 splits x1 at 0.5 and node 1 the levels by mask 5 (levels 1 and 3
// right), both copied from the root; node 2 splits x3 at 0.5 by search.
// Children: 0 -> 1, 2; 1 -> 3, 4; 2 -> 5, 6.
inline std::unique_ptr<HandTree> makeSmallTree(const Data* data) {
  return std::make_unique<HandTree>(data,
      std::vector<std::vector<uint64_t>>{{1, 3, 5, 0, 0, 0, 0}, {2, 4, 6, 0, 0, 0, 0}},
      std::vector<uint64_t>{1, 2, 3, 0, 0, 0, 0}, std::vector<double>{0.5, 5, 0.5, 1, 2, 3, 4},
      std::vector<uint64_t>{0, 1, 2, 3, 4, 0, 0});
}

// Root splits at nodes 0, 1 and 2 on the given variables; node 3 is split
// by search.
inline std::unique_ptr<HandTree> makeThreeRootSplits(const Data* data, uint64_t var0, uint64_t var1, uint64_t var2) {
  return std::make_unique<HandTree>(data,
      std::vector<std::vector<uint64_t>>{{1, 3, 5, 7, 0, 0, 0, 0, 0}, {2, 4, 6, 8, 0, 0, 0, 0, 0}},
      std::vector<uint64_t>{var0, var1, var2, 1, 0, 0, 0, 0, 0}, std::vector<double>(9, 0.5),
      std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 0, 0});
}

inline std::unique_ptr<DataDouble> makeSixColumns() {
  std::vector<std::vector<double>> columns(6, std::vector<double>{0, 1, 2, 3});
  return makeData(columns, 0);
}

}  // namespace quillmoor

#endif  // QUILLMOOR_TESTS_HAND_TREE_SUPPORT_H_
