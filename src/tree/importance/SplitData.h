#ifndef QUILLMOOR_SPLITDATA_H_
#define QUILLMOOR_SPLITDATA_H_

#include <cstdint>
#include <set>
#include <utility>

namespace quillmoor {

// Entry of a tree's split_criterion_values where no criterion was computed
// (every node but the root splits, and root splits without out-of-bag
// samples on both sides); real values are weighted impurity decreases, at
// least 0 up to rounding.
constexpr double kNoCriterionValue = -1;

// Entry of a tree's score_values where no score was set (every node but the
// root splits of a representative root); real scores lie in [0, 1].
constexpr double kNoScoreValue = -99;

// One split of one tree, as gathered per variable to choose the best splits
// of the forest. A criterion value of exactly kNoCriterionValue means the
// node has no value.
struct SplitData {
  uint64_t treeID;
  uint64_t nodeID;
  double criterion_value;
};

// The chosen best splits of one variable: (tree ID, node ID) pairs.
using BestSplitSet = std::set<std::pair<uint64_t, uint64_t>>;

}  // namespace quillmoor

#endif  // QUILLMOOR_SPLITDATA_H_
