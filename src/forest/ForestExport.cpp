// Saved-forest export: per tree, copies of the node arrays and the root
// bookkeeping, as the result writer stores them.

#include "forest/Forest.h"

namespace quillmoor {

// The saved forest's node arrays and root bookkeeping, one entry per tree.
template <typename Array>
std::vector<Array> Forest::collectFromTrees(const Array& (Tree::*array_of)() const) const {
  std::vector<Array> result;
  result.reserve(trees.size());
  for (const auto& tree : trees) {
    result.push_back(((*tree).*array_of)());
  }
  return result;
}

std::vector<std::vector<std::vector<uint64_t>>> Forest::getChildNodeIDs() const {
  return collectFromTrees(&Tree::getChildNodeIDs);
}

std::vector<std::vector<uint64_t>> Forest::getSplitVarIDs() const {
  return collectFromTrees(&Tree::getSplitVarIDs);
}

std::vector<std::vector<double>> Forest::getSplitValues() const {
  return collectFromTrees(&Tree::getSplitValues);
}

std::vector<std::vector<uint64_t>> Forest::getNodeIDInRoot() const {
  return collectFromTrees(&Tree::getNodeIDInRoot);
}

std::vector<std::vector<uint64_t>> Forest::getInbagCounts() const {
  return collectFromTrees(&Tree::getInbagCounts);
}

std::vector<std::vector<bool>> Forest::getIsInBest() const {
  return collectFromTrees(&Tree::getIsInBest);
}

std::vector<std::vector<double>> Forest::getScoreValues() const {
  return collectFromTrees(&Tree::getScoreValues);
}

}  // namespace quillmoor
