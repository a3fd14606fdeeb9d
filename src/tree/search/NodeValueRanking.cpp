#include "tree/search/NodeValueRanking.h"

#include <algorithm>
#include <cmath>

#include "tree/kernels/kernelTable.h"
#include "tree/kernels/rankKernels.h"

namespace quillmoor {

namespace {

// Lists shorter than this are sorted by comparison; radix passes cost more
// than they save there.
constexpr uint64_t kRadixSortMinSize = 64;

// Index entries and positions are packed into one 64-bit key, 32 bits each.
constexpr uint64_t kKeyShift = 32;
constexpr uint64_t kKeyPositionMask = 0xFFFFFFFFULL;

// The marks pay off while the words they visit (the span of a node's index
// entries / 64) number at most this many per sample of the node: a word
// costs one popcount, a sample a mark and a rank, where the radix sort
// costs three passes per sample and a 256-entry histogram per pass.
constexpr uint64_t kMarkWordsPerSample = 16;

// Sorts keys (index entry << 32 | position) by their index entry, which
// has at most index_bits bits; equal entries keep their (ascending) order.
// Bytewise radix passes for all but small lists.
void sortKeysByIndex(uint64_t* keys, uint64_t* scratch, uint64_t size, uint64_t index_bits) {
  if (size < kRadixSortMinSize) {
    std::sort(keys, keys + size);
    return;
  }
  uint64_t* from = keys;
  uint64_t* to = scratch;
  for (uint64_t shift = kKeyShift; shift < kKeyShift + index_bits; shift += 8) {
    uint64_t offsets[256] = {};
    for (uint64_t i = 0; i < size; ++i) {
      ++offsets[(from[i] >> shift) & 255];
    }
    uint64_t total = 0;
    for (uint64_t& offset : offsets) {
      const uint64_t count = offset;
      offset = total;
      total += count;
    }
    for (uint64_t i = 0; i < size; ++i) {
      to[offsets[(from[i] >> shift) & 255]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != keys) {
    std::copy(from, from + size, keys);
  }
}

// Number of bits of the largest index entry below num_unique.
uint64_t indexBits(uint64_t num_unique) {
  uint64_t bits = 0;
  while (bits < 64 && (num_unique - 1) >> bits != 0) {
    ++bits;
  }
  return bits;
}

// out[i] = column[rows[i]], i < size.
void gatherNodeEntries(const Data& data, const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out) {
  if (rowsFitGathers(data.getNumRows())) {
    gatherEntries(column, rows, size, out);
  } else {
    portable::gatherEntries(column, rows, size, out);
  }
}

}  // namespace

void NodeValueRanking::allocate(const Data& data, bool low_memory_splitting) {
  if (!low_memory_splitting && data.isSorted()) {
    // Genotype columns have three values whatever the plain columns hold.
    marks.resize(std::max<uint64_t>(data.getMaxUniqueCount(), 3));
  }
}

void NodeValueRanking::release() {
  entries_in_marks = false;
  marks.release();
  node_values = std::vector<double>();
  sample_ranks = std::vector<uint32_t>();
  rank_codes = std::vector<uint32_t>();
  node_entries = std::vector<uint32_t>();
  sort_keys = std::vector<uint64_t>();
}

NodeValueRanking::Way NodeValueRanking::chooseWay(uint64_t size, uint64_t num_unique) const {
  if (rankByComparisonApplies(size)) {
    return Way::COMPARE;
  }
  if (num_unique / 64 + 1 <= kMarkWordsPerSample * size && marks.holds(num_unique - 1)) {
    return Way::MARKS;
  }
  return Way::SORT;
}

void NodeValueRanking::rank(const Data& data, const std::vector<uint32_t>& rows, uint64_t varID, uint64_t start,
    uint64_t end, bool low_memory_splitting, bool nan_on_top) {
  dropEntriesInMarks();
  this->data = &data;
  this->varID = varID;
  const uint64_t size = end - start;
  sample_ranks.resize(size);
  const uint32_t* index = low_memory_splitting ? nullptr : data.getValueIndexColumn(varID);
  // A sparse matrix indexes its entries only: the node's entries are looked
  // up by row, and the ranking is then the one a per-cell index gives.
  const bool by_entries =
      index == nullptr && !low_memory_splitting && data.hasEntryValueIndex() && varID < data.getNumPlainCols();
  if ((index == nullptr && !by_entries) || size == 0) {
    from_index = false;
    node_values.clear();
    data.getAllValues(node_values, rows.data(), varID, start, end);
    rankBySortedValues(data, rows.data() + start, varID, size);
    num_values = node_values.size();
    return;
  }
  from_index = true;
  node_entries.resize(size);
  if (by_entries) {
    for (uint64_t i = 0; i < size; ++i) {
      node_entries[i] = static_cast<uint32_t>(data.getValueIndex(rows[start + i], varID));
    }
  } else {
    gatherNodeEntries(data, index, rows.data() + start, size, node_entries.data());
  }
  const uint64_t num_unique = data.getNumUniqueValues(varID);
  const bool has_nan = std::isnan(data.getUniqueValue(varID, num_unique - 1));
  rankGathered(size, num_unique, has_nan ? num_unique - 1 : num_unique, nan_on_top);
}

void NodeValueRanking::rankAgainst(const Data& data, const std::vector<uint32_t>& rows, uint64_t varID, uint64_t start,
    uint64_t end, const std::vector<double>& candidates) {
  dropEntriesInMarks();
  this->data = &data;
  this->varID = varID;
  from_index = false;
  node_values = candidates;
  num_values = candidates.size();
  sample_ranks.resize(end - start);
  rankBySortedValues(data, rows.data() + start, varID, end - start);
}

void NodeValueRanking::rankValueIndices(const Data& data, const std::vector<uint32_t>& rows, uint64_t varID,
    uint64_t start, uint64_t end) {
  this->data = &data;
  this->varID = varID;
  from_index = true;
  const uint64_t size = end - start;
  sample_ranks.resize(size);
  node_entries.resize(size);
  if (const uint32_t* index = data.getValueIndexColumn(varID)) {
    gatherNodeEntries(data, index, rows.data() + start, size, node_entries.data());
  } else {
    for (uint64_t i = 0; i < size; ++i) {
      node_entries[i] = static_cast<uint32_t>(data.getValueIndex(rows[start + i], varID));
    }
  }
  const uint64_t num_unique = data.getNumUniqueValues(varID);
  rankGathered(size, num_unique, num_unique, true);
}

void NodeValueRanking::rankGathered(uint64_t size, uint64_t num_unique, uint64_t nan_entry, bool nan_on_top) {
  // The large-q search walks the entries of every rank; the small-q search
  // needs only those of the split points it keeps.
  rankEntries(node_entries.data(), size, chooseWay(size, num_unique), !nan_on_top);
  // A NaN, kept as the last distinct value, lies above no split point of
  // the small-q search.
  if (!nan_on_top && num_values > 0 && (entries_in_marks ? marks.highest() : rank_codes[num_values - 1]) == nan_entry) {
    const uint32_t nan_rank = static_cast<uint32_t>(num_values - 1);
    for (uint64_t i = 0; i < size; ++i) {
      if (sample_ranks[i] == nan_rank) {
        sample_ranks[i] = 0;
      }
    }
  }
}

void NodeValueRanking::dropEntriesInMarks() {
  if (entries_in_marks) {
    marks.clear();
    entries_in_marks = false;
  }
}

void NodeValueRanking::rankEntries(const uint32_t* entries, uint64_t size, Way way, bool entries_on_demand) {
  dropEntriesInMarks();
  sample_ranks.resize(size);
  rank_codes.resize(size);
  if (size == 0) {
    num_values = 0;
    return;
  }
  switch (way) {
    case Way::COMPARE:
      rankByComparing(entries, size);
      break;
    case Way::MARKS:
      rankByMarks(entries, size, entries_on_demand);
      break;
    case Way::SORT:
      rankBySorting(entries, size);
      break;
  }
}

void NodeValueRanking::rankByComparing(const uint32_t* entries, uint64_t size) {
  uint32_t* ranks = sample_ranks.data();
  if (rankByComparisonApplies(size)) {
    num_values = rankByComparison(entries, size, ranks);
    for (uint64_t i = 0; i < size; ++i) {
      rank_codes[ranks[i]] = entries[i];
    }
    return;
  }
  rankBySorting(entries, size);
}

void NodeValueRanking::rankByMarks(const uint32_t* entries, uint64_t size, bool entries_on_demand) {
  uint32_t lowest = 0;
  uint32_t highest = 0;
  entryRange(entries, size, lowest, highest);
  marks.markAllWithin(
      size, [entries](uint64_t i) { return entries[i]; }, lowest, highest);
  num_values = marks.count();
  uint32_t* ranks = sample_ranks.data();
  ranksFromMarks(marks.wordData(), marks.prefixData(), marks.firstWord(), entries, size, ranks);
  if (entries_on_demand) {
    entries_in_marks = true;
    return;
  }
  // Each rank's entry from a sample of that rank: a pass over the samples
  // instead of a walk over the words between the lowest and highest mark,
  // most of them empty or holding one mark in a node of few samples.
  uint32_t* codes = rank_codes.data();
  for (uint64_t i = 0; i < size; ++i) {
    codes[ranks[i]] = entries[i];
  }
  marks.clear();
}

void NodeValueRanking::rankBySorting(const uint32_t* entries, uint64_t size) {
  // Keys of index entry and position, sorted: equal entries come together,
  // in ascending order.
  std::vector<uint64_t>& keys = sort_keys;
  keys.resize(std::max<uint64_t>(keys.size(), 2 * size));
  uint32_t max_entry = 0;
  for (uint64_t i = 0; i < size; ++i) {
    keys[i] = (static_cast<uint64_t>(entries[i]) << kKeyShift) | i;
    max_entry = std::max(max_entry, entries[i]);
  }
  sortKeysByIndex(keys.data(), keys.data() + size, size, indexBits(static_cast<uint64_t>(max_entry) + 1));

  uint32_t* ranks = sample_ranks.data();
  uint64_t rank = 0;
  uint64_t previous = keys[0] >> kKeyShift;
  rank_codes[0] = static_cast<uint32_t>(previous);
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t entry = keys[i] >> kKeyShift;
    if (entry != previous) {
      ++rank;
      previous = entry;
      rank_codes[rank] = static_cast<uint32_t>(entry);
    }
    ranks[keys[i] & kKeyPositionMask] = static_cast<uint32_t>(rank);
  }
  num_values = rank + 1;
}

void NodeValueRanking::rankBySortedValues(const Data& data, const uint32_t* rows, uint64_t varID, uint64_t size) {
  uint32_t* ranks = sample_ranks.data();
  withValueReader(data, varID, [&](auto value_of) {
    for (uint64_t i = 0; i < size; ++i) {
      ranks[i] = static_cast<uint32_t>(
          std::lower_bound(node_values.begin(), node_values.end(), value_of(rows[i])) - node_values.begin());
    }
  });
}

}  // namespace quillmoor
