#ifndef QUILLMOOR_RANDOMTREECODES_H_
#define QUILLMOOR_RANDOMTREECODES_H_

#include <cstdint>
#include <vector>

#include "Data.h"
#include "ValueMarks.h"
#include "levelMasks.h"

namespace quillmoor {

// What the random trees of one tree read about their variables, prepared
// once per tree: for every root variable a code per row.
//
// Ordered variables: codes order the rows as their values do and are equal
// exactly for equal values (the value index of a sorted matrix, or the rank
// among the distinct values of the bootstrap sample); each code stands for
// one value (codeValue). Unordered variables: the code is the level's bit in
// a level mask plus 1, or 0 for a value without a level bit.
//
// The split point of a random-tree node is drawn among the node's distinct
// codes (countDistinct, then selectNeighbours): a bit set over the codes of
// the variable marks those present, and counting and selecting walk its
// words; small nodes of variables with many codes sort their codes instead.
// The top node of every random tree holds the whole bootstrap sample, so its
// distinct codes are collected once per variable and kept.
//
// For a large sample the codes are also laid out by position (alignCodes):
// one array of 32-bit codes per variable, parallel to sampleIDs and moved
// with it by every partition, so that the random trees read their codes in
// sequence instead of through the rows.
class RandomTreeCodes {
 public:
  // Prepares the codes of root_varIDs for the rows in sampleIDs, 32 bits
  // each (half the cache room of the value index). With use_value_index the
  // matrix is sorted and the codes of plain ordered columns are their value
  // index entries. False when a variable has more codes than 32 bits hold.
  bool build(const Data& data, const std::vector<uint32_t>& sampleIDs, const std::vector<uint64_t>& root_varIDs,
      bool use_value_index);
  void release();

  // Lays the codes out by position of sampleIDs.
  void alignCodes(const std::vector<uint32_t>& sampleIDs);
  bool isAligned() const { return aligned; }
  uint64_t numVars() const { return varIDs.size(); }
  // The codes of root variable k by position, when aligned.
  uint32_t* alignedCodes(uint64_t k) { return aligned_codes.data() + k * whole_sample_size; }

  // Calls body with a reader of root variable k's codes for the positions
  // start, start + 1, ... (argument 0, 1, ...).
  template <typename Body>
  void withCodes(uint64_t k, const uint32_t* sampleIDs, uint64_t start, Body body) const {
    if (aligned) {
      const uint32_t* position_codes = aligned_codes.data() + k * whole_sample_size + start;
      body([position_codes](uint64_t i) -> uint64_t { return position_codes[i]; });
    } else {
      const uint32_t* column = codes[k];
      const uint32_t* ids = sampleIDs + start;
      body([column, ids](uint64_t i) -> uint64_t { return column[ids[i]]; });
    }
  }

  bool isOrdered(uint64_t k) const { return ordered[k] != 0; }

  // True when the samples of positions start .. end-1 do not all share one
  // code of root variable k.
  bool hasTwoCodes(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end) const;

  // Number of distinct codes of ordered root variable k among the samples
  // of positions start .. end-1; prepares selectNeighbours.
  uint64_t countDistinct(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end);
  // The distinct codes of ordered root variable k over the whole sample,
  // ascending; collected on first use and kept.
  const std::vector<uint64_t>& wholeSampleCodes(uint64_t k, const uint32_t* sampleIDs);
  // The t-th and (t+1)-th smallest of the distinct codes just counted.
  void selectNeighbours(uint64_t t, uint64_t& lower, uint64_t& upper);
  // The codes of the samples of the range just counted, in sample order
  // (not kept with aligned codes, which are in sample order already).
  const uint32_t* countedCodes() const { return node_codes.data(); }
  // The codes of root variable k of the samples of positions start .. end-1,
  // in sample order, gathered into the buffer countedCodes reads.
  const uint32_t* gatherCodes(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end);

  // Value an ordered variable's code stands for.
  double codeValue(uint64_t k, uint64_t code) const {
    return local_values[k].empty() ? data->getUniqueValue(varIDs[k], code) : local_values[k][code];
  }

  // Level bits of unordered root variable k present among the samples of
  // positions start .. end-1; has_levelless tells whether a value without a
  // level bit occurs.
  uint64_t presentLevels(uint64_t k, const uint32_t* sampleIDs, uint64_t start, uint64_t end,
      bool& has_levelless) const;

 private:
  void buildLocalRanks(uint64_t k, const std::vector<uint32_t>& sampleIDs);
  void buildLevelCodes(uint64_t k, const std::vector<uint32_t>& sampleIDs);
  void buildIndexCodes(uint64_t k, const std::vector<uint32_t>& sampleIDs);

  // Sorts `sorted_codes` (the node's codes) and removes repeats.
  void sortCodes();

  const Data* data = nullptr;
  std::vector<uint64_t> varIDs;
  std::vector<unsigned char> ordered;
  std::vector<uint64_t> num_codes;
  std::vector<const uint32_t*> codes;
  // Codes built here (variables that are not plain sorted columns), and the
  // values of locally ranked codes.
  std::vector<std::vector<uint32_t>> local_codes;
  std::vector<std::vector<double>> local_values;
  // Distinct codes of the whole sample per variable; valid when the flag is set.
  std::vector<std::vector<uint64_t>> whole_sample_codes;
  std::vector<unsigned char> whole_sample_known;
  uint64_t whole_sample_size = 0;

  // State of the last count: the codes marked in `marks`, or the sorted list
  // `sorted_codes` when sorted_count is set; the codes of the range in
  // sample order.
  ValueMarks marks;
  std::vector<uint64_t> sorted_codes;
  bool sorted_count = false;
  std::vector<uint32_t> node_codes;

  bool aligned = false;
  std::vector<uint32_t> aligned_codes;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_RANDOMTREECODES_H_
