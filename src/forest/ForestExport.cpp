// Saved-forest export: per tree, copies of the node arrays and the root
// bookkeeping, as the result writer stores them; and the load of a saved
// forest for prediction, tree by tree.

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

void Forest::loadTreesOneByOne(uint64_t dependent_varID, uint64_t num_trees, uint64_t num_saved_trees,
    const std::vector<bool>& is_ordered, const SavedTreeReader& read_tree,
    const std::function<std::unique_ptr<Tree>(std::vector<std::vector<uint64_t>>&&, std::vector<uint64_t>&&,
        std::vector<double>&&)>& make_tree) {
  checkSavedForestShape(dependent_varID, num_trees, num_saved_trees);
  const uint64_t num_cols = data->getNumCols();
  trees.clear();
  trees.reserve(num_trees);
  std::vector<std::vector<uint64_t>> child_nodeIDs;
  std::vector<uint64_t> split_varIDs;
  std::vector<double> split_values;
  for (uint64_t i = 0; i < num_trees; ++i) {
    read_tree(i, child_nodeIDs, split_varIDs, split_values);
    checkSavedTree(dependent_varID, i, child_nodeIDs, split_varIDs, split_values, is_ordered);
    trees.push_back(make_tree(std::move(child_nodeIDs), std::move(split_varIDs), std::move(split_values)));
    trees.back()->compactNodes(num_cols);
    // Moved-from vectors are valid but unspecified: start each tree empty.
    child_nodeIDs.clear();
    split_varIDs.clear();
    split_values.clear();
  }
}

}  // namespace quillmoor
