// The regression kind's part of the split search (TreeSplitSearch.h): its
// statistics (per split point the samples counted and the sum of their
// responses, each sum added up in sample order), the filtered small-q
// search that bounds the decreases first, the entry points of the value
// searches, and the search by maximally selected rank statistics.

#include "tree/kinds/TreeRegression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tree/kernels/kernelTable.h"
#include "tree/kernels/regressionKernels.h"
#include "tree/search/TreeSplitSearch.h"
#include "utility/statistics.h"

namespace quillmoor {

// ---------------------------------------------------------------------------
// Statistics of the split search: per split point the samples counted and
// the sum of their responses, each sum added up in sample order.

TreeRegression::SplitStatistics::SplitStatistics(TreeRegression& tree, uint64_t nodeID)
    : tree(tree),
      node_sum(tree.sumResponses(tree.start_pos[nodeID], tree.end_pos[nodeID])),
      node_size(tree.end_pos[nodeID] - tree.start_pos[nodeID]) {}

TreeRegression::SplitStatistics::SplitStatistics(TreeRegression& tree, double node_sum, uint64_t node_size)
    : tree(tree), node_sum(node_sum), node_size(node_size) {}

TreeRegression::SplitStatistics::Points TreeRegression::SplitStatistics::points(uint64_t num_points, bool members) {
  if (members) {
    std::fill_n(tree.split_counts.begin(), num_points, 0);
    std::fill_n(tree.split_sums.begin(), num_points, 0.0);
    return memberPoints();
  }
  local_counts.assign(num_points, 0);
  local_sums.assign(num_points, 0.0);
  return {local_counts.data(), local_sums.data()};
}

void TreeRegression::SplitStatistics::countRanks(const Points& points, uint64_t start, const uint32_t* ranks,
    uint64_t size, uint64_t num_values) {
  // The right sum of split j adds the responses of rank above j in sample
  // order: each response goes to the sums of every split point below its
  // rank.
  for (uint64_t i = 0; i < size; ++i) {
    ++points.counts[ranks[i]];
  }
  countsAbove(points.counts, num_values);
  sumAboveRanks(ranks, tree.sample_responses.data() + start, size, num_values - 1, points.sums);
}

bool TreeRegression::SplitStatistics::trySmallNodeSearch(uint64_t nodeID, uint64_t varID, BestSplit& best) {
  const Data& data = *tree.data;
  const uint32_t* column = data.getValueIndexColumn(varID);
  if (!smallNodeSearchApplies(node_size) || column == nullptr || tree.low_memory_splitting ||
      !rowsFitGathers(data.getNumRows())) {
    return false;
  }
  const uint64_t num_unique = data.getNumUniqueValues(varID);
  const uint32_t nan_entry = std::isnan(data.getUniqueValue(varID, num_unique - 1))
                                 ? static_cast<uint32_t>(num_unique - 1)
                                 : std::numeric_limits<uint32_t>::max();
  const uint64_t start = tree.start_pos[nodeID];
  double decrease = 0;
  uint32_t lower = 0;
  uint32_t upper = 0;
  if (searchSmallNode(column, tree.sample_rows.data() + start, tree.sample_responses.data() + start, node_size,
          nan_entry, node_sum, best.decrease, decrease, lower, upper)) {
    best.takeEntries(decrease, varID, lower, upper, lower);
  }
  return true;
}

const double* TreeRegression::SplitStatistics::rightDecreases(const Points& points, uint64_t num_splits) {
  std::vector<double>& decreases = tree.decrease_scratch;
  if (decreases.size() < num_splits) {
    decreases.resize(num_splits);
  }
  quillmoor::rightDecreases(points.sums, points.counts, num_splits, node_sum, node_size, decreases.data());
  return decreases.data();
}

const double* TreeRegression::SplitStatistics::leftDecreases(const Points& points, uint64_t num_splits) {
  // The left sums add the ranks' sums in rank order, as the walk one point
  // at a time does. Computed as right decreases of the left side: the two
  // sides' terms swap places in one addition, which gives the same result.
  double left = 0;
  for (uint64_t j = 0; j < num_splits; ++j) {
    left += points.sums[j];
    points.sums[j] = left;
  }
  return rightDecreases(points, num_splits);
}

double TreeRegression::SplitStatistics::rightDecrease(const Points& points, uint64_t j, uint64_t n_right) const {
  const double sum_right = points.sums[j];
  return splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
}

double TreeRegression::SplitStatistics::leftDecrease(uint64_t n_left, uint64_t n_right) const {
  return splitDecrease(left_sum, n_left, node_sum - left_sum, n_right);
}

double TreeRegression::SplitStatistics::sideDecrease(uint64_t n_right) const {
  return splitDecrease(node_sum - side_sum, node_size - n_right, side_sum, n_right);
}

// ---------------------------------------------------------------------------
// Best-split searches: the regression statistics over the one search of
// TreeSplitSearch.h.

bool TreeRegression::findBestSplit(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, false, stats);
}

bool TreeRegression::findBestSplitExtraTrees(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, true, stats);
}

bool TreeRegression::findBestSplitValueFiltered(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size,
    BestSplit& best, uint64_t num_values, uint64_t* counts, double* rank_sums) {
  // The right sum of split j is a sum of responses in sample order, and
  // its rounding decides between nearly equal splits. Summed per rank
  // instead, it comes within a proven bound of that sum; from it each
  // decrease is known within a bound, and only the splits whose bound
  // reaches the best lower bound are summed in sample order and compared as
  // the plain search compares them. A split left out is below another (or
  // below the best so far) for certain, so the outcome is the same.
  const uint64_t num_splits = num_values - 1;
  const uint32_t* ranks = value_ranking.ranks();
  filter_abs_sums.assign(num_values, 0.0);
  double* rank_abs_sums = filter_abs_sums.data();
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  for (uint64_t pos = start; pos < end; ++pos) {
    const uint64_t rank = ranks[pos - start];
    const double y = sample_responses[pos];
    ++counts[rank];
    rank_sums[rank] += y;
    rank_abs_sums[rank] += std::fabs(y);
  }

  // From the top rank down: counts, approximate sums and sums of
  // magnitudes of the samples above rank j, in place of the per-rank ones.
  uint64_t above = 0;
  double sum_above = 0;
  double abs_above = 0;
  for (uint64_t j = num_values; j-- > 0;) {
    const uint64_t at_count = counts[j];
    const double at_sum = rank_sums[j];
    const double at_abs = rank_abs_sums[j];
    counts[j] = above;
    rank_sums[j] = sum_above;
    rank_abs_sums[j] = abs_above;
    above += at_count;
    sum_above += at_sum;
    abs_above += at_abs;
  }
  if (!std::isfinite(abs_above) || !std::isfinite(node_sum)) {
    // Bounds need finite sums; the plain search handles the rest.
    std::fill_n(counts, num_values, 0);
    std::fill_n(rank_sums, num_values, 0.0);
    return false;
  }

  // Any order of summing m terms lands within (m u / (1 - m u)) times the
  // sum of their magnitudes of the exact sum (u = 2^-53); the two orders
  // differ by at most twice that. The margin below is twice that again,
  // plus the smallest subnormals the additions may lose.
  const double m = static_cast<double>(node_size);
  const double sum_tolerance = 4 * m * std::ldexp(1.0, -53) * (1 + 1e-6);
  const double subnormal_slack = 4 * m * std::numeric_limits<double>::denorm_min();

  // Bounds of every decrease: the decrease is convex in the right sum with
  // a slope of at most 4 (|N| + |S|) there (both sides hold a sample), and
  // each evaluation rounds within a few units of the last place.
  filter_lower.resize(num_splits);
  filter_upper.resize(num_splits);
  quillmoor::rightDecreases(rank_sums, counts, num_splits, node_sum, node_size, filter_upper.data());
  double lower_best = best.decrease;
  for (uint64_t j = 0; j < num_splits; ++j) {
    const uint64_t n_right = counts[j];
    if (n_right == 0 || n_right == node_size) {
      filter_lower[j] = -std::numeric_limits<double>::infinity();
      filter_upper[j] = -std::numeric_limits<double>::infinity();
      continue;
    }
    const double sum_right = rank_sums[j];
    const double sum_error = sum_tolerance * rank_abs_sums[j] + subnormal_slack;
    const double decrease = filter_upper[j];
    const double error =
        4 * (std::fabs(node_sum) + std::fabs(sum_right) + sum_error) * sum_error + 1e-12 * std::fabs(decrease) + 1e-300;
    filter_lower[j] = decrease - error;
    filter_upper[j] = decrease + error;
    lower_best = std::max(lower_best, filter_lower[j]);
  }

  // The splits left in, summed in sample order together.
  filter_points.clear();
  for (uint64_t j = 0; j < num_splits; ++j) {
    if (filter_upper[j] >= lower_best) {
      filter_points.push_back(static_cast<uint32_t>(j));
    }
  }
  double* right_sums = rank_abs_sums;
  sumAbovePoints(ranks, sample_responses.data() + start, node_size, filter_points.data(), filter_points.size(),
      right_sums);
  for (uint64_t k = 0; k < filter_points.size(); ++k) {
    const uint64_t j = filter_points[k];
    const uint64_t n_right = counts[j];
    const double sum_right = right_sums[k];
    const double decrease = splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
    if (best.improves(decrease)) {
      takeRankedSplit(j, decrease, varID, best);
    }
  }
  return true;
}

bool TreeRegression::findBestSplitMaxstat(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  const uint64_t node_size = end - start;

  std::vector<double> responses;
  responses.reserve(node_size);
  for (uint64_t pos = start; pos < end; ++pos) {
    responses.push_back(sample_responses[pos]);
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
      values.push_back(data->get(sample_rows[pos], varID));
    }
    const std::vector<uint64_t> indices = order(values, false);

    double best_maxstat = kNoMaxstat;
    double split_value = kNoMaxstat;
    maxstat(ranks, values, indices, best_maxstat, split_value, maxstat_min_prop, 1 - maxstat_min_prop);
    if (!(best_maxstat > kNoMaxstat)) {
      continue;
    }
    const std::vector<uint64_t> num_left = numSamplesLeftOfCutpoint(values, indices);
    const double p_lau92 = maxstatPValueLau92(best_maxstat, maxstat_min_prop, 1 - maxstat_min_prop);
    const double p_lau94 =
        maxstatPValueLau94(best_maxstat, maxstat_min_prop, 1 - maxstat_min_prop, node_size, num_left);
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

}  // namespace quillmoor
