#ifndef QUILLMOOR_NODEVALUERANKING_H_
#define QUILLMOOR_NODEVALUERANKING_H_

#include <cstdint>
#include <vector>

#include "Data.h"
#include "ValueMarks.h"

namespace quillmoor {

// Ranking of a node's values for the split searches: the distinct values of
// one variable among the samples of a node, ascending, and for every sample
// the rank of its value among them; or, for the large-q search, the value
// index entries of the node's samples and the entries present.
//
// Three ways lead to the same ranks, chosen by cost: marks over the
// variable's value index (cost: the node's samples plus the span of its
// index entries / 64), a sort of the samples' index entries (cost: the
// node's samples, radix passes), or a sort of the node's values read with
// get (no value index, low memory splitting). The candidates are always the
// node's values as the data holds them.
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
  // sampleIDs: values() the distinct ones ascending, ranks()[i] the number
  // of them below the value of the sample at position start + i (0 for a NaN
  // value, which exceeds none).
  void rank(const Data& data, const std::vector<uint32_t>& sampleIDs, uint64_t varID, uint64_t start, uint64_t end,
      bool low_memory_splitting);
  const std::vector<double>& values() const { return node_values; }
  const uint64_t* ranks() const { return sample_ranks.data(); }

  // Value index entries of the samples at positions start .. end-1
  // (returned, by position), each marked.
  const uint64_t* collectValueIndices(const Data& data, const std::vector<uint32_t>& sampleIDs, uint64_t varID,
      uint64_t start, uint64_t end);
  // The entries marked by collectValueIndices, ascending; the marks are
  // cleared.
  const std::vector<uint64_t>& takeMarkedValueIndices();

 private:
  // Whether the marks cost less than sorting for a node of node_size samples
  // on varID (and are sized for it).
  bool worthMarking(const Data& data, uint64_t varID, uint64_t node_size) const;
  void rankByValueIndex(const Data& data, const uint64_t* index, const uint32_t* ids, uint64_t varID,
      uint64_t size);
  // As rankByValueIndex for a few samples: sorts their index entries.
  void rankBySortedIndex(const Data& data, const uint64_t* index, const uint32_t* ids, uint64_t varID,
      uint64_t size);
  // Ranks by a binary search in node_values, which getAllValues produced.
  void rankBySortedValues(const Data& data, const uint32_t* ids, uint64_t varID, uint64_t size);

  // Marks over the value positions of a variable.
  ValueMarks marks;
  // The node's distinct values and the ranks of its samples (rank).
  std::vector<double> node_values;
  std::vector<uint64_t> sample_ranks;
  // Index entries (or sort keys) of the node's samples, and the entries
  // present (takeMarkedValueIndices).
  std::vector<uint64_t> index_scratch;
  std::vector<uint64_t> present_indices;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_NODEVALUERANKING_H_
