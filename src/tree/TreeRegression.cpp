#include "TreeRegression.h"

#include <algorithm>
#include <limits>

#include "sampling.h"
#include "statistics.h"

namespace quillmoor {

namespace {

// Decrease of the sum of squares of a binary split, up to a constant.
inline double splitDecrease(double sum_left, uint64_t n_left, double sum_right, uint64_t n_right) {
  return sum_left * sum_left / static_cast<double>(n_left) + sum_right * sum_right / static_cast<double>(n_right);
}

// Positions of the set bits of a mask, ascending; returns their number.
uint64_t setBitPositions(uint64_t mask, uint64_t* positions) {
  uint64_t count = 0;
  for (uint64_t bit = 0; bit < 64; ++bit) {
    if ((mask >> bit) & 1) {
      positions[count++] = bit;
    }
  }
  return count;
}

// Level mask of a random subset of the listed bits: bit b of `draw` takes
// the b-th listed bit.
uint64_t subsetMask(uint64_t draw, const uint64_t* bits, uint64_t num_bits) {
  uint64_t mask = 0;
  for (uint64_t b = 0; b < num_bits && b < 64; ++b) {
    if ((draw >> b) & 1) {
      mask |= uint64_t(1) << bits[b];
    }
  }
  return mask;
}

// 2^n - 1 without overflow for n up to 64.
uint64_t allOnes(uint64_t n) {
  return n >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << n) - 1;
}

}  // namespace

TreeRegression::TreeRegression() = default;

TreeRegression::TreeRegression(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values)
    : Tree(child_nodeIDs, split_varIDs, split_values) {}

TreeRegression::TreeRegression(const std::vector<std::vector<uint64_t>>& child_nodeIDs,
    const std::vector<uint64_t>& split_varIDs, const std::vector<double>& split_values,
    const std::vector<uint64_t>& nodeID_in_root, const std::vector<uint64_t>& inbag_counts,
    const std::vector<uint64_t>& repr_varIDs, const Data* data)
    : Tree(child_nodeIDs, split_varIDs, split_values, data) {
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
  if (split_rule == SPLITRULE_EXTRATREES) {
    collectAllLevelMasks();
  }
  if (low_memory_splitting) {
    return;
  }
  uint64_t size = data->getMaxUniqueCount();
  if (data->hasSnpData()) {
    size = std::max<uint64_t>(size, 3);
  }
  if (split_rule == SPLITRULE_EXTRATREES) {
    size = std::max<uint64_t>(size, extratrees_num_splits);
  }
  split_counts.assign(size, 0);
  split_sums.assign(size, 0);
}

void TreeRegression::cleanUpInternal() {
  split_counts.clear();
  split_counts.shrink_to_fit();
  split_sums.clear();
  split_sums.shrink_to_fit();
  candidate_values_scratch.clear();
  candidate_values_scratch.shrink_to_fit();
  all_level_masks.clear();
  all_level_masks.shrink_to_fit();
}

void TreeRegression::collectAllLevelMasks() {
  const uint64_t num_cols = data->getNumCols();
  all_level_masks.assign(num_cols, 0);
  for (uint64_t col = 0; col < num_cols; ++col) {
    if (data->isOrderedColumn(col)) {
      continue;
    }
    uint64_t mask = 0;
    if (data->isSorted() && col < data->getNumPlainCols()) {
      for (uint64_t i = 0; i < data->getNumUniqueValues(col); ++i) {
        mask |= levelMaskBit(data->getUniqueValue(col, i));
      }
    } else {
      for (uint64_t row = 0; row < data->getNumRows(); ++row) {
        mask |= levelMaskBit(data->get(row, col));
      }
    }
    all_level_masks[col] = mask;
  }
}

uint64_t TreeRegression::allLevelsMask(uint64_t varID) const {
  const uint64_t col = data->mapColumnIndex(varID);
  return col < all_level_masks.size() ? all_level_masks[col] : 0;
}

// ---------------------------------------------------------------------------
// Node estimates and stopping

double TreeRegression::estimate(uint64_t nodeID) {
  double sum = 0;
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    sum += response(sampleIDs[pos]);
  }
  return sum / static_cast<double>(end_pos[nodeID] - start_pos[nodeID]);
}

bool TreeRegression::hasDifferentResponses(uint64_t start, uint64_t end) const {
  if (start >= end) {
    return false;
  }
  double previous = response(sampleIDs[start]);
  for (uint64_t pos = start + 1; pos < end; ++pos) {
    double value = response(sampleIDs[pos]);
    if (!(value == previous)) {
      return true;
    }
    previous = value;
  }
  return false;
}

bool TreeRegression::checkWhetherFinalRandom(uint64_t nodeID) {
  const uint64_t start = random_start_pos[nodeID];
  const uint64_t end = random_end_pos[nodeID];
  if (min_node_size_root >= end - start) {
    return true;
  }
  if (nodeID >= random_depth_boundary_nodeID && max_depth_root != 0 && depth >= max_depth_root) {
    return true;
  }
  const double first = response(sampleIDs[start]);
  for (uint64_t pos = start; pos < end; ++pos) {
    if (!(response(sampleIDs[pos]) == first)) {
      return false;
    }
  }
  return true;
}

bool TreeRegression::splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  const uint64_t node_size = end - start;

  if (min_node_size >= node_size) {
    split_values[nodeID] = estimate(nodeID);
    return true;
  }
  if (nodeID >= depth_boundary_nodeID && max_depth != 0 && depth >= max_depth) {
    split_values[nodeID] = estimate(nodeID);
    return true;
  }
  if (!hasDifferentResponses(start, end)) {
    split_values[nodeID] = response(sampleIDs[start]);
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
  if (!no_split) {
    return false;
  }
  split_values[nodeID] = estimate(nodeID);
  return true;
}

double TreeRegression::evaluateRandomTree(const std::vector<uint64_t>& terminal_nodeIDs) {
  double sum_of_squares = 0;
  uint64_t total = 0;
  for (uint64_t nodeID : terminal_nodeIDs) {
    const uint64_t start = random_start_pos[nodeID];
    const uint64_t end = random_end_pos[nodeID];
    if (end == start) {
      continue;
    }
    double sum = 0;
    for (uint64_t pos = start; pos < end; ++pos) {
      sum += response(sampleIDs[pos]);
    }
    sum_of_squares += sum * sum / static_cast<double>(end - start);
    total += end - start;
  }
  return total == 0 ? 0 : sum_of_squares / static_cast<double>(total);
}

// ---------------------------------------------------------------------------
// Best-split searches

bool TreeRegression::findBestSplit(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  const uint64_t node_size = end - start;
  double node_sum = 0;
  for (uint64_t pos = start; pos < end; ++pos) {
    node_sum += response(sampleIDs[pos]);
  }
  double best_decrease = -1;
  uint64_t best_split_varID = 0;
  double best_split_value = 0;

  if (candidate_varIDs.empty()) {
    return true;
  }
  for (uint64_t varID : candidate_varIDs) {
    if (!data->isOrderedColumn(varID)) {
      findBestSplitValueUnordered(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID,
          best_decrease);
      continue;
    }
    // The large-q search needs the value index and buffers for every
    // distinct value of the variable.
    bool small_q = low_memory_splitting || !data->isSorted();
    if (!small_q) {
      const uint64_t num_unique = data->getNumUniqueValues(varID);
      small_q = split_counts.size() < num_unique
          || static_cast<double>(node_size) / static_cast<double>(num_unique) < 0.02;
    }
    if (small_q) {
      findBestSplitValueSmallQ(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID,
          best_decrease);
    } else {
      findBestSplitValueLargeQ(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID,
          best_decrease);
    }
  }

  if (best_decrease < 0) {
    return true;
  }
  split_varIDs[nodeID] = best_split_varID;
  split_values[nodeID] = best_split_value;
  return false;
}

void TreeRegression::findBestSplitValueSmallQ(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size,
    double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  candidate_values_scratch.clear();
  data->getAllValues(candidate_values_scratch, sampleIDs, varID, start_pos[nodeID], end_pos[nodeID]);
  if (candidate_values_scratch.size() < 2) {
    return;
  }
  const uint64_t num_splits = candidate_values_scratch.size() - 1;
  if (low_memory_splitting || split_counts.size() < num_splits) {
    std::vector<double> sums(num_splits, 0);
    std::vector<uint64_t> counts(num_splits, 0);
    findBestSplitValueSmallQ(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID, best_decrease,
        candidate_values_scratch, sums, counts);
  } else {
    std::fill_n(split_counts.begin(), num_splits, 0);
    std::fill_n(split_sums.begin(), num_splits, 0.0);
    findBestSplitValueSmallQ(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID, best_decrease,
        candidate_values_scratch, split_sums, split_counts);
  }
}

void TreeRegression::findBestSplitValueSmallQ(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size,
    double& best_split_value, uint64_t& best_split_varID, double& best_decrease,
    const std::vector<double>& candidate_values, std::vector<double>& split_sums,
    std::vector<uint64_t>& split_counts) {
  const uint64_t num_splits = candidate_values.size() - 1;
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    const uint64_t sampleID = sampleIDs[pos];
    const double value = data->get(sampleID, varID);
    const double y = response(sampleID);
    for (uint64_t j = 0; j < num_splits && value > candidate_values[j]; ++j) {
      ++split_counts[j];
      split_sums[j] += y;
    }
  }

  for (uint64_t j = 0; j < num_splits; ++j) {
    const uint64_t n_right = split_counts[j];
    if (n_right == 0 || n_right == node_size) {
      continue;
    }
    const double sum_right = split_sums[j];
    const double decrease = splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
    if (decrease > best_decrease) {
      best_split_value = midpointSplitValue(candidate_values[j], candidate_values[j + 1]);
      best_split_varID = varID;
      best_decrease = decrease;
    }
  }
}

void TreeRegression::findBestSplitValueLargeQ(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size,
    double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  const uint64_t num_unique = data->getNumUniqueValues(varID);
  std::fill_n(split_counts.begin(), num_unique, 0);
  std::fill_n(split_sums.begin(), num_unique, 0.0);

  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    const uint64_t sampleID = sampleIDs[pos];
    const uint64_t index = data->getValueIndex(sampleID, varID);
    ++split_counts[index];
    split_sums[index] += response(sampleID);
  }
  if (num_unique == 1) {
    return;
  }

  uint64_t n_left = 0;
  double sum_left = 0;
  for (uint64_t i = 0; i < num_unique - 1; ++i) {
    if (split_counts[i] == 0) {
      continue;
    }
    n_left += split_counts[i];
    sum_left += split_sums[i];
    const uint64_t n_right = node_size - n_left;
    if (n_right == 0) {
      break;
    }
    const double decrease = splitDecrease(sum_left, n_left, node_sum - sum_left, n_right);
    if (decrease > best_decrease) {
      uint64_t next = i + 1;
      while (split_counts[next] == 0) {
        ++next;
      }
      best_split_value = midpointSplitValue(data->getUniqueValue(varID, i), data->getUniqueValue(varID, next));
      best_split_varID = varID;
      best_decrease = decrease;
    }
  }
}

void TreeRegression::sumRightOfLevelMask(uint64_t nodeID, uint64_t varID, uint64_t level_mask, uint64_t& n_right,
    double& sum_right) const {
  const double mask_value = static_cast<double>(level_mask);
  n_right = 0;
  sum_right = 0;
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    const uint64_t sampleID = sampleIDs[pos];
    if (goesRight(data->get(sampleID, varID), mask_value, false)) {
      ++n_right;
      sum_right += response(sampleID);
    }
  }
}

void TreeRegression::findBestSplitValueUnordered(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  candidate_values_scratch.clear();
  data->getAllValues(candidate_values_scratch, sampleIDs, varID, start_pos[nodeID], end_pos[nodeID]);
  const uint64_t num_levels = candidate_values_scratch.size();
  if (num_levels < 2) {
    return;
  }

  // Every partition once: the largest level stays left.
  const uint64_t last_partition = allOnes(num_levels - 1);
  for (uint64_t m = 1; m <= last_partition && m != 0; ++m) {
    uint64_t level_mask = 0;
    for (uint64_t j = 0; j < num_levels && j < 64; ++j) {
      if ((m >> j) & 1) {
        level_mask |= levelMaskBit(candidate_values_scratch[j]);
      }
    }
    // A mask that a double cannot hold exactly would route differently once
    // stored; such partitions are not candidates.
    if (!isExactLevelMask(level_mask)) {
      continue;
    }
    uint64_t n_right;
    double sum_right;
    sumRightOfLevelMask(nodeID, varID, level_mask, n_right, sum_right);
    if (n_right == 0 || n_right == node_size) {
      continue;
    }
    const double decrease = splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
    if (decrease > best_decrease) {
      best_split_value = static_cast<double>(level_mask);
      best_split_varID = varID;
      best_decrease = decrease;
    }
  }
}

bool TreeRegression::findBestSplitExtraTrees(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  const uint64_t node_size = end - start;
  double node_sum = 0;
  for (uint64_t pos = start; pos < end; ++pos) {
    node_sum += response(sampleIDs[pos]);
  }
  double best_decrease = -1;
  uint64_t best_split_varID = 0;
  double best_split_value = 0;

  if (candidate_varIDs.empty()) {
    return true;
  }
  for (uint64_t varID : candidate_varIDs) {
    if (data->isOrderedColumn(varID)) {
      findBestSplitValueExtraTrees(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID,
          best_decrease);
    } else {
      findBestSplitValueExtraTreesUnordered(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID,
          best_decrease);
    }
  }

  if (best_decrease < 0) {
    return true;
  }
  split_varIDs[nodeID] = best_split_varID;
  split_values[nodeID] = best_split_value;
  return false;
}

void TreeRegression::findBestSplitValueExtraTrees(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  double min = 0;
  double max = 0;
  data->getMinMaxValues(min, max, sampleIDs, varID, start_pos[nodeID], end_pos[nodeID]);
  if (min == max) {
    return;
  }

  candidate_values_scratch.clear();
  for (uint32_t i = 0; i < extratrees_num_splits; ++i) {
    candidate_values_scratch.push_back(drawUniformUnit(rng) * (max - min) + min);
  }
  std::sort(candidate_values_scratch.begin(), candidate_values_scratch.end());

  const uint64_t num_splits = extratrees_num_splits;
  if (low_memory_splitting || split_counts.size() < num_splits) {
    std::vector<double> sums(num_splits, 0);
    std::vector<uint64_t> counts(num_splits, 0);
    findBestSplitValueExtraTrees(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID,
        best_decrease, candidate_values_scratch, sums, counts);
  } else {
    std::fill_n(split_counts.begin(), num_splits, 0);
    std::fill_n(split_sums.begin(), num_splits, 0.0);
    findBestSplitValueExtraTrees(nodeID, varID, node_sum, node_size, best_split_value, best_split_varID,
        best_decrease, candidate_values_scratch, split_sums, split_counts);
  }
}

void TreeRegression::findBestSplitValueExtraTrees(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease,
    const std::vector<double>& candidate_values, std::vector<double>& split_sums,
    std::vector<uint64_t>& split_counts) {
  const uint64_t num_splits = candidate_values.size();
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    const uint64_t sampleID = sampleIDs[pos];
    const double value = data->get(sampleID, varID);
    const double y = response(sampleID);
    for (uint64_t j = 0; j < num_splits && value > candidate_values[j]; ++j) {
      ++split_counts[j];
      split_sums[j] += y;
    }
  }

  for (uint64_t j = 0; j < num_splits; ++j) {
    const uint64_t n_right = split_counts[j];
    if (n_right == 0 || n_right == node_size) {
      continue;
    }
    const double sum_right = split_sums[j];
    const double decrease = splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
    if (decrease > best_decrease) {
      best_split_value = candidate_values[j];
      best_split_varID = varID;
      best_decrease = decrease;
    }
  }
}

void TreeRegression::findBestSplitValueExtraTreesUnordered(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  // Levels are handled as their mask bits, so that a drawn subset routes
  // exactly like a stored mask even when some codes never occur.
  uint64_t present_mask = 0;
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    present_mask |= levelMaskBit(data->get(sampleIDs[pos], varID));
  }
  const uint64_t absent_mask = allLevelsMask(varID) & ~present_mask;

  uint64_t present_bits[64];
  uint64_t absent_bits[64];
  const uint64_t num_present = setBitPositions(present_mask, present_bits);
  const uint64_t num_absent = setBitPositions(absent_mask, absent_bits);

  for (uint32_t i = 0; i < extratrees_num_splits; ++i) {
    uint64_t level_mask = 0;
    if (num_present > 1) {
      uint64_t draw = drawUniformInteger(rng, 1, allOnes(num_present) - 1);
      level_mask |= subsetMask(draw, present_bits, num_present);
    }
    if (num_absent > 1) {
      uint64_t draw = drawUniformInteger(rng, 0, allOnes(num_absent));
      level_mask |= subsetMask(draw, absent_bits, num_absent);
    }
    if (!isExactLevelMask(level_mask)) {
      continue;
    }
    uint64_t n_right;
    double sum_right;
    sumRightOfLevelMask(nodeID, varID, level_mask, n_right, sum_right);
    if (n_right == 0 || n_right == node_size) {
      continue;
    }
    const double decrease = splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
    if (decrease > best_decrease) {
      best_split_value = static_cast<double>(level_mask);
      best_split_varID = varID;
      best_decrease = decrease;
    }
  }
}

bool TreeRegression::findBestSplitMaxstat(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  const uint64_t node_size = end - start;

  std::vector<double> responses;
  responses.reserve(node_size);
  for (uint64_t pos = start; pos < end; ++pos) {
    responses.push_back(response(sampleIDs[pos]));
  }
  const std::vector<double> ranks = rank(responses);

  std::vector<double> p_values;
  std::vector<double> candidate_split_values;
  std::vector<uint64_t> candidate_split_varIDs;
  std::vector<double> values;
  values.reserve(node_size);
  for (uint64_t varID : candidate_varIDs) {
    values.clear();
    for (uint64_t pos = start; pos < end; ++pos) {
      values.push_back(data->get(sampleIDs[pos], varID));
    }
    const std::vector<uint64_t> indices = order(values, false);

    double best_maxstat = -1;
    double split_value = -1;
    maxstat(ranks, values, indices, best_maxstat, split_value, maxstat_min_prop, 1 - maxstat_min_prop);
    if (!(best_maxstat > -1)) {
      continue;
    }
    const std::vector<uint64_t> num_left = numSamplesLeftOfCutpoint(values, indices);
    const double p_lau92 = maxstatPValueLau92(best_maxstat, maxstat_min_prop, 1 - maxstat_min_prop);
    const double p_lau94 = maxstatPValueLau94(best_maxstat, maxstat_min_prop, 1 - maxstat_min_prop, node_size,
        num_left);
    // The statistic ranks an unordered variable's levels by their codes; the
    // split it finds is stored as the level mask of the same partition.
    if (!data->isOrderedColumn(varID)) {
      uint64_t right_mask = 0;
      uint64_t left_mask = 0;
      for (double value : values) {
        (value > split_value ? right_mask : left_mask) |= levelMaskBit(value);
      }
      const uint64_t level_mask = separatingLevelMask(right_mask, left_mask);
      if (level_mask == 0) {
        continue;
      }
      split_value = static_cast<double>(level_mask);
    }
    p_values.push_back(std::min(p_lau92, p_lau94));
    candidate_split_values.push_back(split_value);
    candidate_split_varIDs.push_back(varID);
  }

  if (p_values.empty()) {
    return true;
  }
  const std::vector<double> adjusted_p_values = adjustPvalues(p_values);
  double min_p_value = std::numeric_limits<double>::max();
  uint64_t best = p_values.size();
  for (uint64_t i = 0; i < p_values.size(); ++i) {
    if (p_values[i] < min_p_value) {
      min_p_value = p_values[i];
      best = i;
    }
  }
  if (best == p_values.size() || adjusted_p_values[best] > maxstat_alpha) {
    return true;
  }
  split_varIDs[nodeID] = candidate_split_varIDs[best];
  split_values[nodeID] = candidate_split_values[best];
  return false;
}

// ---------------------------------------------------------------------------
// Split criteria

double TreeRegression::computeVariance(std::vector<uint64_t> sampleIDs) {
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
  const double variance_left = n_left == 0 ? 0 : computeVariance(left_sampleIDs);
  const double variance_right = n_right == 0 ? 0 : computeVariance(right_sampleIDs);
  std::vector<uint64_t> all_sampleIDs(std::move(left_sampleIDs));
  all_sampleIDs.insert(all_sampleIDs.end(), right_sampleIDs.begin(), right_sampleIDs.end());
  const double variance = computeVariance(std::move(all_sampleIDs));
  return variance - static_cast<double>(n_left) / n * variance_left
      - static_cast<double>(n_right) / n * variance_right;
}

double TreeRegression::sumResponses(uint64_t start, uint64_t end) const {
  double sum = 0;
  for (uint64_t pos = start; pos < end; ++pos) {
    sum += response(sampleIDs[pos]);
  }
  return sum;
}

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
    if (goesRight(data->get(routing_sampleIDs[i], varID), split_value, ordered)) {
      right_sampleIDs.push_back(node_oob_sampleIDs[i]);
    } else {
      left_sampleIDs.push_back(node_oob_sampleIDs[i]);
    }
  }

  const double n = static_cast<double>(node_oob_sampleIDs.size());
  const double variance = computeVariance(node_oob_sampleIDs);
  const double variance_left = left_sampleIDs.empty() ? 0 : computeVariance(left_sampleIDs);
  const double variance_right = right_sampleIDs.empty() ? 0 : computeVariance(right_sampleIDs);
  return variance - static_cast<double>(left_sampleIDs.size()) / n * variance_left
      - static_cast<double>(right_sampleIDs.size()) / n * variance_right;
}

double TreeRegression::computeOOBSplitCriterionValue(uint64_t nodeID, std::vector<uint64_t> node_oob_sampleIDs) {
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, node_oob_sampleIDs);
}

double TreeRegression::computeOOBSplitCriterionValuePermuted(uint64_t nodeID,
    std::vector<uint64_t> node_oob_sampleIDs, std::vector<uint64_t> shuffled_sampleIDs) {
  return computeOOBCriterion(nodeID, node_oob_sampleIDs, shuffled_sampleIDs);
}

}  // namespace quillmoor
