#ifndef QUILLMOOR_TREESPLITSEARCH_H_
#define QUILLMOOR_TREESPLITSEARCH_H_

// The best-split search of a full-tree node, written once for every kind.
//
// The skeleton (the member templates of Tree defined here) owns the loops:
// over the candidate variables, over the split points of a variable (the
// node's distinct values, the extratrees draws, the variable's value index)
// and over the level partitions of an unordered variable; it also chooses
// between the kind's own buffers and local ones. The kind contributes its
// statistics (Stats, below): what it counts per split point and how it
// scores a split from that. A template rather than virtual calls: the
// statistics are used once per sample and split point, in the innermost
// loops, where a call that cannot be inlined would cost more than the
// counting itself.
//
// What Stats provides (TreeRegression::SplitStatistics,
// TreeClassBased::SplitStatistics):
//   Points                  pointers to per-split-point buffers; `counts`
//                           holds the samples counted per point
//   nodeSize()              samples of the node
//   memberRoom()            split points the kind's own buffers hold
//   points(n, members)      buffers for n points, zeroed: the kind's own
//                           (members) or local ones of exactly n entries
//   memberPoints()          the kind's own buffers, not zeroed
//   clearPoint(p, i)        zeroes point i
//   addSample(p, i, pos)    counts the sample at position pos of the
//                           working order at point i
//   trySmallNodeSearch(nodeID, varID, best)
//                           may run a whole small-q search of a small node
//                           at once; false when it does not
//   countRanks(p, start, ranks, size, num_values)
//                           per split point j, the samples from position
//                           start on whose rank is above j (what the small-q
//                           search scores), in the kind's order of summation
//   tryBoundedSearch(nodeID, varID, p, num_values, ranks, best)
//                           may settle a small-q search before the exact
//                           count (regression: bounds of the decreases);
//                           false when it does not
//   rightDecrease(p, j, n)  decrease of split j with n samples right
//   kBatchDecreases, rightDecreases(p, num_splits)
//                           whether the kind computes the decreases of all
//                           split points at once, and that computation
//   startLeft(), moveLeft(p, i), leftDecrease(n_left, n_right)
//                           running left side of the large-q walk
//   leftDecreases(p, num_splits)
//                           with kBatchDecreases, the large-q walk's
//                           decreases at once: counts[j] holds the samples
//                           of ranks 0 .. j, sums[j] the sum of rank j (made
//                           a running sum in place, in rank order)
//   startSide(), addToSide(pos), sideDecrease(n_right)
//                           right side of a level mask
//
// Invariant between the value searches of one node: `best` holds the best
// split over the variables searched so far, and a search replaces it only
// with a strictly greater decrease, so that the first of equal candidates
// (earlier variable, lower split point) wins.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tree/kernels/kernelTable.h"
#include "tree/model/Tree.h"
#include "tree/model/levelMasks.h"
#include "tree/search/splitValues.h"

namespace quillmoor {

// The large-q search walks the variable's distinct values, the small-q
// search only the node's samples: from this many node samples per distinct
// value on, the walk costs less than ranking the node.
constexpr double kLargeQMinSamplesPerValue = 0.02;

// Whether node_size samples are too few per distinct value for the large-q
// search: the rule itself, which largeQMinSize answers in advance.
inline bool fewSamplesPerValue(uint64_t node_size, uint64_t num_unique) {
  return static_cast<double>(node_size) / static_cast<double>(num_unique) < kLargeQMinSamplesPerValue;
}

// The smallest node size for which fewSamplesPerValue is false. The rounded
// quotient never falls as node_size grows, so the rule is a threshold: the
// product is a guess at most a step or two off, corrected by the rule.
inline uint64_t largeQMinSize(uint64_t num_unique) {
  uint64_t size = static_cast<uint64_t>(std::ceil(kLargeQMinSamplesPerValue * static_cast<double>(num_unique)));
  while (size > 0 && !fewSamplesPerValue(size - 1, num_unique)) {
    --size;
  }
  while (fewSamplesPerValue(size, num_unique)) {
    ++size;
  }
  return size;
}

// Turns per-rank sample counts (entries 0 .. num_values-1) into, per split
// point j, the number of samples of rank above j.
inline void countsAbove(uint64_t* counts, uint64_t num_values) {
  uint64_t above = 0;
  for (uint64_t j = num_values; j-- > 0;) {
    const uint64_t at_rank = counts[j];
    counts[j] = above;
    above += at_rank;
  }
}

// The threshold loop: scores split points 0 .. num_splits-1 whose counts
// leave both sides non-empty; take_split(j, decrease) takes point j as the
// best, called only for an improvement.
template <typename Stats, typename TakeSplit>
void evaluateSplitPoints(uint64_t num_splits, Stats& stats, const typename Stats::Points& points, TakeSplit take_split,
    const BestSplit& best) {
  const uint64_t node_size = stats.nodeSize();
  if (Stats::kBatchDecreases) {
    const double* decreases = stats.rightDecreases(points, num_splits);
    for (uint64_t j = 0; j < num_splits; ++j) {
      const uint64_t n_right = points.counts[j];
      if (n_right != 0 && n_right != node_size && best.improves(decreases[j])) {
        take_split(j, decreases[j]);
      }
    }
    return;
  }
  for (uint64_t j = 0; j < num_splits; ++j) {
    const uint64_t n_right = points.counts[j];
    if (n_right == 0 || n_right == node_size) {
      continue;
    }
    const double decrease = stats.rightDecrease(points, j, n_right);
    if (best.improves(decrease)) {
      take_split(j, decrease);
    }
  }
}

inline void Tree::takeRankedSplit(uint64_t j, double decrease, uint64_t varID, BestSplit& best) const {
  if (value_ranking.rankedByIndex()) {
    // The partition goes by the entry only where the column has its entries
    // by row; a sparse matrix's column is partitioned by the split value.
    const uint64_t lower = value_ranking.indexEntry(j);
    best.takeEntries(decrease, varID, lower, value_ranking.indexEntry(j + 1),
        data->getValueIndexColumn(varID) != nullptr ? lower : kNoIndexEntry);
  } else {
    best.take(decrease, midpointSplitValue(value_ranking.value(j), value_ranking.value(j + 1)), varID);
  }
}

template <typename Stats>
bool Tree::searchBestSplit(uint64_t nodeID, const std::vector<uint64_t>& candidate_varIDs, bool extratrees,
    Stats& stats) {
  double best_split_value = 0;
  uint64_t best_split_varID = 0;
  double best_decrease = kNoDecrease;
  BestSplit best(best_split_value, best_split_varID, best_decrease);
  if (candidate_varIDs.empty()) {
    return true;
  }
  if (!extratrees) {
    prefetchNodeEntries(nodeID, candidate_varIDs);
  }
  for (uint64_t varID : candidate_varIDs) {
    const bool ordered = data->isOrderedColumn(varID);
    if (extratrees) {
      if (ordered) {
        searchExtraTrees(nodeID, varID, stats, best);
      } else {
        searchExtraTreesUnordered(nodeID, varID, stats, best);
      }
    } else if (!ordered) {
      searchUnordered(nodeID, varID, stats, best);
    } else if (useSmallQ(varID, stats.nodeSize(), stats.memberRoom())) {
      searchSmallQ(nodeID, varID, stats, best);
    } else {
      searchLargeQ(nodeID, varID, stats, best);
    }
  }

  if (best_decrease < 0) {
    return true;
  }
  if (defer_split_values && best.valuePending() && best.left_entry != kNoIndexEntry &&
      rowsFitGathers(data->getNumRows())) {
    // The partition goes by left_entry (partitionSamples); the value is
    // written when the tree is done, and nothing reads it before.
    pending_split_values.push_back({nodeID, best_split_varID, best.lowerEntry(), best.upperEntry()});
    best_split_value = std::numeric_limits<double>::quiet_NaN();
  } else {
    best.settle(*data);
  }
  split_varIDs[nodeID] = best_split_varID;
  split_values[nodeID] = best_split_value;
  split_left_entry = best.left_entry;
  return false;
}

template <typename Stats>
void Tree::searchSmallQ(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best) {
  if (stats.trySmallNodeSearch(nodeID, varID, best)) {
    return;
  }
  // The node's distinct values and the rank of each sample's value among
  // them.
  value_ranking.rank(*data, sample_rows, varID, start_pos[nodeID], end_pos[nodeID], low_memory_splitting);
  const uint64_t num_values = value_ranking.numValues();
  if (num_values < 2) {
    return;
  }
  typename Stats::Points points = stats.points(num_values, useMemberPoints(stats, num_values));
  searchRankedPoints(nodeID, varID, stats, points, best);
}

template <typename Stats>
void Tree::searchRankedPoints(uint64_t nodeID, uint64_t varID, Stats& stats, const typename Stats::Points& points,
    BestSplit& best) {
  // Split j sends right the samples whose value lies above the j-th
  // distinct value, those of rank above j. Its split value lies between the
  // j-th and the next distinct value, read only for a split that is kept.
  const uint64_t num_values = value_ranking.numValues();
  const uint32_t* ranks = value_ranking.ranks();
  if (stats.tryBoundedSearch(nodeID, varID, points, num_values, ranks, best)) {
    return;
  }
  const uint64_t start = start_pos[nodeID];
  stats.countRanks(points, start, ranks, end_pos[nodeID] - start, num_values);
  evaluateSplitPoints(
      num_values - 1, stats, points,
      [this, varID, &best](uint64_t j, double decrease) { takeRankedSplit(j, decrease, varID, best); }, best);
}

template <typename Stats>
void Tree::searchLargeQ(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best) {
  // Per distinct value of the node, its samples counted in sample order;
  // then the distinct values in ascending order move to the left side one
  // at a time. The counts are kept by rank within the node, in the order of
  // the variable's value index (a NaN last).
  const uint64_t num_unique = data->getNumUniqueValues(varID);
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  value_ranking.rankValueIndices(*data, sample_rows, varID, start, end);
  const uint64_t num_values = value_ranking.numValues();
  const uint32_t* ranks = value_ranking.ranks();
  typename Stats::Points points = stats.memberPoints();
  for (uint64_t r = 0; r < num_values; ++r) {
    stats.clearPoint(points, r);
  }
  for (uint64_t pos = start; pos < end; ++pos) {
    stats.addSample(points, ranks[pos - start], pos);
  }
  if (num_unique == 1) {
    return;
  }

  const uint64_t node_size = stats.nodeSize();
  const bool has_index = data->getValueIndexColumn(varID) != nullptr;
  if constexpr (Stats::kBatchDecreases) {
    // The walk's left counts as running totals in place, up to the first
    // point that leaves no sample right or lies at the last distinct value;
    // then the decreases of all those points at once.
    uint64_t num_splits = 0;
    uint64_t n_left = 0;
    for (; num_splits < num_values; ++num_splits) {
      if (value_ranking.indexEntry(num_splits) >= num_unique - 1) {
        break;
      }
      n_left += points.counts[num_splits];
      if (n_left == node_size) {
        break;
      }
      points.counts[num_splits] = n_left;
    }
    const double* decreases = stats.leftDecreases(points, num_splits);
    for (uint64_t r = 0; r < num_splits; ++r) {
      if (best.improves(decreases[r])) {
        best.takeEntries(decreases[r], varID, value_ranking.indexEntry(r), value_ranking.indexEntry(r + 1),
            has_index ? value_ranking.indexEntry(r) : kNoIndexEntry);
      }
    }
    return;
  }
  stats.startLeft();
  uint64_t n_left = 0;
  for (uint64_t r = 0; r < num_values; ++r) {
    if (value_ranking.indexEntry(r) >= num_unique - 1) {
      break;
    }
    n_left += points.counts[r];
    stats.moveLeft(points, r);
    const uint64_t n_right = node_size - n_left;
    if (n_right == 0) {
      break;
    }
    const double decrease = stats.leftDecrease(n_left, n_right);
    if (best.improves(decrease)) {
      best.takeEntries(decrease, varID, value_ranking.indexEntry(r), value_ranking.indexEntry(r + 1),
          has_index ? value_ranking.indexEntry(r) : kNoIndexEntry);
    }
  }
}

template <typename Stats>
void Tree::searchUnordered(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best) {
  node_levels_scratch.clear();
  data->getAllValues(node_levels_scratch, sample_rows.data(), varID, start_pos[nodeID], end_pos[nodeID]);
  forEachLevelPartition(node_levels_scratch,
      [&](uint64_t level_mask) { scoreLevelMask(nodeID, varID, level_mask, stats, best); });
}

template <typename Stats>
void Tree::searchExtraTrees(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best) {
  if (!drawExtraTreesSplitValues(nodeID, varID, drawn_split_values)) {
    return;
  }
  const uint64_t num_splits = extratrees_num_splits;
  typename Stats::Points points = stats.points(num_splits, useMemberPoints(stats, num_splits));
  searchDrawnPoints(nodeID, varID, stats, points, drawn_split_values, best);
}

template <typename Stats>
void Tree::searchDrawnPoints(uint64_t nodeID, uint64_t varID, Stats& stats, const typename Stats::Points& points,
    const std::vector<double>& candidate_values, BestSplit& best) {
  // Split j sends right the samples whose value lies above candidate j.
  const uint64_t num_splits = candidate_values.size();
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    const double value = data->get(sample_rows[pos], varID);
    for (uint64_t j = 0; j < num_splits && value > candidate_values[j]; ++j) {
      stats.addSample(points, j, pos);
    }
  }
  evaluateSplitPoints(
      num_splits, stats, points, [&](uint64_t j, double decrease) { best.take(decrease, candidate_values[j], varID); },
      best);
}

template <typename Stats>
void Tree::searchExtraTreesUnordered(uint64_t nodeID, uint64_t varID, Stats& stats, BestSplit& best) {
  uint64_t present_mask = 0;
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    present_mask |= levelMaskBit(data->get(sample_rows[pos], varID));
  }
  const uint64_t absent_mask = allLevelsMask(varID) & ~present_mask;
  forEachRandomLevelSubset(present_mask, absent_mask, extratrees_num_splits, rng,
      [&](uint64_t level_mask) { scoreLevelMask(nodeID, varID, level_mask, stats, best); });
}

template <typename Stats>
void Tree::scoreLevelMask(uint64_t nodeID, uint64_t varID, uint64_t level_mask, Stats& stats, BestSplit& best) {
  const double mask_value = static_cast<double>(level_mask);
  stats.startSide();
  uint64_t n_right = 0;
  for (uint64_t pos = start_pos[nodeID]; pos < end_pos[nodeID]; ++pos) {
    if (goesRight(data->get(sample_rows[pos], varID), mask_value, false)) {
      ++n_right;
      stats.addToSide(pos);
    }
  }
  // A mask that sends no sample, or every sample, right splits nothing.
  if (n_right == 0 || n_right == stats.nodeSize()) {
    return;
  }
  const double decrease = stats.sideDecrease(n_right);
  if (best.improves(decrease)) {
    best.take(decrease, mask_value, varID);
  }
}

template <typename Stats>
bool Tree::useMemberPoints(const Stats& stats, uint64_t num_points) const {
  return !low_memory_splitting && stats.memberRoom() >= num_points;
}

}  // namespace quillmoor

#endif  // QUILLMOOR_TREESPLITSEARCH_H_
