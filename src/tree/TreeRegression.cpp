#include "TreeRegression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "SplitSearch.h"
#include "sampling.h"
#include "statistics.h"

namespace quillmoor {

namespace {

// Decrease of the sum of squares of a binary split, up to a constant.
inline double splitDecrease(double sum_left, uint64_t n_left, double sum_right, uint64_t n_right) {
  return sum_left * sum_left / static_cast<double>(n_left) + sum_right * sum_right / static_cast<double>(n_right);
}



// sums[0 .. count-1] += y. Where the compiler offers two-double vectors on
// a target whose scalar doubles use the same arithmetic, two entries are
// added at a time; every entry receives exactly the one addition it would
// receive alone.
inline void addToEach(double* sums, uint64_t count, double y) {
  uint64_t j = 0;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
  typedef double Pair __attribute__((vector_size(16)));
  const Pair both = {y, y};
  for (; j + 4 <= count; j += 4) {
    Pair low;
    Pair high;
    std::memcpy(&low, sums + j, sizeof(Pair));
    std::memcpy(&high, sums + j + 2, sizeof(Pair));
    low += both;
    high += both;
    std::memcpy(sums + j, &low, sizeof(Pair));
    std::memcpy(sums + j + 2, &high, sizeof(Pair));
  }
#endif
  for (; j < count; ++j) {
    sums[j] += y;
  }
}

// Searches over at least this many split points bound their decreases
// before summing in sample order.
constexpr uint64_t kFilteredSearchSplits = 24;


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
  const uint64_t size = prepareSplitSearches();
  if (low_memory_splitting) {
    return;
  }
  split_counts.assign(size, 0);
  split_sums.assign(size, 0);
}

void TreeRegression::cleanUpInternal() {
  terminal_sums_scratch = std::vector<double>();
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
  return sumResponses(start_pos[nodeID], end_pos[nodeID]) / static_cast<double>(end_pos[nodeID] - start_pos[nodeID]);
}

bool TreeRegression::splitNodeInternal(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  bool pure;
  if (stopsBeforeSearch(nodeID, pure)) {
    split_values[nodeID] = pure ? response(sampleIDs[start_pos[nodeID]]) : estimate(nodeID);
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
  const uint64_t num_terminal = terminal_nodeIDs.size();
  terminal_sums_scratch.assign(num_terminal, 0.0);
  double* sums = terminal_sums_scratch.data();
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
    if (size == 0) {
      continue;
    }
    sum_of_squares += sums[t] * sums[t] / static_cast<double>(size);
    total += size;
  }
  return total == 0 ? 0 : sum_of_squares / static_cast<double>(total);
}

void TreeRegression::sumTerminalResponses(const std::vector<uint64_t>& terminal_nodeIDs, double* sums) const {
  // Each node's responses are added up in sample order, but four nodes at a
  // time, so that their additions do not wait on each other: four lanes
  // walk a node each, in steps of the shortest remainder, and a lane that
  // finishes takes the next node. An idle lane walks along with lane 0 and
  // its sum is dropped.
  const double* column = response_column;
  const uint64_t* ids = sampleIDs.data();
  const uint64_t num_terminal = terminal_nodeIDs.size();
  const uint64_t* at[4];
  uint64_t remaining[4];
  double lane_sums[4] = {0, 0, 0, 0};
  uint64_t slot[4];
  bool active[4];
  uint64_t next = 0;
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
    uint64_t steps = remaining[0];
    for (uint64_t lane = 1; lane < 4; ++lane) {
      if (active[lane]) {
        steps = std::min(steps, remaining[lane]);
      } else {
        at[lane] = at[0];
        remaining[lane] = remaining[0];
      }
    }
    const uint64_t* a0 = at[0];
    const uint64_t* a1 = at[1];
    const uint64_t* a2 = at[2];
    const uint64_t* a3 = at[3];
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
      if (remaining[lane] == 0) {
        sums[slot[lane]] = lane_sums[lane];
        take_next(lane);
      }
    }
  }
}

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

void TreeRegression::SplitStatistics::countRanks(const Points& points, const uint64_t* ids, const uint64_t* ranks,
    uint64_t size, uint64_t num_values) {
  // The right sum of split j adds the responses of rank above j in sample
  // order: each response goes to the sums of every split point below its
  // rank.
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t rank = ranks[i];
    const double y = tree.response(ids[i]);
    ++points.counts[rank];
    addToEach(points.sums, rank, y);
  }
  countsAbove(points.counts, num_values);
}

bool TreeRegression::SplitStatistics::tryBoundedSearch(uint64_t nodeID, uint64_t varID, const Points& points,
    const std::vector<double>& candidate_values, const uint64_t* /*ranks*/, BestSplit& best) {
  return candidate_values.size() - 1 >= kFilteredSearchSplits
      && tree.findBestSplitValueFiltered(nodeID, varID, node_sum, node_size, best, candidate_values, points.counts,
          points.sums);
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
// SplitSearch.h.

bool TreeRegression::findBestSplit(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, false, stats);
}

bool TreeRegression::findBestSplitExtraTrees(uint64_t nodeID, std::vector<uint64_t>& candidate_varIDs) {
  SplitStatistics stats(*this, nodeID);
  return searchBestSplit(nodeID, candidate_varIDs, true, stats);
}

void TreeRegression::findBestSplitValueSmallQ(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size,
    double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, node_sum, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchSmallQ(nodeID, varID, stats, best);
}

void TreeRegression::findBestSplitValueSmallQ(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size,
    double& best_split_value, uint64_t& best_split_varID, double& best_decrease,
    const std::vector<double>& candidate_values, std::vector<double>& split_sums,
    std::vector<uint64_t>& split_counts) {
  SplitStatistics stats(*this, node_sum, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchRankedPoints(nodeID, varID, stats, SplitStatistics::Points{split_counts.data(), split_sums.data()},
      candidate_values, best);
}

void TreeRegression::findBestSplitValueLargeQ(uint64_t nodeID, uint64_t varID, double node_sum, uint64_t node_size,
    double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, node_sum, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchLargeQ(nodeID, varID, stats, best);
}

void TreeRegression::findBestSplitValueUnordered(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, node_sum, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchUnordered(nodeID, varID, stats, best);
}

void TreeRegression::findBestSplitValueExtraTrees(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, node_sum, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchExtraTrees(nodeID, varID, stats, best);
}

void TreeRegression::findBestSplitValueExtraTrees(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease,
    const std::vector<double>& candidate_values, std::vector<double>& split_sums,
    std::vector<uint64_t>& split_counts) {
  SplitStatistics stats(*this, node_sum, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchDrawnPoints(nodeID, varID, stats, SplitStatistics::Points{split_counts.data(), split_sums.data()},
      candidate_values, best);
}

void TreeRegression::findBestSplitValueExtraTreesUnordered(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, double& best_split_value, uint64_t& best_split_varID, double& best_decrease) {
  SplitStatistics stats(*this, node_sum, node_size);
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  searchExtraTreesUnordered(nodeID, varID, stats, best);
}

bool TreeRegression::findBestSplitValueFiltered(uint64_t nodeID, uint64_t varID, double node_sum,
    uint64_t node_size, BestSplit& best, const std::vector<double>& candidate_values, uint64_t* counts,
    double* rank_sums) {
  // The right sum of split j is a sum of responses in sample order, and
  // its rounding decides between nearly equal splits. Summed per rank
  // instead, it comes within a proven bound of that sum; from it each
  // decrease is known within a bound, and only the splits whose bound
  // reaches the best lower bound are summed in sample order and compared as
  // the plain search compares them. A split left out is below another (or
  // below the best so far) for certain, so the outcome is the same.
  const uint64_t num_values = candidate_values.size();
  const uint64_t num_splits = num_values - 1;
  const uint64_t* ranks = value_ranking.ranks();
  filter_abs_sums.assign(num_values, 0.0);
  double* rank_abs_sums = filter_abs_sums.data();
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  for (uint64_t pos = start; pos < end; ++pos) {
    const uint64_t rank = ranks[pos - start];
    const double y = response(sampleIDs[pos]);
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
    const double decrease = splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
    const double error = 4 * (std::fabs(node_sum) + std::fabs(sum_right) + sum_error) * sum_error
        + 1e-12 * std::fabs(decrease) + 1e-300;
    filter_lower[j] = decrease - error;
    filter_upper[j] = decrease + error;
    lower_best = std::max(lower_best, filter_lower[j]);
  }

  for (uint64_t j = 0; j < num_splits; ++j) {
    if (!(filter_upper[j] >= lower_best)) {
      continue;
    }
    const uint64_t n_right = counts[j];
    double sum_right = 0;
    for (uint64_t pos = start; pos < end; ++pos) {
      if (ranks[pos - start] > j) {
        sum_right += response(sampleIDs[pos]);
      }
    }
    const double decrease = splitDecrease(node_sum - sum_right, node_size - n_right, sum_right, n_right);
    if (best.improves(decrease)) {
      best.take(decrease, midpointSplitValue(candidate_values[j], candidate_values[j + 1]), varID);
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
