#include "NodeValueRanking.h"

#include <algorithm>
#include <cmath>

namespace quillmoor {

namespace {

// Lists shorter than this are sorted by comparison; radix passes cost more
// than they save there.
constexpr uint64_t kRadixSortMinSize = 64;

// Index entries and positions are packed into one 64-bit key, 32 bits each.
constexpr uint64_t kKeyShift = 32;
constexpr uint64_t kKeyPositionMask = 0xFFFFFFFFULL;

// The marks pay off while the words they visit (the span of a node's index
// entries / 64) number at most this many per sample of the node.
constexpr uint64_t kMarkWordsPerSample = 4;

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

// Position of the NaN among the distinct values of varID (always the last
// one), or num_unique when the variable holds none.
uint64_t nanPosition(const Data& data, uint64_t varID) {
  const uint64_t num_unique = data.getNumUniqueValues(varID);
  return std::isnan(data.getUniqueValue(varID, num_unique - 1)) ? num_unique - 1 : num_unique;
}

}  // namespace

void NodeValueRanking::allocate(const Data& data, bool low_memory_splitting) {
  if (!low_memory_splitting && data.isSorted()) {
    // Genotype columns have three values whatever the plain columns hold.
    marks.resize(std::max<uint64_t>(data.getMaxUniqueCount(), 3));
  }
}

void NodeValueRanking::release() {
  marks.release();
  node_values = std::vector<double>();
  sample_ranks = std::vector<uint64_t>();
  index_scratch = std::vector<uint64_t>();
  present_indices = std::vector<uint64_t>();
}

bool NodeValueRanking::worthMarking(const Data& data, uint64_t varID, uint64_t node_size) const {
  const uint64_t num_unique = data.getNumUniqueValues(varID);
  return num_unique / 64 + 1 <= kMarkWordsPerSample * node_size && marks.holds(num_unique - 1);
}

const uint64_t* NodeValueRanking::collectValueIndices(const Data& data, const std::vector<uint32_t>& sampleIDs,
    uint64_t varID, uint64_t start, uint64_t end) {
  index_scratch.resize(std::max<uint64_t>(index_scratch.size(), end - start));
  uint64_t* positions = index_scratch.data();
  const uint32_t* ids = sampleIDs.data();
  if (const uint64_t* index = data.getValueIndexColumn(varID)) {
    for (uint64_t pos = start; pos < end; ++pos) {
      positions[pos - start] = index[ids[pos]];
    }
  } else {
    for (uint64_t pos = start; pos < end; ++pos) {
      positions[pos - start] = data.getValueIndex(ids[pos], varID);
    }
  }
  marks.markAll(end - start, [positions](uint64_t i) { return positions[i]; });
  return positions;
}

const std::vector<uint64_t>& NodeValueRanking::takeMarkedValueIndices() {
  std::vector<uint64_t>& present = present_indices;
  present.clear();
  marks.forEach([&present](uint64_t index) { present.push_back(index); });
  marks.clear();
  return present;
}

void NodeValueRanking::rank(const Data& data, const std::vector<uint32_t>& sampleIDs, uint64_t varID, uint64_t start,
    uint64_t end, bool low_memory_splitting) {
  const uint64_t size = end - start;
  node_values.clear();
  sample_ranks.resize(size);
  const uint32_t* ids = sampleIDs.data() + start;
  const uint64_t* index = low_memory_splitting ? nullptr : data.getValueIndexColumn(varID);
  if (index != nullptr && size != 0 && worthMarking(data, varID, size)) {
    rankByValueIndex(data, index, ids, varID, size);
  } else if (index != nullptr && size != 0 && data.getNumUniqueValues(varID) < (uint64_t(1) << kKeyShift)
      && size < (uint64_t(1) << kKeyShift)) {
    rankBySortedIndex(data, index, ids, varID, size);
  } else {
    data.getAllValues(node_values, sampleIDs.data(), varID, start, end);
    rankBySortedValues(data, ids, varID, size);
  }
}

void NodeValueRanking::rankByValueIndex(const Data& data, const uint64_t* index, const uint32_t* ids, uint64_t varID,
    uint64_t size) {
  marks.markAll(size, [index, ids](uint64_t i) { return index[ids[i]]; });
  const uint64_t num_values = marks.count();
  // A NaN, kept as the last distinct value, lies above no candidate.
  const uint64_t nan_position = nanPosition(data, varID);
  // The candidates are the node's values as the data holds them, each
  // written by the samples of its rank.
  node_values.resize(num_values);
  uint64_t* ranks = sample_ranks.data();
  withValueReader(data, varID, [&](auto value_of) {
    for (uint64_t i = 0; i < size; ++i) {
      const uint64_t position = index[ids[i]];
      const uint64_t rank = marks.rank(position);
      node_values[rank] = value_of(ids[i]);
      ranks[i] = position == nan_position ? 0 : rank;
    }
  });
  marks.clear();
}

void NodeValueRanking::rankBySortedIndex(const Data& data, const uint64_t* index, const uint32_t* ids,
    uint64_t varID, uint64_t size) {
  // Keys of index entry and position, sorted: equal entries come together,
  // in ascending order.
  std::vector<uint64_t>& keys = index_scratch;
  keys.resize(std::max<uint64_t>(keys.size(), 2 * size));
  for (uint64_t i = 0; i < size; ++i) {
    keys[i] = (index[ids[i]] << kKeyShift) | i;
  }
  sortKeysByIndex(keys.data(), keys.data() + size, size, indexBits(data.getNumUniqueValues(varID)));

  // The candidates are the node's values as the data holds them.
  const uint64_t nan_position = nanPosition(data, varID);
  uint64_t* ranks = sample_ranks.data();
  withValueReader(data, varID, [&](auto value_of) {
    uint64_t rank = 0;
    uint64_t previous = keys[0] >> kKeyShift;
    node_values.push_back(value_of(ids[keys[0] & kKeyPositionMask]));
    for (uint64_t i = 0; i < size; ++i) {
      const uint64_t position = keys[i] >> kKeyShift;
      const uint64_t local = keys[i] & kKeyPositionMask;
      if (position != previous) {
        ++rank;
        previous = position;
        node_values.push_back(value_of(ids[local]));
      }
      ranks[local] = position == nan_position ? 0 : rank;
    }
  });
}

void NodeValueRanking::rankBySortedValues(const Data& data, const uint32_t* ids, uint64_t varID, uint64_t size) {
  uint64_t* ranks = sample_ranks.data();
  withValueReader(data, varID, [&](auto value_of) {
    for (uint64_t i = 0; i < size; ++i) {
      ranks[i] = static_cast<uint64_t>(
          std::lower_bound(node_values.begin(), node_values.end(), value_of(ids[i])) - node_values.begin());
    }
  });
}

}  // namespace quillmoor
