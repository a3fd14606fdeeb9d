// Tree-level importance: the Merrow node importance of the flagged splits
// (permutation of the split variable among the out-of-bag samples), the
// impurity decrease of every full-tree split, and the profile of the root's
// variables that the representative roots compare.

#include "tree/model/Tree.h"

#include <algorithm>
#include <cmath>

namespace quillmoor {

void Tree::computeMWImportance(std::vector<double>& importance) {
  std::vector<uint64_t> flagged_nodeIDs;
  for (uint64_t nodeID = 0; nodeID < is_in_best.size(); ++nodeID) {
    if (is_in_best[nodeID]) {
      flagged_nodeIDs.push_back(nodeID);
    }
  }
  if (flagged_nodeIDs.empty()) {
    return;
  }

  // Out-of-bag samples per flagged node, in the order of oob_sampleIDs.
  std::vector<std::vector<uint64_t>> flagged_samples(flagged_nodeIDs.size());
  for (uint64_t sampleID : oob_sampleIDs) {
    uint64_t nodeID = 0;
    while (true) {
      auto flagged = std::lower_bound(flagged_nodeIDs.begin(), flagged_nodeIDs.end(), nodeID);
      if (flagged != flagged_nodeIDs.end() && *flagged == nodeID) {
        flagged_samples[flagged - flagged_nodeIDs.begin()].push_back(sampleID);
      }
      // Children have higher IDs than their parent: below the last flagged
      // node there is nothing left to record.
      const bool terminal = child_nodeIDs[0][nodeID] == 0 && child_nodeIDs[1][nodeID] == 0;
      if (terminal || nodeID >= flagged_nodeIDs.back()) {
        break;
      }
      nodeID = childOf(nodeID, sampleID);
    }
  }

  for (uint64_t i = 0; i < flagged_nodeIDs.size(); ++i) {
    if (!flagged_samples[i].empty()) {
      const uint64_t nodeID = flagged_nodeIDs[i];
      importance[split_varIDs[nodeID]] += computeMWNodeImportance(nodeID, std::move(flagged_samples[i]));
    }
  }
}

double Tree::computeMWNodeImportance(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) {
  const double criterion = computeOOBSplitCriterionValue(nodeID, node_oob_sampleIDs);
  std::vector<uint64_t> shuffled_sampleIDs(node_oob_sampleIDs);
  std::shuffle(shuffled_sampleIDs.begin(), shuffled_sampleIDs.end(), rng);
  const double permuted_criterion =
      computeOOBSplitCriterionValuePermuted(nodeID, std::move(node_oob_sampleIDs), std::move(shuffled_sampleIDs));
  return static_cast<double>(end_pos[nodeID] - start_pos[nodeID]) * (criterion - permuted_criterion);
}

void Tree::addImpurityImportance(uint64_t nodeID, uint64_t split_varID) {
  if (variable_importance == nullptr || variable_importance->empty() || !isImpurityFamily(importance_mode)) {
    return;
  }
  const uint64_t slot = impurityImportanceSlot(split_varID);
  if (slot < variable_importance->size()) {
    (*variable_importance)[slot] += computeImpurityDecrease(nodeID);
  }
}

uint64_t Tree::impurityImportanceSlot(uint64_t varID) const {
  const uint64_t num_cols = data->getNumCols();
  const std::vector<uint64_t>& no_split = data->getNoSplitColumns();
  if (varID >= num_cols) {
    return (num_cols - no_split.size()) + (varID - num_cols);
  }
  const auto below = std::count_if(no_split.begin(), no_split.end(), [varID](uint64_t col) { return col < varID; });
  return varID - static_cast<uint64_t>(below);
}

void Tree::computeUv(uint64_t row, std::vector<std::vector<double>>& uv_rows) const {
  std::vector<double>& uv = uv_rows[row];
  // Root splits come breadth-first: a split on a node that a split of the
  // current level created opens the next level.
  uint64_t level = 1;
  std::vector<uint64_t> next_level_rootIDs;
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (!isRootSplitNode(nodeID)) {
      continue;
    }
    const uint64_t rootID = nodeID_in_root[nodeID];
    double weight;
    if (std::find(next_level_rootIDs.begin(), next_level_rootIDs.end(), rootID) != next_level_rootIDs.end()) {
      weight = std::ldexp(1.0, -static_cast<int>(level));
      next_level_rootIDs.clear();
      ++level;
    } else {
      weight = std::ldexp(1.0, -static_cast<int>(level - 1));
    }
    uv[split_varIDs[nodeID]] += weight;
    next_level_rootIDs.push_back(nodeID_in_root[child_nodeIDs[0][nodeID]]);
    next_level_rootIDs.push_back(nodeID_in_root[child_nodeIDs[1][nodeID]]);
  }
  for (double& value : uv) {
    value /= static_cast<double>(level);
  }
}

void Tree::countVariables(std::vector<uint64_t>& counts) const {
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    if (isRootSplitNode(nodeID)) {
      ++counts[split_varIDs[nodeID]];
    }
  }
}

}  // namespace quillmoor
