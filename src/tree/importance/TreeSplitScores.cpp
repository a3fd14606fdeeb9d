// Split scores of the root splits and the best-split flags: the criterion
// values of the Merrow VIM (in bag) and of the representative roots (out of
// bag), their collection per variable, the flags of the chosen best splits
// and the score vector of a representative root.

#include "tree/model/Tree.h"

#include <algorithm>

namespace quillmoor {

// Scores the root splits of a tree and marks those chosen as best in the forest. Samples, either
// the in-bag draws or the out-of-bag ones, are sent down from node 0 and recorded at every node
// they reach, up to the first that is not a root split. The resulting lists give each split its
// size-weighted criterion in split_criterion_values, which must be filled before the collecting
// methods copy it into per-variable lists. The best splits chosen from those lists come back as
// sets of tree and node IDs and become flags in is_in_best, which computeMWImportance later reads.
// If node 0 is no root split, every list stays empty.
std::vector<std::vector<uint64_t>> Tree::routeThroughRootSplits(const std::vector<uint64_t>& samples) const {
  std::vector<std::vector<uint64_t>> node_samples(split_varIDs.size());
  if (!isRootSplitNode(0)) {
    return node_samples;
  }
  for (uint64_t sampleID : samples) {
    uint64_t nodeID = 0;
    node_samples[0].push_back(sampleID);
    while (isRootSplitNode(nodeID)) {
      nodeID = childOf(nodeID, sampleID);
      node_samples[nodeID].push_back(sampleID);
    }
  }
  return node_samples;
}

// Scales by all samples that reached the node, so at equal criterion a split near the top
// outweighs one deeper down.
double Tree::weightedSplitCriterion(uint64_t nodeID, const std::vector<std::vector<uint64_t>>& node_samples) {
  const std::vector<uint64_t>& left_samples = node_samples[child_nodeIDs[0][nodeID]];
  const std::vector<uint64_t>& right_samples = node_samples[child_nodeIDs[1][nodeID]];
  return static_cast<double>(node_samples[nodeID].size()) * computeSplitCriterion(left_samples, right_samples);
}

// Returns repr_varIDs.size() for a variable that is not in the list, which callers test for. With
// repr_varIDs 4 and 7, variable 7 gives 1 and variable 5 gives 2.
uint64_t Tree::reprIndex(uint64_t varID) const {
  return static_cast<uint64_t>(std::find(repr_varIDs.begin(), repr_varIDs.end(), varID) - repr_varIDs.begin());
}

void Tree::computeSplitCriterionValues() {
  const uint64_t num_nodes = split_varIDs.size();
  split_criterion_values.resize(num_nodes, kNoCriterionValue);
  // sampleIDs repeats a sample once per draw, so a sample drawn twice counts twice in node sizes
  // and criteria.
  const std::vector<std::vector<uint64_t>> node_samples = routeThroughRootSplits(sampleIDs);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    if (isRootSplitNode(nodeID)) {
      split_criterion_values[nodeID] = weightedSplitCriterion(nodeID, node_samples);
    }
  }
}

void Tree::computeOOBSplitCriterionValues() {
  const uint64_t num_nodes = split_varIDs.size();
  split_criterion_values.resize(num_nodes, kNoCriterionValue);
  if (repr_varIDs.empty()) {
    return;
  }

  std::vector<uint64_t> oob_samples;
  // Relies on in-bag counts that outlived the bootstrap. If they were released, the loop finds
  // nothing and the values are left as the resize set them.
  for (uint64_t sampleID = 0; sampleID < inbag_counts.size(); ++sampleID) {
    if (inbag_counts[sampleID] == 0) {
      oob_samples.push_back(sampleID);
    }
  }
  if (oob_samples.empty()) {
    return;
  }

  const std::vector<std::vector<uint64_t>> node_samples = routeThroughRootSplits(oob_samples);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    if (!isRootSplitNode(nodeID) || reprIndex(split_varIDs[nodeID]) == repr_varIDs.size()) {
      continue;
    }
    // A split needs out-of-bag samples on both sides to be compared; otherwise the node keeps
    // kNoCriterionValue.
    if (node_samples[child_nodeIDs[0][nodeID]].empty() || node_samples[child_nodeIDs[1][nodeID]].empty()) {
      continue;
    }
    split_criterion_values[nodeID] = weightedSplitCriterion(nodeID, node_samples);
  }
}

void Tree::collectSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_var) const {
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    // Nodes that are not root splits are collected too, carrying kNoCriterionValue, so whoever
    // picks the best splits has to pass over that value.
    splits_per_var[split_varIDs[nodeID]].push_back({treeID, nodeID, split_criterion_values[nodeID]});
  }
}

void Tree::collectOOBSplits(uint64_t treeID, std::vector<std::vector<SplitData>>& splits_per_oob_var) const {
  for (uint64_t nodeID = 0; nodeID < split_varIDs.size(); ++nodeID) {
    const uint64_t position = reprIndex(split_varIDs[nodeID]);
    if (position < repr_varIDs.size()) {
      // Lists are indexed by position in repr_varIDs, not by variable ID; markBestOOBSplits
      // expects its sets in the same order.
      splits_per_oob_var[position].push_back({treeID, nodeID, split_criterion_values[nodeID]});
    }
  }
}

void Tree::markBestSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_var) {
  const uint64_t num_nodes = split_varIDs.size();
  is_in_best.resize(num_nodes, false);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    // Every flag is overwritten here, whereas markBestOOBSplits only sets flags and leaves earlier
    // ones standing.
    is_in_best[nodeID] = best_splits_per_var[split_varIDs[nodeID]].count({treeID, nodeID}) != 0;
  }
}

void Tree::markBestOOBSplits(uint64_t treeID, const std::vector<BestSplitSet>& best_splits_per_oob_var) {
  const uint64_t num_nodes = split_varIDs.size();
  is_in_best.resize(num_nodes, false);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    const uint64_t position = reprIndex(split_varIDs[nodeID]);
    if (position < repr_varIDs.size() && best_splits_per_oob_var[position].count({treeID, nodeID}) != 0) {
      is_in_best[nodeID] = true;
    }
  }
}

// variable_scores is indexed by variable ID and must reach every root split's variable. Root
// splits on the same variable share one score; other nodes keep kNoScoreValue.
void Tree::setScoreVector(std::vector<double> variable_scores) {
  const uint64_t num_nodes = split_varIDs.size();
  score_values.resize(num_nodes, kNoScoreValue);
  for (uint64_t nodeID = 0; nodeID < num_nodes; ++nodeID) {
    if (isRootSplitNode(nodeID)) {
      score_values[nodeID] = variable_scores[split_varIDs[nodeID]];
    }
  }
}

}  // namespace quillmoor
