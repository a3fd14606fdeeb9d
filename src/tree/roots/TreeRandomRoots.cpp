// The first stage of growth: the random trees grown on the bootstrap
// sample, each split on a random root variable at a random split point, and
// the choice of the best one as the tree root.

#include "tree/model/Tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utility/sampling.h"

namespace quillmoor {

namespace {

// Random-tree variable draws tried per node before the node is left
// terminal: enough that a node with any varying root variable almost surely
// finds one, few enough to bound the work of a node that has none.
constexpr uint32_t kMaxVariableDraws = 500;

// Score of the best random tree before the first: the kinds' scores are not
// negative, so the first random tree always replaces it.
constexpr double kNoRootScore = -1.0;

}  // namespace

void Tree::growTreeRoot() {
  std::vector<uint64_t> root_varIDs;
  drawRootVarIDs(root_varIDs);

  // The random trees read their variables through codes built once here;
  // the reference draw sorts each node's values instead.
  if (!random_root.prepare(*data, sample_rows, root_varIDs, !low_memory_splitting && data->isSorted())) {
    random_value_scratch.reserve(sample_rows.size());
  }

  // A random tree has at most 2^(max_depth_root + 1) - 1 nodes, and never
  // more than twice its samples.
  random_child_nodeIDs.assign(2, std::vector<uint64_t>());
  uint64_t max_random_nodes = 2 * sample_rows.size() + 1;
  if (max_depth_root != 0 && max_depth_root < 62) {
    max_random_nodes = std::min(max_random_nodes, (uint64_t(1) << (max_depth_root + 1)) - 1);
  }
  forEachRandomTreeArray([max_random_nodes](auto& array) { array.reserve(max_random_nodes); });
  random_root.reserve(max_random_nodes);

  std::vector<uint64_t> terminal_nodeIDs;
  terminal_nodeIDs.reserve(max_random_nodes);
  double best_score = kNoRootScore;
  const bool out_of_bag = root_score != ROOT_SCORE_INBAG && num_samples_oob > 0;
  std::vector<uint64_t> oob_slots;
  if (out_of_bag) {
    // Out-of-bag scores can be negative: anything beats the start.
    best_score = -std::numeric_limits<double>::infinity();
    if (root_score == ROOT_SCORE_OOB_OR_NONE) {
      // The unsplit top node is the first candidate.
      clearRandomTree();
      createEmptyNodeRandomTree();
      random_start_pos[0] = 0;
      random_end_pos[0] = sample_rows.size();
      terminal_nodeIDs.assign(1, 0);
      oob_slots.assign(num_samples_oob, 0);
      best_score = evaluateRandomTreeOutOfBag(terminal_nodeIDs, oob_slots);
      keepRandomTreeAsRoot();
    }
  }
  for (uint32_t candidate = 0; candidate < num_root_candidates; ++candidate) {
    growRandomTree(root_varIDs, terminal_nodeIDs);
    if (stopRequested()) {
      break;
    }
    double score;
    if (out_of_bag) {
      locateOutOfBagSamples(terminal_nodeIDs, oob_slots);
      score = evaluateRandomTreeOutOfBag(terminal_nodeIDs, oob_slots);
    } else {
      // Only a score at or above the best can change the root (or draw the
      // coin): a tree certainly below it is not scored exactly.
      if (best_score != kNoRootScore && randomTreeScoresBelow(terminal_nodeIDs, best_score)) {
        continue;
      }
      score = evaluateRandomTree(terminal_nodeIDs);
    }
    bool replace = score > best_score;
    if (!replace && score == best_score) {
      // Equal scores: a fair coin, drawn only then.
      replace = drawUniformUnit(rng) < 0.5;
    }
    if (replace) {
      keepRandomTreeAsRoot();
      best_score = score;
    }
  }
  random_root.release();
  random_value_scratch = std::vector<double>();
  oob_node_slots = std::vector<uint64_t>();
}

void Tree::locateOutOfBagSamples(const std::vector<uint64_t>& terminal_nodeIDs, std::vector<uint64_t>& oob_slots) {
  // Slot of each terminal node, by node ID; the random tree is small.
  oob_node_slots.assign(random_split_varIDs.size(), 0);
  for (uint64_t t = 0; t < terminal_nodeIDs.size(); ++t) {
    oob_node_slots[terminal_nodeIDs[t]] = t;
  }
  oob_slots.resize(num_samples_oob);
  const std::vector<uint64_t>& left = random_child_nodeIDs[0];
  const std::vector<uint64_t>& right = random_child_nodeIDs[1];
  for (uint64_t i = 0; i < num_samples_oob; ++i) {
    const uint64_t row = oob_sampleIDs[i];
    uint64_t nodeID = 0;
    // The routing of the finished tree, which copies these splits.
    while (left[nodeID] != 0 || right[nodeID] != 0) {
      const uint64_t varID = random_split_varIDs[nodeID];
      const bool goes_right =
          goesRight(data->get(row, varID), random_split_values[nodeID], data->isOrderedColumn(varID));
      nodeID = goes_right ? right[nodeID] : left[nodeID];
    }
    oob_slots[i] = oob_node_slots[nodeID];
  }
}

void Tree::drawRootVarIDs(std::vector<uint64_t>& root_varIDs) {
  const std::vector<uint64_t>& candidates = listOrEmpty(independent_varIDs);
  double wanted = static_cast<double>(data->getNumCols() - 1) * prop_var_root;
  uint64_t num_root_vars = static_cast<uint64_t>(std::round(wanted));
  if (num_root_vars == 0) {
    num_root_vars = 1;
  }
  num_root_vars = std::min<uint64_t>(num_root_vars, candidates.size());

  std::vector<uint64_t> positions;
  drawWithoutReplacementSkip(positions, rng, candidates.size(), std::vector<uint64_t>(), num_root_vars);
  root_varIDs.clear();
  root_varIDs.reserve(positions.size());
  for (uint64_t pos : positions) {
    root_varIDs.push_back(candidates[pos]);
  }
}

void Tree::growRandomTree(const std::vector<uint64_t>& root_varIDs, std::vector<uint64_t>& terminal_nodeIDs) {
  clearRandomTree();
  createEmptyNodeRandomTree();
  random_start_pos[0] = 0;
  random_end_pos[0] = sample_rows.size();
  depth = 0;
  random_depth_boundary_nodeID = 0;
  terminal_nodeIDs.clear();
  random_root.startRandomTree();

  // A root of unlimited depth can be as large as a full tree: it stops
  // between nodes too.
  for (uint64_t nodeID = 0; nodeID < random_split_varIDs.size() && !stopRequested(); ++nodeID) {
    if (splitNodeRandom(nodeID, root_varIDs)) {
      terminal_nodeIDs.push_back(nodeID);
    } else {
      advanceDepth(nodeID, random_split_varIDs.size(), random_depth_boundary_nodeID);
    }
  }
}

void Tree::keepRandomTreeAsRoot() {
  root_split_varIDs = random_split_varIDs;
  root_split_values = random_split_values;
  root_child_nodeIDs = random_child_nodeIDs;
}

bool Tree::splitNodeRandom(uint64_t nodeID, const std::vector<uint64_t>& root_varIDs) {
  if (checkWhetherFinalRandom(nodeID) || root_varIDs.empty()) {
    return true;
  }

  bool found = false;
  uint64_t k = 0;
  for (uint32_t draw = 0; draw < kMaxVariableDraws; ++draw) {
    k = drawUniformInteger(rng, 0, root_varIDs.size() - 1);
    if (randomNodeVariesIn(nodeID, k, root_varIDs[k])) {
      found = true;
      break;
    }
  }
  if (!found) {
    return true;
  }
  const uint64_t varID = root_varIDs[k];

  double split_value;
  uint64_t code_limit = 0;
  if (random_root.usesCodes()) {
    if (!random_root.drawSplit(nodeID, k, sample_rows.data(), random_start_pos[nodeID], random_end_pos[nodeID], rng,
            split_value, code_limit)) {
      return true;
    }
  } else if (data->isOrderedColumn(varID)) {
    split_value = drawRandomSplitValueBySorting(nodeID, varID);
  } else if (!drawRandomLevelMask(nodeID, varID, split_value)) {
    return true;
  }
  random_split_varIDs[nodeID] = data->mapColumnIndex(varID);
  random_split_values[nodeID] = split_value;

  const uint64_t start = random_start_pos[nodeID];
  const uint64_t end = random_end_pos[nodeID];

  const uint64_t left_childID = random_split_varIDs.size();
  random_child_nodeIDs[0][nodeID] = left_childID;
  createEmptyNodeRandomTree();
  random_start_pos[left_childID] = start;

  const uint64_t right_childID = random_split_varIDs.size();
  random_child_nodeIDs[1][nodeID] = right_childID;
  createEmptyNodeRandomTree();
  random_start_pos[right_childID] = end;

  uint64_t right_start;
  if (random_root.usesCodes()) {
    random_root.addChildren(nodeID, k, code_limit);
    right_start = random_root.partition(sample_partition, sample_rows, start, end, k, code_limit);
  } else {
    right_start = partitionSamples(start, end, varID, split_value);
  }
  random_end_pos[left_childID] = right_start;
  random_start_pos[right_childID] = right_start;
  random_end_pos[right_childID] = end;
  return false;
}

bool Tree::randomNodeVariesIn(uint64_t nodeID, uint64_t k, uint64_t varID) {
  if (!random_root.usesCodes()) {
    return twoDifferentValues(nodeID, varID);
  }
  return random_root.variesIn(nodeID, k, sample_rows.data(), random_start_pos[nodeID], random_end_pos[nodeID]);
}

bool Tree::twoDifferentValues(uint64_t nodeID, uint64_t varID) const {
  const uint64_t start = random_start_pos[nodeID];
  const uint64_t end = random_end_pos[nodeID];
  if (end - start < 2) {
    return false;
  }
  if (!data->isOrderedColumn(varID)) {
    // Values of one level are routed alike: only different levels count.
    const uint64_t first = levelMaskBit(data->get(sample_rows[start], varID));
    for (uint64_t pos = start + 1; pos < end; ++pos) {
      if (levelMaskBit(data->get(sample_rows[pos], varID)) != first) {
        return true;
      }
    }
    return false;
  }
  const double first = data->get(sample_rows[start], varID);
  for (uint64_t pos = start + 1; pos < end; ++pos) {
    if (!(data->get(sample_rows[pos], varID) == first)) {
      return true;
    }
  }
  return false;
}

bool Tree::checkWhetherFinalRandom(uint64_t nodeID) {
  const uint64_t start = random_start_pos[nodeID];
  const uint64_t end = random_end_pos[nodeID];
  if (min_node_size_root >= end - start) {
    return true;
  }
  if (nodeID >= random_depth_boundary_nodeID && max_depth_root != 0 && depth >= max_depth_root) {
    return true;
  }
  // A NaN response differs even from itself: a node whose first response
  // is NaN is never pure, whatever its size.
  return !(std::isnan(responseAt(start)) || hasDifferentResponses(start, end));
}

double Tree::drawRandomSplitValueBySorting(uint64_t nodeID, uint64_t varID) {
  random_value_scratch.clear();
  for (uint64_t pos = random_start_pos[nodeID]; pos < random_end_pos[nodeID]; ++pos) {
    random_value_scratch.push_back(data->get(sample_rows[pos], varID));
  }
  std::sort(random_value_scratch.begin(), random_value_scratch.end());
  random_value_scratch.erase(std::unique(random_value_scratch.begin(), random_value_scratch.end()),
      random_value_scratch.end());

  const uint64_t t = drawUniformInteger(rng, 0, random_value_scratch.size() - 2);
  return midpointSplitValue(random_value_scratch[t], random_value_scratch[t + 1]);
}

bool Tree::drawRandomLevelMask(uint64_t nodeID, uint64_t varID, double& split_value) {
  // The node's levels in ascending order: values without a level bit (they
  // always go left) form the lowest group, then one group per set bit.
  uint64_t present_mask = 0;
  bool has_levelless = false;
  for (uint64_t pos = random_start_pos[nodeID]; pos < random_end_pos[nodeID]; ++pos) {
    const uint64_t bit = levelMaskBit(data->get(sample_rows[pos], varID));
    present_mask |= bit;
    has_levelless |= bit == 0;
  }
  const uint64_t mask = drawLevelCutMask(present_mask, has_levelless, rng);
  if (mask == 0) {
    return false;
  }
  split_value = static_cast<double>(mask);
  return true;
}

}  // namespace quillmoor
