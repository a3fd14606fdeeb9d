// The regression kind: construction, buffers, node estimates and stopping,
// the random-tree score, and the variance criteria of split scores and
// importance.

#include "tree/kinds/TreeRegression.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tree/kernels/kernelTable.h"
#include "tree/roots/randomTreeLeafSums.h"

namespace quillmoor {

TreeRegression::TreeRegression() = default;

TreeRegression::TreeRegression(std::vector<std::vector<uint64_t>> child_nodeIDs, std::vector<uint64_t> split_varIDs,
    std::vector<double> split_values)
    : Tree(std::move(child_nodeIDs), std::move(split_varIDs), std::move(split_values)) {}

TreeRegression::TreeRegression(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
    const std::vector<uint64_t>& nodeID_in_root, const std::vector<uint64_t>& inbag_counts,
    const std::vector<uint64_t>& repr_varIDs, const Data* data)
    : Tree(child_nodeIDs, split_varIDs, split_values, data) {
  // The base constructor takes only the split arrays and the data, so the remaining stored arrays
  // are copied here.
  this->nodeID_in_root = nodeID_in_root;
  this->inbag_counts = inbag_counts;
  this->repr_varIDs = repr_varIDs;
}

std::unique_ptr<Tree> TreeRegression::clone() const {
  return std::make_unique<TreeRegression>(*this);
}

// ---------------------------------------------------------------------------
// Buffers

void TreeRegression::allocateMemory() {
  // Called before the low-memory return because the preparation is needed in both modes; only the
  // buffers sized from its result are optional.
  const uint64_t size = prepareSplitSearches();
  if (low_memory_splitting) {
    return;
  }
  split_counts.assign(size, 0);
  split_sums.assign(size, 0);
}

void TreeRegression::cleanUpInternal() {
  // Assigning a fresh vector lets go of the storage, which clear() alone would keep. These buffers
  // serve growth only, and prediction reads none of them.
  terminal_sums_scratch = std::vector<double>();
  decrease_scratch = std::vector<double>();
  filter_abs_sums = std::vector<double>();
  filter_lower = std::vector<double>();
  filter_upper = std::vector<double>();
  split_counts.clear();
  split_counts.shrink_to_fit();
  split_sums.clear();
  split_sums.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Node estimates and stopping

double TreeRegression::estimate(uint64_t nodeID) {
  // The range must hold at least one sample, or the division is 0 / 0.
  return sumResponses(start_pos[nodeID], end_pos[nodeID]) / static_cast<double>(end_pos[nodeID] - start_pos[nodeID]);
}

// Returns true when the node becomes terminal. split_values then holds the node's prediction; for
// a split node the same entry holds the split value, so it must not be overwritten once a search
// has succeeded.
bool TreeRegression::splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  bool pure;
  if (stopsBeforeSearch(nodeID, pure)) {
    // In a pure node any response is the prediction. Taking the first one also avoids the rounding
    // that a sum followed by a division could bring in.
    split_values[nodeID] = pure ? sample_responses[start_pos[nodeID]] : estimate(nodeID);
    return true;
  }

  bool no_split;
  if (split_rule == SPLITRULE_MAXSTAT) {
    no_split = findBestSplitMaxstat(nodeID, candidate_varIDs);
  } else if (split_rule == SPLITRULE_EXTRATREES) {
    no_split = findBestSplitExtraTrees(nodeID, candidate_varIDs);
  } else {
    no_split = findBestSplit(nodeID, candidate_varIDs);
  }
  // The searches return true when they found no split, so false here means that the node has been
  // split and its entry is left alone.
  if (!no_split) {
    return false;
  }
  split_values[nodeID] = estimate(nodeID);
  return true;
}

// Scores a random tree by the sum of S^2/n over its terminal nodes, divided by the number of
// samples. For a fixed set of samples a higher score means less squared deviation inside the
// nodes. Terminal nodes with responses {1, 3} and {5} give (16/2 + 25/1) / 3 = 11.
double TreeRegression::evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) {
  const uint64_t num_terminal = terminal_nodeIDs.size();
  terminal_sums_scratch.assign(num_terminal, 0.0);
  double* sums = terminal_sums_scratch.data();
  // Both branches add each node's responses in sample order; with a response column four nodes are
  // summed side by side, otherwise one after the other.
  if (response_column != nullptr) {
    sumTerminalResponses(terminal_nodeIDs, sums);
  } else {
    for (uint64_t t = 0; t < num_terminal; ++t) {
      const uint64_t nodeID = terminal_nodeIDs[t];
      sums[t] = sumResponses(random_start_pos[nodeID], random_end_pos[nodeID]);
    }
  }

  double sum_of_squares = 0;
  uint64_t total = 0;
  for (uint64_t t = 0; t < num_terminal; ++t) {
    const uint64_t nodeID = terminal_nodeIDs[t];
    const uint64_t size = random_end_pos[nodeID] - random_start_pos[nodeID];
    // An empty node has sum 0 and size 0, and its 0 / 0 would turn the whole score into NaN.
    if (size == 0) {
      continue;
    }
    sum_of_squares += sums[t] * sums[t] / static_cast<double>(size);
    total += size;
  }
  return total == 0 ? 0 : sum_of_squares / static_cast<double>(total);
}

double TreeRegression::evaluateRandomTreeOutOfBag(const std::vector<uint64_t>& terminal_nodeIDs,
    const std::vector<uint64_t>& oob_slots) {
  // Minus the mean squared error of the in-bag node means on the out-of-bag
  // samples (those with a response).
  const uint64_t num_terminal = terminal_nodeIDs.size();
  // Here the scratch holds node means, not sums as in evaluateRandomTree. An empty node gets 0 in
  // place of a mean.
  terminal_sums_scratch.assign(num_terminal, 0.0);
  for (uint64_t t = 0; t < num_terminal; ++t) {
    const uint64_t nodeID = terminal_nodeIDs[t];
    const uint64_t size = random_end_pos[nodeID] - random_start_pos[nodeID];
    terminal_sums_scratch[t] =
        size == 0 ? 0 : sumResponses(random_start_pos[nodeID], random_end_pos[nodeID]) / static_cast<double>(size);
  }
  double sum_of_squares = 0;
  uint64_t count = 0;
  for (uint64_t i = 0; i < oob_slots.size(); ++i) {
    // oob_slots runs parallel to oob_sampleIDs and holds positions in terminal_nodeIDs, not node
    // IDs, so it indexes the means directly.
    const double residual = responseOf(oob_sampleIDs[i]) - terminal_sums_scratch[oob_slots[i]];
    // A missing response is NaN and makes the residual NaN; such a sample counts neither in the
    // sum nor in the divisor. Residuals 1, NaN and 3 score -(1 + 9) / 2 = -5.
    if (!std::isnan(residual)) {
      sum_of_squares += residual * residual;
      ++count;
    }
  }
  // The sign is turned so that a larger score is better, as in evaluateRandomTree.
  return count == 0 ? 0 : -sum_of_squares / static_cast<double>(count);
}

// True means that the exact score is certain to lie below the given one. False only leaves the
// question open, so the caller still needs evaluateRandomTree to decide.
bool TreeRegression::randomTreeScoresBelow(const std::vector<uint64_t>& terminal_nodeIDs, double score) {
  // Terminal sums added in another order than the nodes' give a bound of
  // the exact score, which decides most random trees (they score clearly
  // below the best). In the fixed order (large samples) everything is read
  // in sequence; otherwise each node's responses are read through its rows
  // as the exact sum does, but with many partial sums at once instead of
  // one chain of additions per node.
  const uint64_t num_terminal = terminal_nodeIDs.size();
  // The sums below need the response column, and the arrays on the stack hold at most
  // kMaxLeafSumNodes entries.
  if (response_column == nullptr || num_terminal > kMaxLeafSumNodes) {
    return false;
  }
  double sums[kMaxLeafSumNodes];
  uint64_t sizes[kMaxLeafSumNodes];
  const double* responses;
  double max_magnitude;
  // The order of the two calls matters: the first supplies the responses that the second adds up.
  // If either fails, the sums are built from the gathered rows instead.
  const bool in_fixed_order =
      random_root.fixedOrderResponses(response_column, responses, max_magnitude) &&
      random_root.sumTerminalsInFixedOrder(random_child_nodeIDs, terminal_nodeIDs, responses, sums);
  if (!in_fixed_order) {
    // The row check comes first, since the gathers can only address rows that fit their index
    // type. The magnitude bound is taken over all of the tree's rows, so it covers every terminal
    // node.
    if (!rowsFitGathers(data->getNumRows()) ||
        !random_root.gatheredResponseBound(response_column, sample_rows.data(), sample_rows.size(), max_magnitude)) {
      return false;
    }
    for (uint64_t t = 0; t < num_terminal; ++t) {
      const uint64_t nodeID = terminal_nodeIDs[t];
      sums[t] = sumGatheredResponses(response_column, sample_rows.data() + random_start_pos[nodeID],
          random_end_pos[nodeID] - random_start_pos[nodeID]);
    }
  }
  for (uint64_t t = 0; t < num_terminal; ++t) {
    sizes[t] = random_end_pos[terminal_nodeIDs[t]] - random_start_pos[terminal_nodeIDs[t]];
  }
  // The comparison is strict: a bound equal to the score returns false, and a possible tie goes to
  // the exact evaluation.
  return randomTreeScoreBound(sums, sizes, num_terminal, max_magnitude) < score;
}

void TreeRegression::sumTerminalResponses(const std::vector<uint64_t>& terminal_nodeIDs, double* sums) const {
  // Each node's responses are added up in sample order, but four nodes at a
  // time, so that their additions do not wait on each other: four lanes
  // walk a node each, in steps of the shortest remainder, and a lane that
  // finishes takes the next node. An idle lane walks along with lane 0 and
  // its sum is dropped.
  const double* column = response_column;
  const uint32_t* ids = sample_rows.data();
  const uint64_t num_terminal = terminal_nodeIDs.size();
  const uint32_t* at[4];
  uint64_t remaining[4];
  double lane_sums[4] = {0, 0, 0, 0};
  uint64_t slot[4];
  bool active[4];
  uint64_t next = 0;
  // Loads the next unread node into a lane, or marks the lane idle when none is left. slot
  // remembers the node's place in the list, because nodes finish in another order than they start.
  auto take_next = [&](uint64_t lane) {
    if (next < num_terminal) {
      const uint64_t nodeID = terminal_nodeIDs[next];
      at[lane] = ids + random_start_pos[nodeID];
      remaining[lane] = random_end_pos[nodeID] - random_start_pos[nodeID];
      lane_sums[lane] = 0;
      slot[lane] = next++;
      active[lane] = true;
    } else {
      active[lane] = false;
    }
  };
  for (uint64_t lane = 0; lane < 4; ++lane) {
    take_next(lane);
  }
  while (active[0] || active[1] || active[2] || active[3]) {
    // Lane 0 is kept busy while any lane is, so that idle lanes can follow it.
    if (!active[0]) {
      // Idle lanes copy the pointer and remainder of lane 0, so lane 0 must have a node of its
      // own. The first active lane swaps its whole state with it, partial sum included.
      for (uint64_t lane = 1; lane < 4; ++lane) {
        if (active[lane]) {
          std::swap(at[0], at[lane]);
          std::swap(remaining[0], remaining[lane]);
          std::swap(lane_sums[0], lane_sums[lane]);
          std::swap(slot[0], slot[lane]);
          std::swap(active[0], active[lane]);
          break;
        }
      }
    }
    // With remainders 5, 3, 8 and 2 all lanes advance 2 steps; the last one finishes and takes a
    // new node, and the others have 3, 1 and 6 left.
    uint64_t steps = remaining[0];
    for (uint64_t lane = 1; lane < 4; ++lane) {
      if (active[lane]) {
        steps = std::min(steps, remaining[lane]);
      } else {
        // Following lane 0 keeps the reads of an idle lane inside valid rows, since steps never
        // exceeds the remainder of lane 0.
        at[lane] = at[0];
        remaining[lane] = remaining[0];
      }
    }
    const uint32_t* a0 = at[0];
    const uint32_t* a1 = at[1];
    const uint32_t* a2 = at[2];
    const uint32_t* a3 = at[3];
    double s0 = lane_sums[0], s1 = lane_sums[1], s2 = lane_sums[2], s3 = lane_sums[3];
    for (uint64_t i = 0; i < steps; ++i) {
      s0 += column[a0[i]];
      s1 += column[a1[i]];
      s2 += column[a2[i]];
      s3 += column[a3[i]];
    }
    lane_sums[0] = s0;
    lane_sums[1] = s1;
    lane_sums[2] = s2;
    lane_sums[3] = s3;
    for (uint64_t lane = 0; lane < 4; ++lane) {
      if (!active[lane]) {
        continue;
      }
      at[lane] += steps;
      remaining[lane] -= steps;
      // At least one active lane reaches 0 in each round, as steps is the smallest remainder, so
      // the loop ends. An empty node gives a round of 0 steps and gets the sum 0.
      if (remaining[lane] == 0) {
        sums[slot[lane]] = lane_sums[lane];
        take_next(lane);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Split criteria

double TreeRegression::computeVariance(std::vector<uint64_t> sampleIDs) {
  // Divides by n, not n - 1, so that variances weighted by sample share can be subtracted from
  // each other. {1, 3} has mean 2 and variance (1 + 1) / 2 = 1. The list must not be empty.
  const double n = static_cast<double>(sampleIDs.size());
  double sum = 0;
  for (uint64_t sampleID : sampleIDs) {
    sum += response(sampleID);
  }
  const double mean = sum / n;
  double sum_of_squares = 0;
  for (uint64_t sampleID : sampleIDs) {
    const double deviation = response(sampleID) - mean;
    sum_of_squares += deviation * deviation;
  }
  return sum_of_squares / n;
}

double TreeRegression::computeSplitCriterion(std::vector<uint64_t> left_sampleIDs,
    std::vector<uint64_t> right_sampleIDs) {
  const uint64_t n_left = left_sampleIDs.size();
  const uint64_t n_right = right_sampleIDs.size();
  const uint64_t n = n_left + n_right;
  if (n == 0) {
    return 0;
  }
  // An empty side has to be caught before the call: its variance would be NaN, and a weight of 0
  // would not remove it from the result.
  const double variance_left = n_left == 0 ? 0 : computeVariance(left_sampleIDs);
  const double variance_right = n_right == 0 ? 0 : computeVariance(right_sampleIDs);
  // Takes over the left list's storage, so the left size and variance must already have been
  // computed.
  std::vector<uint64_t> all_sampleIDs(std::move(left_sampleIDs));
  all_sampleIDs.insert(all_sampleIDs.end(), right_sampleIDs.begin(), right_sampleIDs.end());
  const double variance = computeVariance(std::move(all_sampleIDs));
  // Left {1, 3} and right {5, 7} have variance 5 together and 1 each, which gives 5 - 0.5 - 0.5 =
  // 4.
  return variance - static_cast<double>(n_left) / n * variance_left - static_cast<double>(n_right) / n * variance_right;
}

double TreeRegression::sumResponses(uint64_t start, uint64_t end) const {
  double sum = 0;
  // sample_responses is indexed by position in the working order. Without it each response is
  // looked up through sample_rows, in the same order of positions, so the additions are the same.
  if (!sample_responses.empty()) {
    const double* responses = sample_responses.data();
    for (uint64_t pos = start; pos < end; ++pos) {
      sum += responses[pos];
    }
    return sum;
  }
  for (uint64_t pos = start; pos < end; ++pos) {
    sum += response(sample_rows[pos]);
  }
  return sum;
}

// Reads the children's sample ranges, so the node must already be split and releaseSampleRanges
// not yet called. Left {1, 3} and right {5, 7} give 16/2 + 144/2 - 256/4 = 16, which is n = 4
// times the value of computeSplitCriterion.
double TreeRegression::computeImpurityDecrease(uint64_t nodeID) {
  // Decrease of the sum of squared deviations: S_L^2/n_L + S_R^2/n_R - S^2/n.
  const uint64_t left_childID = child_nodeIDs[0][nodeID];
  const uint64_t right_childID = child_nodeIDs[1][nodeID];
  const uint64_t n_left = end_pos[left_childID] - start_pos[left_childID];
  const uint64_t n_right = end_pos[right_childID] - start_pos[right_childID];
  const double sum_left = sumResponses(start_pos[left_childID], end_pos[left_childID]);
  const double sum_right = sumResponses(start_pos[right_childID], end_pos[right_childID]);
  const double sum = sum_left + sum_right;
  const uint64_t n = n_left + n_right;
  // Must come before splitDecrease, which divides by both sizes.
  if (n_left == 0 || n_right == 0) {
    return 0;
  }
  return splitDecrease(sum_left, n_left, sum_right, n_right) - sum * sum / static_cast<double>(n);
}

double TreeRegression::computeOOBCriterion(uint64_t nodeID, const std::vector<uint64_t>& node_oob_sampleIDs,
    const std::vector<uint64_t>& routing_sampleIDs) {
  const uint64_t varID = split_varIDs[nodeID];
  const double split_value = split_values[nodeID];
  const bool ordered = data->isOrderedColumn(varID);

  std::vector<uint64_t> left_sampleIDs;
  std::vector<uint64_t> right_sampleIDs;
  for (uint64_t i = 0; i < node_oob_sampleIDs.size(); ++i) {
    // Only the side is chosen by the routing sample; the ID stored is that of the node's own
    // sample, whose response enters the variance. This separation lets the permuted criterion
    // break the link between variable and response.
    if (goesRight(data->get(routing_sampleIDs[i], varID), split_value, ordered)) {
      right_sampleIDs.push_back(node_oob_sampleIDs[i]);
    } else {
      left_sampleIDs.push_back(node_oob_sampleIDs[i]);
    }
  }

  const double n = static_cast<double>(node_oob_sampleIDs.size());
  const double variance = computeVariance(node_oob_sampleIDs);
  // As in computeSplitCriterion, an empty side counts as 0 so that no NaN reaches the result.
  const double variance_left = left_sampleIDs.empty() ? 0 : computeVariance(left_sampleIDs);
  const double variance_right = right_sampleIDs.empty() ? 0 : computeVariance(right_sampleIDs);
  return variance - static_cast<double>(left_sampleIDs.size()) / n * variance_left -
         static_cast<double>(right_sampleIDs.size()) / n * variance_right;
}

double TreeRegression::computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) {
  // Each sample is routed by its own value, which gives the reference for the permuted criterion.
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, node_oob_sampleIDs);
}

double TreeRegression::computeOOBSplitCriterionValuePermuted(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs,
    std::vector<uint64_t> shuffled_sampleIDs) {
  // Position i is routed by the value of shuffled_sampleIDs[i], so that list needs an entry for
  // each sample of the node.
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, shuffled_sampleIDs);
}

}  // namespace quillmoor
