#ifndef QUILLMOOR_PROXIMITY_H_
#define QUILLMOOR_PROXIMITY_H_

#include <cstdint>
#include <limits>
#include <vector>

namespace quillmoor {

// Proximities of rows in a forest: the share of trees in which two rows
// reach the same terminal node. They are counted from the terminal node of
// every row in every tree, tree by tree grouping the rows by node, so that
// the work grows with the sizes of the terminal nodes rather than with the
// square of the number of rows for every tree.
//
// With out-of-bag flags, a tree counts for a pair only when both rows are
// out of its bag: the share is the number of such trees placing the two in
// one node over the number of trees in which both are out of bag (NaN when
// there is none). A row is always at proximity 1 to itself.
class ProximityCounter {
 public:
  // terminal_nodeIDs: the node of row i in tree t at [t * num_rows + i].
  // out_of_bag: empty, or one flag per row for every tree.
  // Throws std::invalid_argument when the sizes disagree or the rows cannot
  // be numbered in 32 bits.
  ProximityCounter(uint64_t num_rows, uint64_t num_trees, const std::vector<uint64_t>& terminal_nodeIDs,
      const std::vector<std::vector<bool>>& out_of_bag, uint32_t num_threads);

  // The whole matrix, column-major (num_rows x num_rows), written to
  // `result`, which holds num_rows * num_rows values.
  void dense(double* result) const;

  // Per row, the k other rows of highest proximity (ties by lower row
  // number), in order: row i's r-th neighbour at [r * num_rows + i] of
  // `index` (kNoRow where fewer than k rows ever share a node with it) and
  // of `proximity` (NaN there).
  void nearest(uint64_t k, std::vector<uint64_t>& index, std::vector<double>& proximity) const;

  static constexpr uint64_t kNoRow = std::numeric_limits<uint64_t>::max();

 private:
  // The rows that share row i's node in tree t (itself included), counted
  // into `counts`; rows counted for the first time are added to `touched`.
  void countRow(uint64_t row, std::vector<uint32_t>& counts, std::vector<uint32_t>& touched) const;
  // Trees that count for the pair (i, j).
  uint32_t pairTrees(uint64_t i, uint64_t j) const;
  // Runs fn(item) for items 0 .. num_items - 1 on the counter's threads; the
  // calling thread polls the host for a user interrupt meanwhile and throws
  // UserInterrupt after the workers have stopped.
  template <typename Fn>
  void forEachItem(uint64_t num_items, const Fn& fn) const;

  uint64_t num_rows;
  uint64_t num_trees;
  uint32_t num_threads;
  bool out_of_bag_only;
  // Per tree, the rows (out-of-bag ones only, when so asked) ordered by
  // terminal node: members[t * num_rows + position].
  std::vector<uint32_t> members;
  // Per tree and row, the range of row's node among the tree's members:
  // [node_begin, node_end), both empty for a row in the bag.
  std::vector<uint32_t> node_begin;
  std::vector<uint32_t> node_end;
  // Per row, one bit per tree that has it out of bag.
  uint64_t words_per_row = 0;
  std::vector<uint64_t> out_of_bag_bits;
};

}  // namespace quillmoor

#endif  // QUILLMOOR_PROXIMITY_H_
