// The base's part of the kinds' split searches (the searches themselves are
// the templates of TreeSplitSearch.h): preparing them once per growth, the
// choice between the small-q and large-q search, the extratrees draws.

#include "tree/search/TreeSplitSearch.h"

#include <algorithm>

#include "utility/sampling.h"

namespace quillmoor {

namespace {

// Nodes of at most this many samples have their entries prefetched: the
// lines of a few candidates stay in the caches until their search reads
// them; a larger node's gathers overlap their misses well enough alone.
constexpr uint64_t kPrefetchNodeMax = 256;

// Value indexes of at most this many bytes in all (4 per row and column)
// stay in the L2 cache once read: their entries are not prefetched, which
// would only add the prefetch loop to every small node.
constexpr uint64_t kCachedIndexMaxBytes = 1 << 20;

}  // namespace

uint64_t Tree::prepareSplitSearches() {
  if (split_rule == SPLITRULE_EXTRATREES) {
    collectAllLevelMasks();
  }
  if (low_memory_splitting) {
    return 0;
  }
  value_ranking.allocate(*data, low_memory_splitting);
  listLargeQMinSizes();
  uint64_t size = data->getMaxUniqueCount();
  if (data->hasSnpData()) {
    // Genotype columns have three values whatever the plain columns hold.
    size = std::max<uint64_t>(size, 3);
  }
  if (split_rule == SPLITRULE_EXTRATREES) {
    size = std::max<uint64_t>(size, extratrees_num_splits);
  }
  return size;
}

void Tree::listLargeQMinSizes() {
  large_q_min_sizes.clear();
  if (low_memory_splitting || !data->isSorted()) {
    return;
  }
  const uint64_t num_cols = data->getNumCols();
  large_q_min_sizes.resize(num_cols);
  for (uint64_t varID = 0; varID < num_cols; ++varID) {
    large_q_min_sizes[varID] = largeQMinSize(data->getNumUniqueValues(varID));
  }
}

bool Tree::useSmallQ(uint64_t varID, uint64_t node_size, uint64_t member_room) const {
  // The large-q search needs the value index and buffers for every distinct
  // value of the variable.
  if (low_memory_splitting || !data->isSorted()) {
    return true;
  }
  const uint64_t num_unique = data->getNumUniqueValues(varID);
  if (member_room < num_unique) {
    return true;
  }
  // The division per candidate and node was measurable: the rule is asked
  // once per variable and tree instead.
  if (varID < large_q_min_sizes.size()) {
    return node_size < large_q_min_sizes[varID];
  }
  return fewSamplesPerValue(node_size, num_unique);
}

void Tree::prefetchNodeEntries(uint64_t nodeID, const std::vector<uint64_t>& candidate_varIDs) const {
  // The entries of a small node's samples lie scattered over columns larger
  // than the caches: read one variable at a time, each search waits for its
  // own misses; asked for all at once, the misses overlap.
  const uint64_t start = start_pos[nodeID];
  const uint64_t end = end_pos[nodeID];
  if (low_memory_splitting || end - start > kPrefetchNodeMax ||
      4 * data->getNumRows() * data->getNumPlainCols() <= kCachedIndexMaxBytes) {
    return;
  }
  for (uint64_t varID : candidate_varIDs) {
    const uint32_t* column = data->getValueIndexColumn(varID);
    if (column == nullptr) {
      continue;
    }
#if defined(__GNUC__)
    for (uint64_t pos = start; pos < end; ++pos) {
      __builtin_prefetch(column + sample_rows[pos]);
    }
#endif
  }
}

bool Tree::drawExtraTreesSplitValues(uint64_t nodeID, uint64_t varID, std::vector<double>& split_values_drawn) {
  double min = 0;
  double max = 0;
  data->getMinMaxValues(min, max, sample_rows.data(), varID, start_pos[nodeID], end_pos[nodeID]);
  if (min == max) {
    return false;
  }
  split_values_drawn.clear();
  for (uint32_t i = 0; i < extratrees_num_splits; ++i) {
    split_values_drawn.push_back(drawUniformUnit(rng) * (max - min) + min);
  }
  std::sort(split_values_drawn.begin(), split_values_drawn.end());
  return true;
}

void Tree::collectAllLevelMasks() {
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

}  // namespace quillmoor
