#ifndef QUILLMOOR_SPLITDATA_H_
#define QUILLMOOR_SPLITDATA_H_

#include <cstdint>
#include <set>
#include <utility>

namespace quillmoor {

// One split of one tree, as gathered per variable to choose the best splits
// of the forest. A criterion value of exactly -1 means the node has no value.
struct SplitData {
  uint64_t treeID;
  uint64_t nodeID;
  double criterion_value;
};

// The chosen best splits of one variable: (tree ID, node ID) pairs.
using BestSplitSet = std::set<std::pair<uint64_t, uint64_t>>;

}  // namespace quillmoor

#endif  // QUILLMOOR_SPLITDATA_H_
