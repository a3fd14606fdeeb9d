#ifndef QUILLMOOR_BESTSPLIT_H_
#define QUILLMOOR_BESTSPLIT_H_

#include <cstdint>

#include "tree/search/splitValues.h"

namespace quillmoor {

// Best decrease of a search before any candidate: every real decrease is at
// least 0, so the first candidate replaces it; a node whose search ends
// with it has no split.
constexpr double kNoDecrease = -1;

// No value index entry is known for a split.
constexpr uint64_t kNoIndexEntry = ~uint64_t(0);

// The best split that the searches of one node have found so far, over the
// variables searched before: a view of the three results that the value
// searches take by reference (best_split_value, best_split_varID,
// best_decrease).
class BestSplit {
 public:
  BestSplit(double& value, uint64_t& varID, double& decrease) : value(value), varID(varID), decrease(decrease) {}

  // Only a strictly greater decrease replaces the best, so that the first of
  // equal candidates stays.
  bool improves(double candidate_decrease) const { return candidate_decrease > decrease; }
  void take(double candidate_decrease, double split_value, uint64_t split_varID,
      uint64_t largest_left_entry = kNoIndexEntry) {
    decrease = candidate_decrease;
    value = split_value;
    varID = split_varID;
    left_entry = largest_left_entry;
    upper_entry = kNoIndexEntry;
  }
  // As take, for a split between the distinct values of value index entries
  // lower and upper: its split value (their midpoint) is read by settle.
  // The distinct values lie scattered over a large array, and most
  // candidates are overtaken before the node's search ends: reading only
  // the winner's two values saves cache misses.
  void takeEntries(double candidate_decrease, uint64_t split_varID, uint64_t lower, uint64_t upper,
      uint64_t largest_left_entry) {
    decrease = candidate_decrease;
    varID = split_varID;
    left_entry = largest_left_entry;
    lower_entry = lower;
    upper_entry = upper;
  }
  // Writes the split value of a split taken by takeEntries, from the
  // distinct values data holds (getUniqueValue). Called when the search is
  // over, before the value is read.
  template <typename Data>
  void settle(const Data& data) {
    if (upper_entry != kNoIndexEntry) {
      value = midpointSplitValue(data.getUniqueValue(varID, lower_entry), data.getUniqueValue(varID, upper_entry));
      upper_entry = kNoIndexEntry;
    }
  }

  // Whether the split value waits for settle, and the entries it lies
  // between.
  bool valuePending() const { return upper_entry != kNoIndexEntry; }
  uint64_t lowerEntry() const { return lower_entry; }
  uint64_t upperEntry() const { return upper_entry; }

  // Split value: a threshold, or a level mask held as a double.
  double& value;
  // Split variable as the search saw it (possibly a shadow column).
  uint64_t& varID;
  // Decrease of the split; kNoDecrease while none is found.
  double& decrease;
  // Value index entry of the largest value that goes left, when the search
  // ranked by the value index (else kNoIndexEntry): the partition then finds
  // its side without searching the distinct values.
  uint64_t left_entry = kNoIndexEntry;

 private:
  // The value index entries around a split taken by takeEntries, until
  // settle; upper_entry is kNoIndexEntry otherwise.
  uint64_t lower_entry = kNoIndexEntry;
  uint64_t upper_entry = kNoIndexEntry;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_BESTSPLIT_H_
