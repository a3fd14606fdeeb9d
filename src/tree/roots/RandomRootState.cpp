#include "tree/roots/RandomRootState.h"

#include <algorithm>
#include <cmath>

#include "tree/model/levelMasks.h"
#include "tree/search/splitValues.h"
#include "utility/sampling.h"

namespace quillmoor {

namespace {

// No root variable has a known list of codes in a random-tree node.
constexpr uint64_t kNoKnownCodes = ~uint64_t(0);

// A node is counted by the orders of the distinct rows, which cost a pass
// over all of them per condition, while they number at most this many times
// its samples; below that, marking the node's own codes costs less.
constexpr uint64_t kOrdersPerSample = 8;

// The largest magnitude among the responses column[rows[i]], i < n, into
// largest (0 for none); copies them to copy where given. True where every one
// is finite: the screen's bound holds only then.
bool scanResponses(const double* column, const uint32_t* rows, uint64_t n, double* copy, double& largest) {
  largest = 0;
  bool finite = true;
  for (uint64_t i = 0; i < n; ++i) {
    const double y = column[rows[i]];
    if (copy != nullptr) {
      copy[i] = y;
    }
    finite = finite && std::isfinite(y);
    largest = std::max(largest, std::fabs(y));
  }
  return finite;
}

// The codes of `rows` in their order, as code_of keeps a column's code,
// listed on first use and kept for the growth.
template <typename Code, typename CodeOf>
const Code* codesInOrder(std::vector<Code>& in_order, const uint32_t* column, const std::vector<uint32_t>& rows,
    CodeOf code_of) {
  if (in_order.empty()) {
    in_order.resize(rows.size());
    for (uint64_t i = 0; i < rows.size(); ++i) {
      in_order[i] = code_of(column[rows[i]]);
    }
  }
  return in_order.data();
}

}  // namespace

bool RandomRootState::prepare(const Data& data, const std::vector<uint32_t>& sampleIDs,
    const std::vector<uint64_t>& root_varIDs, bool use_value_index) {
  use_codes = !draw_by_sorting && codes.build(data, sampleIDs, root_varIDs, use_value_index);
  if (use_codes && sampleIDs.size() >= aligned_codes_sample_size) {
    const bool allow_short = short_codes_setting == ShortCodes::BY_CPU ? SamplePartition::movesShortArraysByVectors()
                                                                       : short_codes_setting == ShortCodes::WHERE_FIT;
    codes.alignCodes(sampleIDs, allow_short);
  }
  if (use_codes) {
    codes.buildOrders(sampleIDs.data(), sampleIDs.size());
  }
  // Without the vector walk no random tree is screened: the copies in the
  // fixed order would go unused.
  fixed_rows.clear();
  if (use_codes && sampleIDs.size() >= fixed_order_sample_size && leafSumKernelAvailable()) {
    fixed_rows = sampleIDs;
    fixed_codes.assign(root_varIDs.size(), std::vector<uint32_t>());
    fixed_short_codes.assign(root_varIDs.size(), std::vector<uint16_t>());
  }
  fixed_responses.clear();
  fixed_responses_finite = false;
  gathered_known = false;
  whole_sample_constant_mask = 0;
  return use_codes;
}

void RandomRootState::reserve(uint64_t max_nodes) {
  constant_masks.reserve(max_nodes);
  known_vars.reserve(max_nodes);
  known_codes.reserve(max_nodes);
  known_counts.reserve(max_nodes);
  paths.reserve(max_nodes);
  node_splits.reserve(max_nodes);
}

void RandomRootState::release() {
  codes.release();
  constant_masks = std::vector<uint64_t>();
  known_vars = std::vector<uint64_t>();
  known_codes = std::vector<const uint64_t*>();
  known_counts = std::vector<uint64_t>();
  paths = std::vector<Path>();
  node_splits = std::vector<NodeSplit>();
  fixed_rows = std::vector<uint32_t>();
  fixed_responses = std::vector<double>();
  fixed_codes = std::vector<std::vector<uint32_t>>();
  fixed_short_codes = std::vector<std::vector<uint16_t>>();
  walk_nodes = std::vector<LeafSumNode>();
}

void RandomRootState::startRandomTree() {
  constant_masks.clear();
  constant_masks.push_back(whole_sample_constant_mask);
  known_vars.assign(1, kNoKnownCodes);
  known_codes.assign(1, nullptr);
  known_counts.assign(1, 0);
  paths.assign(1, Path());
  node_splits.assign(1, NodeSplit());
}

bool RandomRootState::variesIn(uint64_t nodeID, uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end) {
  // Root variables beyond the mask's 64 bits are counted every time.
  const uint64_t bit = k < 64 ? uint64_t(1) << k : 0;
  if ((constant_masks[nodeID] & bit) != 0) {
    return false;
  }
  if (codes.hasTwoCodes(k, sampleIDs, start, end)) {
    return true;
  }
  constant_masks[nodeID] |= bit;
  if (nodeID == 0) {
    whole_sample_constant_mask |= bit;
  }
  return false;
}

bool RandomRootState::drawSplit(uint64_t nodeID, uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end,
    std::mt19937_64& rng, double& split_value, uint64_t& code_limit) {
  drawn_from_codes = nullptr;
  if (codes.isOrdered(k)) {
    // The node's distinct codes: known for the top node and for a variable
    // whose known list its parent split, counted otherwise.
    if (nodeID == 0) {
      const std::vector<uint64_t>& whole = codes.wholeSampleCodes(k, sampleIDs);
      drawn_from_codes = whole.data();
      drawn_from_count = whole.size();
    } else if (known_vars[nodeID] == k) {
      drawn_from_codes = known_codes[nodeID];
      drawn_from_count = known_counts[nodeID];
    }
    uint64_t lower;
    uint64_t upper;
    if (drawn_from_codes != nullptr) {
      drawn_rank = drawUniformInteger(rng, 0, drawn_from_count - 2);
      lower = drawn_from_codes[drawn_rank];
      upper = drawn_from_codes[drawn_rank + 1];
    } else {
      const Path& path = paths[nodeID];
      const bool by_orders = path.num_conditions != kNoPath && codes.hasOrders() &&
                             codes.numDistinctRows() <= kOrdersPerSample * (end - start);
      const uint64_t num_values = by_orders ? codes.countDistinctByOrders(k, path.conditions, path.num_conditions)
                                            : codes.countDistinct(k, sampleIDs, start, end);
      const uint64_t t = drawUniformInteger(rng, 0, num_values - 2);
      codes.selectNeighbours(t, lower, upper);
    }
    split_value = midpointSplitValue(codes.codeValue(k, lower), codes.codeValue(k, upper));
    code_limit = lower;
    return true;
  }

  // The node's levels in ascending order: values without a level bit (they
  // always go left) form the lowest group, then one group per set bit.
  bool has_levelless = false;
  const uint64_t present_mask = codes.presentLevels(k, sampleIDs, start, end, has_levelless);
  const uint64_t mask = drawLevelCutMask(present_mask, has_levelless, rng);
  if (mask == 0) {
    return false;
  }
  split_value = static_cast<double>(mask);
  code_limit = mask;
  return true;
}

void RandomRootState::addChildren(uint64_t nodeID, uint64_t k, uint64_t code_limit) {
  node_splits[nodeID] = {k, code_limit};
  node_splits.emplace_back();
  node_splits.emplace_back();
  // The children inherit what is known constant in their parent, and the
  // two parts of a known list the split was drawn from.
  constant_masks.push_back(constant_masks[nodeID]);
  constant_masks.push_back(constant_masks[nodeID]);
  // And their parent's path, with its split on either side.
  Path left = paths[nodeID];
  if (left.num_conditions == kNoPath || left.num_conditions == kMaxPathConditions || !codes.isOrdered(k)) {
    left.num_conditions = kNoPath;
  } else {
    left.conditions[left.num_conditions++] = {static_cast<uint32_t>(k), static_cast<uint32_t>(code_limit), false};
  }
  Path right = left;
  if (right.num_conditions != kNoPath) {
    right.conditions[right.num_conditions - 1].right = true;
  }
  paths.push_back(left);
  paths.push_back(right);
  const bool known = drawn_from_codes != nullptr;
  known_vars.push_back(known ? k : kNoKnownCodes);
  known_vars.push_back(known ? k : kNoKnownCodes);
  known_codes.push_back(drawn_from_codes);
  known_codes.push_back(known ? drawn_from_codes + drawn_rank + 1 : nullptr);
  known_counts.push_back(drawn_rank + 1);
  known_counts.push_back(drawn_from_count - drawn_rank - 1);
}

bool RandomRootState::fixedOrderResponses(const double* column, const double*& responses, double& max_magnitude) {
  // prepare lists the fixed order only where the screen serves.
  if (fixed_rows.empty()) {
    return false;
  }
  if (fixed_responses.empty()) {
    fixed_responses.resize(fixed_rows.size());
    fixed_responses_finite =
        scanResponses(column, fixed_rows.data(), fixed_rows.size(), fixed_responses.data(), fixed_max_magnitude);
  }
  responses = fixed_responses.data();
  max_magnitude = fixed_max_magnitude;
  return fixed_responses_finite;
}

bool RandomRootState::gatheredResponseBound(const double* column, const uint32_t* rows, uint64_t n,
    double& max_magnitude) {
  if (!gathered_screen || !leafSumKernelAvailable()) {
    return false;
  }
  if (!gathered_known) {
    gathered_finite = scanResponses(column, rows, n, nullptr, gathered_max_magnitude);
    gathered_known = true;
  }
  max_magnitude = gathered_max_magnitude;
  return gathered_finite;
}

bool RandomRootState::sumTerminalsInFixedOrder(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& terminal_nodeIDs, const double* responses, double* sums) {
  const uint64_t num_nodes = node_splits.size();
  if (!use_codes || num_nodes > kMaxLeafSumNodes || num_nodes != child_nodeIDs[0].size()) {
    return false;
  }
  const uint64_t num_terminal = terminal_nodeIDs.size();
  constexpr uint32_t kUnlisted = ~uint32_t(0);
  walk_nodes.assign(num_nodes, LeafSumNode{nullptr, 0, 0, 0, kUnlisted});
  for (uint64_t t = 0; t < num_terminal; ++t) {
    walk_nodes[terminal_nodeIDs[t]].slot = static_cast<uint32_t>(t);
  }
  for (uint64_t j = 0; j < num_nodes; ++j) {
    LeafSumNode& node = walk_nodes[j];
    if (child_nodeIDs[0][j] == 0 && child_nodeIDs[1][j] == 0) {
      // Every terminal node is listed once a random tree is complete.
      if (node.slot == kUnlisted) {
        return false;
      }
      continue;
    }
    const uint64_t k = node_splits[j].k;
    if (!codes.isOrdered(k)) {
      return false;
    }
    const uint32_t* column = codes.column(k);
    const uint64_t limit = node_splits[j].limit;
    if (codes.hasShortCodes()) {
      node.short_codes = codesInOrder(fixed_short_codes[k], column, fixed_rows,
          [&](uint32_t code) { return codes.shortCodeOf(k, code); });
      node.short_limit = codes.shortLimit(k, limit, fixed_rows.data());
    } else {
      node.codes = codesInOrder(fixed_codes[k], column, fixed_rows, [](uint32_t code) { return code; });
      node.limit = static_cast<uint32_t>(limit);
    }
    node.left = static_cast<uint32_t>(child_nodeIDs[0][j]);
    node.right = static_cast<uint32_t>(child_nodeIDs[1][j]);
  }
  if (!leafSumsAreFast(walk_nodes.data(), num_nodes, num_terminal)) {
    return false;
  }
  sumLeavesInFixedOrder(walk_nodes.data(), num_nodes, responses, fixed_rows.size(), sums, num_terminal);
  return true;
}

uint64_t RandomRootState::partition(SamplePartition& sample_partition, std::vector<uint32_t>& sampleIDs, uint64_t start,
    uint64_t end, uint64_t k, uint64_t code_limit) {
  uint32_t* ids = sampleIDs.data() + start;
  const uint64_t size = end - start;
  // A count that gathered the node's codes (through the rows, as where no
  // codes are aligned or they are coarse) left them in sample order.
  const bool counted = drawn_from_codes == nullptr && codes.nodeCodesGathered();
  if (codes.isOrdered(k)) {
    // A node holds no value between the two neighbours the split lies
    // between: a sample goes right exactly when its code is above the lower.
    if (counted) {
      sample_partition.setRightBitsAbove(codes.countedCodes(), size, static_cast<uint32_t>(code_limit));
    } else if (codes.hasShortCodes()) {
      sample_partition.setRightBitsAbove(codes.alignedShortCodes(k) + start, size,
          codes.shortLimit(k, code_limit, ids));
    } else if (codes.isAligned()) {
      sample_partition.setRightBitsAbove(codes.alignedCodes(k) + start, size, static_cast<uint32_t>(code_limit));
    } else if (codes.rowsFitGathers()) {
      sample_partition.setRightBitsAboveAt(codes.column(k), ids, size, static_cast<uint32_t>(code_limit));
    } else {
      sample_partition.setRightBitsAbove(codes.gatherCodes(k, sampleIDs.data(), start, end), size,
          static_cast<uint32_t>(code_limit));
    }
  } else {
    codes.withCodes(k, sampleIDs.data(), start, [&](auto code_of) {
      sample_partition.setRightBits(size, [&](uint64_t i) { return codeGoesRight(code_of(i), code_limit); });
    });
  }
  const uint64_t num_left = sample_partition.apply(ids);
  if (codes.hasShortCodes()) {
    // The aligned codes follow their samples.
    for (uint64_t k2 = 0; k2 < codes.numVars(); ++k2) {
      sample_partition.replay(codes.alignedShortCodes(k2) + start);
    }
  } else if (codes.isAligned()) {
    for (uint64_t k2 = 0; k2 < codes.numVars(); ++k2) {
      sample_partition.replay(codes.alignedCodes(k2) + start);
    }
  }
  return start + num_left;
}

}  // namespace quillmoor
