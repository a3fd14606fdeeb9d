#ifndef QUILLMOOR_NODEVALUERANKING_H_
#define QUILLMOOR_NODEVALUERANKING_H_

#include <cstdint>
#include <vector>

#include "data/Data.h"
#include "tree/search/ValueMarks.h"

namespace quillmoor {

// Ranking of a node's values for the split searches: the distinct values of
// one variable among the samples of a node, ascending, and for every sample
// the rank of its value among them.
//
// With the value index (a sorted matrix, a plain column) the node's index
// entries are read once into a contiguous buffer and ranked there, by the
// cheapest of three ways: for a few samples, each entry compared with all
// the others at once (vector compares; a small sort without vectors); for a
// node whose entries span few words of marks, marks over the entries and a
// count of the marks below each; otherwise a radix sort of the entries. A
// distinct value is then only read for the split points a search keeps
// (value). Without the value index (unsorted data, low memory splitting,
// genotype and shadow columns) the node's values are read with get and
// sorted.
//
// The class owns the marks and all scratch it needs; a tree keeps one for
// its growth and releases it afterwards.
class NodeValueRanking {
 public:
  // Sizes the marks for every variable of a sorted matrix; without a value
  // index nothing is needed.
  void allocate(const Data& data, bool low_memory_splitting);
  void release();

  // Ranks the values of varID of the samples at positions start .. end-1 of
  // rows: numValues() distinct ones, ranks()[i] the number of them below the
  // value of the sample at position start + i. A NaN value, the largest
  // distinct value, ranks 0 (it exceeds none), or, with nan_on_top, above
  // every other value (the large-q search's order).
  void rank(const Data& data, const std::vector<uint32_t>& rows, uint64_t varID, uint64_t start, uint64_t end,
      bool low_memory_splitting, bool nan_on_top = false);
  uint64_t numValues() const { return num_values; }
  const uint32_t* ranks() const { return sample_ranks.data(); }
  // The distinct value of a rank, as the data holds it.
  double value(uint64_t rank) const {
    return from_index ? data->getUniqueValue(varID, indexEntry(rank)) : node_values[rank];
  }
  // The value index entry of a rank (after a ranking by the value index).
  uint64_t indexEntry(uint64_t rank) const { return entries_in_marks ? marks.selectCounted(rank) : rank_codes[rank]; }
  bool rankedByIndex() const { return from_index; }

  // Ranks against given ascending split points instead of the node's own
  // values: ranks()[i] is the number of candidates below the sample's value.
  void rankAgainst(const Data& data, const std::vector<uint32_t>& rows, uint64_t varID, uint64_t start, uint64_t end,
      const std::vector<double>& candidates);

  // Ranks the value index entries (from getValueIndex) of every sample at
  // positions start .. end-1, genotype and shadow columns included; NaN on
  // top. For the large-q search of a sorted matrix.
  void rankValueIndices(const Data& data, const std::vector<uint32_t>& rows, uint64_t varID, uint64_t start,
      uint64_t end);

  // The ways of ranking gathered index entries, chosen by rankEntries;
  // public for the tests, which check each against the others. Fill
  // numValues, ranks and the entry of each rank.
  enum class Way { COMPARE, MARKS, SORT };
  // With entries_on_demand, a ranking by marks leaves the entry of each
  // rank in the marks, found when asked for (the small-q search asks only
  // for the split points it keeps); else every rank's entry is listed.
  void rankEntries(const uint32_t* entries, uint64_t size, Way way, bool entries_on_demand = false);
  // The way rankEntries takes for `size` entries of a variable with
  // num_unique distinct values.
  Way chooseWay(uint64_t size, uint64_t num_unique) const;

 private:
  // Ranks node_entries[0 .. size-1]; nan_entry is the NaN's entry (or
  // beyond every entry), which ranks 0 unless nan_on_top.
  void rankGathered(uint64_t size, uint64_t num_unique, uint64_t nan_entry, bool nan_on_top);
  void rankByComparing(const uint32_t* entries, uint64_t size);
  void rankByMarks(const uint32_t* entries, uint64_t size, bool entries_on_demand);
  // Clears marks that a ranking left holding its entries.
  void dropEntriesInMarks();
  void rankBySorting(const uint32_t* entries, uint64_t size);
  // Ranks by a binary search in node_values, which getAllValues produced.
  void rankBySortedValues(const Data& data, const uint32_t* rows, uint64_t varID, uint64_t size);

  // Marks over the value positions of a variable.
  ValueMarks marks;
  // Of the last ranking: where its values come from, its number of distinct
  // values, the rank of each sample, and each rank's index entry or value.
  const Data* data = nullptr;
  uint64_t varID = 0;
  bool from_index = false;
  // Whether the marks hold the entries of the ranks (instead of rank_codes).
  bool entries_in_marks = false;
  uint64_t num_values = 0;
  std::vector<uint32_t> sample_ranks;
  std::vector<uint32_t> rank_codes;
  std::vector<double> node_values;
  // The node's index entries, gathered; sort keys and their scratch.
  std::vector<uint32_t> node_entries;
  std::vector<uint64_t> sort_keys;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_NODEVALUERANKING_H_
