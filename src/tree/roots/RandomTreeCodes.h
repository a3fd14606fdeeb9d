#ifndef QUILLMOOR_RANDOMTREECODES_H_
#define QUILLMOOR_RANDOMTREECODES_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "data/Data.h"
#include "tree/kernels/bitKernels.h"
#include "tree/kernels/kernelTable.h"
#include "tree/model/levelMasks.h"
#include "tree/search/ValueMarks.h"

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
// A node a few splits below the top is also answered without its samples
// (countDistinctByOrders): per ordered root variable k, the distinct rows of
// the sample sorted by their code of k (with, for ties, the marks of the
// positions that continue a run of equal codes) and, for every other root
// variable, its codes in that order. A node is the rows that meet its
// ancestors' splits: those on k cut a range of the order, those on other
// variables keep the positions whose codes lie on the node's side. The
// number of distinct codes is then a count of marks (the first of each run),
// and the t-th one a select: the same counts and draws as marking the node's
// codes, with no read of its samples.
//
// For a large sample the codes are also laid out by position (alignCodes):
// one array of codes per variable, parallel to sampleIDs and moved with it by
// every partition, so that the random trees read their codes in sequence
// instead of through the rows. Where the CPU moves them by vectors, they are
// short codes of 16 bits (what each partition moves and each mark reads
// shrinks by half). An ordered variable's short code is the rank of its code
// among the whole sample's distinct codes (wholeSampleCodes), which orders
// and ties the samples alike, where the ranks fit 16 bits; beyond, it is a
// coarse code: the distinct codes in order are cut into buckets of about
// equal numbers of samples, and a sample's short code is its bucket. Coarse
// codes still order the samples (a higher bucket holds only higher codes),
// and a sample in the bucket of a split's limit is decided by its own code,
// read through its row: a bucket holds a handful of samples, so few are.
// An unordered variable keeps its level code.
class RandomTreeCodes {
 public:
  // Prepares the codes of root_varIDs for the rows in sampleIDs, 32 bits
  // each (half the cache room of the value index). With use_value_index the
  // matrix is sorted and the codes of plain ordered columns are their value
  // index entries. False when a variable has more codes than 32 bits hold.
  bool build(const Data& data, const std::vector<uint32_t>& sampleIDs, const std::vector<uint64_t>& root_varIDs,
      bool use_value_index);
  void release();

  // Lays the codes out by position of sampleIDs, as short codes when
  // allow_short.
  void alignCodes(const std::vector<uint32_t>& sampleIDs, bool allow_short);
  bool isAligned() const { return aligned; }
  bool hasShortCodes() const { return short_aligned; }
  uint64_t numVars() const { return varIDs.size(); }
  // The codes of root variable k by position, when aligned (32 bits) or
  // aligned short.
  uint32_t* alignedCodes(uint64_t k) { return aligned_codes.data() + k * whole_sample_size; }
  uint16_t* alignedShortCodes(uint64_t k) { return short_codes.data() + k * whole_sample_size; }
  // The short code limit of ordered root variable k for the code limit
  // `limit`, a code of the sample: a short code lies above it exactly when
  // its code lies above `limit`. Where the limit's bucket holds higher codes
  // too, the samples of that bucket are decided by their codes, read through
  // `rows` (the rows of the positions compared, in their order).
  ShortCodeLimit shortLimit(uint64_t k, uint64_t limit, const uint32_t* rows) const;
  // The short code of ordered root variable k's code `code` (a code of the
  // sample), where the aligned codes are short.
  uint16_t shortCodeOf(uint64_t k, uint64_t code) const { return short_of_codes[k][code]; }
  // Whether root variable k's short codes are coarse.
  bool hasCoarseCodes(uint64_t k) const { return short_aligned && coarse[k] != 0; }

  // Calls body with a reader of root variable k's codes for the positions
  // start, start + 1, ... (argument 0, 1, ...): ranks or coarse codes where
  // the aligned codes are short. Ranks compare as the codes do; coarse codes
  // only order them (hasCoarseCodes), and a reader that needs them exact
  // reads through the rows.
  template <typename Body>
  void withCodes(uint64_t k, const uint32_t* sampleIDs, uint64_t start, Body body) const {
    if (short_aligned) {
      const uint16_t* position_codes = short_codes.data() + k * whole_sample_size + start;
      body([position_codes](uint64_t i) -> uint64_t { return position_codes[i]; });
    } else if (aligned) {
      const uint32_t* position_codes = aligned_codes.data() + k * whole_sample_size + start;
      body([position_codes](uint64_t i) -> uint64_t { return position_codes[i]; });
    } else {
      const uint32_t* column = codes[k];
      const uint32_t* ids = sampleIDs + start;
      body([column, ids](uint64_t i) -> uint64_t { return column[ids[i]]; });
    }
  }

  bool isOrdered(uint64_t k) const { return ordered[k] != 0; }
  // Root variable k's code of every row.
  const uint32_t* column(uint64_t k) const { return codes[k]; }
  // Whether every row number lies below 2^31, as vector gathers need.
  bool rowsFitGathers() const { return quillmoor::rowsFitGathers(data->getNumRows()); }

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

  // One split above a node: root variable k, the code limit (a sample goes
  // right when its code is above it) and the side of the node.
  struct Condition {
    uint32_t k;
    uint32_t limit;
    bool right;
  };
  // Prepares countDistinctByOrders for the distinct rows among `size` rows
  // (after build).
  void buildOrders(const uint32_t* sampleIDs, uint64_t size);
  bool hasOrders() const { return !order_rows.empty(); }
  // Number of distinct rows the orders hold.
  uint64_t numDistinctRows() const { return num_distinct_rows; }
  // As countDistinct, for the node of the sample whose rows meet every
  // condition (all on ordered root variables); prepares selectNeighbours.
  uint64_t countDistinctByOrders(uint64_t k, const Condition* conditions, uint64_t num_conditions);
  // Whether the last count gathered the node's codes in sample order
  // (countedCodes).
  bool nodeCodesGathered() const { return counted_gathered; }
  // The codes of the samples of the range just counted, in sample order
  // (gathered only where the count read them through the rows: aligned
  // codes other than coarse ones are in sample order already).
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
  // Tests lower max_short_codes through their one access point.
  friend class TreeTestAccess;

  void buildLocalRanks(uint64_t k, const std::vector<uint32_t>& sampleIDs);
  void buildLevelCodes(uint64_t k, const std::vector<uint32_t>& sampleIDs);
  void buildIndexCodes(uint64_t k, const std::vector<uint32_t>& sampleIDs);

  // Sorts `sorted_codes` (the node's codes) and removes repeats.
  void sortCodes();
  // Codes of root variable a in the order of variable k, built on first use;
  // and its short codes (where aligned short), for the conditions on a.
  const uint32_t* orderKeys(uint64_t k, uint64_t a);
  const uint16_t* shortOrderKeys(uint64_t k, uint64_t a);

  const Data* data = nullptr;
  std::vector<uint64_t> varIDs;
  std::vector<unsigned char> ordered;
  std::vector<uint64_t> num_codes;
  std::vector<const uint32_t*> codes;
  // Codes built here (variables that are not plain sorted columns), and the
  // values of locally ranked codes.
  std::vector<std::vector<uint32_t>> local_codes;
  // Codes of the variables with one value only, shared (buildIndexCodes).
  std::vector<uint32_t> constant_codes;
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
  enum class CountKind { MARKS, SORTED, ORDERS };
  CountKind count_kind = CountKind::MARKS;
  std::vector<uint32_t> node_codes;

  // The orders: per ordered root variable k its distinct rows sorted by
  // code (order_rows[k]), the codes of variable a in that order
  // (order_keys[k * numVars() + a], on first use) and the continuation
  // marks of its ties (order_continues[k], empty without ties). The keys
  // are kept by pair only once used: a table of every pair would grow with
  // the square of the root variables (25 million pairs for 5,000 of them,
  // per tree), while a random tree reads a few dozen.
  std::vector<std::vector<uint32_t>> order_rows;
  std::unordered_map<uint64_t, std::vector<uint32_t>> order_keys;
  std::unordered_map<uint64_t, std::vector<uint16_t>> short_order_keys;
  // Where the pairs are few (kMaxKeyTablePairs), the keys of each pair by
  // its index as well, once built: a random tree looks them up for every
  // count and draw by the orders, and on small samples the hashing cost a
  // share of the whole tree. Null where not built yet.
  static constexpr uint64_t kMaxKeyTablePairs = 4096;
  std::vector<const uint32_t*> order_key_table;
  std::vector<std::vector<uint64_t>> order_continues;
  // Marks of the last count by orders over the positions from order_start
  // of the order of order_k; and the continuation marks of that range.
  std::vector<uint64_t> member_words;
  std::vector<uint64_t> range_continues;
  uint64_t order_start = 0;
  uint64_t order_k = 0;
  uint64_t num_distinct_rows = 0;

  bool aligned = false;
  std::vector<uint32_t> aligned_codes;
  bool short_aligned = false;
  std::vector<uint16_t> short_codes;
  // The number of short codes an ordered variable may use (at most
  // 65,536); fewer make coarse codes of small samples.
  uint64_t max_short_codes = uint64_t(1) << 16;
  // Per root variable: whether its short codes are coarse; per ordered root
  // variable the short code (rank or bucket) of each code of the sample.
  std::vector<unsigned char> coarse;
  std::vector<std::vector<uint16_t>> short_of_codes;
  bool counted_gathered = false;
  // Whether the last count marked or sorted short codes (ranks, which
  // selectNeighbours turns back into codes) and of which variable.
  bool counted_short = false;
  uint64_t counted_k = 0;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_RANDOMTREECODES_H_
