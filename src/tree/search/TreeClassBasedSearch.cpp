// The class-based kinds' part of the split search (TreeSplitSearch.h): their
// statistics (per split point the samples counted, in all and per class),
// the class-weighted decrease, and the entry points of the value searches.

#include "tree/kinds/TreeClassBased.h"

#include <algorithm>

#include "tree/search/TreeSplitSearch.h"

namespace quillmoor {

// ---------------------------------------------------------------------------
// Statistics of the split search: per split point the samples counted, in
// all and per class (entry j * num_classes + k).

TreeClassBased::SplitStatistics::SplitStatistics(TreeClassBased& tree, uint64_t nodeID)
    : tree(tree),
      num_classes(tree.numClasses()),
      node_class_counts(tree.node_class_counts_scratch),
      node_size(tree.end_pos[nodeID] - tree.start_pos[nodeID]) {
  tree.countClasses(tree.start_pos[nodeID], tree.end_pos[nodeID], tree.node_class_counts_scratch);
}

TreeClassBased::SplitStatistics::SplitStatistics(TreeClassBased& tree, uint64_t num_classes,
    const std::vector<uint64_t>& node_class_counts, uint64_t node_size)
    : tree(tree), num_classes(num_classes), node_class_counts(node_class_counts), node_size(node_size) {}

TreeClassBased::SplitStatistics::Points TreeClassBased::SplitStatistics::points(uint64_t num_points, bool members) {
  if (members) {
    std::fill_n(tree.split_counts.begin(), num_points, 0);
    std::fill_n(tree.split_class_counts.begin(), num_points * num_classes, 0);
    return memberPoints();
  }
  local_counts.assign(num_points, 0);
  local_class_counts.assign(num_points * num_classes, 0);
  return {local_counts.data(), local_class_counts.data()};
}

void TreeClassBased::SplitStatistics::countRanks(const Points& points, uint64_t start, const uint32_t* ranks,
    uint64_t size, uint64_t num_values) {
  // Samples per rank and class, then per split point those of the ranks
  // above it.
  const uint32_t* classes = tree.sample_classes.data() + start;
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t rank = ranks[i];
    ++points.counts[rank];
    ++points.class_counts[rank * num_classes + classes[i]];
  }
  countsAbove(points.counts, num_values);
  for (uint64_t k = 0; k < num_classes; ++k) {
    uint64_t class_above = 0;
    for (uint64_t j = num_values; j-- > 0;) {
      const uint64_t at_rank = points.class_counts[j * num_classes + k];
      points.class_counts[j * num_classes + k] = class_above;
      class_above += at_rank;
    }
  }
}

double TreeClassBased::SplitStatistics::rightDecrease(const Points& points, uint64_t j, uint64_t n_right) const {
  return tree.splitDecrease(points.class_counts + j * num_classes, node_class_counts, num_classes, n_right, node_size);
}

void TreeClassBased::SplitStatistics::moveLeft(const Points& points, uint64_t i) {
  for (uint64_t k = 0; k < num_classes; ++k) {
    side_counts[k] += points.class_counts[i * num_classes + k];
  }
}

double TreeClassBased::SplitStatistics::leftDecrease(uint64_t n_left, uint64_t n_right) const {
  // The right side is what the node has besides the left.
  const double* weights = tree.class_weights->data();
  double sum_left = 0;
  double sum_right = 0;
  for (uint64_t k = 0; k < num_classes; ++k) {
    const double left = static_cast<double>(side_counts[k]);
    const double right = static_cast<double>(node_class_counts[k] - side_counts[k]);
    sum_left += weights[k] * left * left;
    sum_right += weights[k] * right * right;
  }
  return sum_left / static_cast<double>(n_left) + sum_right / static_cast<double>(n_right);
}

double TreeClassBased::SplitStatistics::sideDecrease(uint64_t n_right) const {
  return tree.splitDecrease(side_counts.data(), node_class_counts, num_classes, n_right, node_size);
}

// ---------------------------------------------------------------------------
// Best-split searches: the class statistics over the one search of
// TreeSplitSearch.h.

double TreeClassBased::splitDecrease(const uint64_t* right_class_counts, const std::vector<uint64_t>& node_class_counts,
    uint64_t num_classes, uint64_t n_right, uint64_t node_size) const {
  const double* weights = class_weights->data();
  double sum_left = 0;
  double sum_right = 0;
  for (uint64_t k = 0; k < num_classes; ++k) {
    const double right = static_cast<double>(right_class_counts[k]);
    const double left = static_cast<double>(node_class_counts[k] - right_class_counts[k]);
    sum_left += weights[k] * left * left;
    sum_right += weights[k] * right * right;
  }
  return sum_left / static_cast<double>(node_size - n_right) + sum_right / static_cast<double>(n_right);
}

bool TreeClassBased::findBestSplit(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, false, stats);
}

bool TreeClassBased::findBestSplitExtraTrees(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, true, stats);
}

}  // namespace quillmoor
