#ifndef QUILLMOOR_RANDOMTREELEAFSUMS_H_
#define QUILLMOOR_RANDOMTREELEAFSUMS_H_

#include <cstdint>

#include "tree/kernels/bitKernels.h"

namespace quillmoor {

// The response sums of a random tree's terminal nodes, read in a fixed order
// of the bootstrap sample instead of the order the partitions leave.
//
// Summing a terminal node in its own order reads the response of every
// sample through its row, a random read per sample of a column that a large
// sample does not keep in the caches. Here the responses and the codes of the
// root variables lie in one order fixed for the whole growth, and every
// sample is routed down the random tree by its codes, 16 at a time: all reads
// are in sequence. Such a sum adds the same numbers in another order, so it
// differs from the node's own sum in its last bits; randomTreeScoreBound
// turns it into a bound of the score the exact sums give.

// A node of the random tree as the walk reads it. Nodes are listed by ID, and
// every child has a larger ID than its parent.
struct LeafSumNode {
  // Split node: the split variable's codes in the fixed order; a sample goes
  // right when its code is above `limit`. Terminal node: null.
  const uint32_t* codes;
  uint32_t limit;
  uint32_t left;
  uint32_t right;
  // Terminal node: where its sum goes.
  uint32_t slot;
  // Split node by 16-bit codes instead (codes null): the split variable's
  // short codes in the fixed order, and their limit (shortCodeAbove; its
  // rows are the fixed order's).
  const uint16_t* short_codes = nullptr;
  ShortCodeLimit short_limit{};
};

inline bool isSplitNode(const LeafSumNode& node) { return node.codes != nullptr || node.short_codes != nullptr; }

// The walk keeps one lane mask per node.
constexpr uint64_t kMaxLeafSumNodes = 32;

// sums[slot] = the sum of y[i] over the samples i = 0 .. n-1 that reach the
// terminal node of that slot, for slots 0 .. num_slots-1 (slots no node
// names stay 0). Each sample is added in lane i mod 16 of its terminal node,
// lanes in sample order, then the 16 lanes in lane order: every kernel adds
// the same numbers in the same order. num_nodes and num_slots are at most
// kMaxLeafSumNodes.
void sumLeavesInFixedOrder(const LeafSumNode* nodes, uint64_t num_nodes, const double* y, uint64_t n,
    double* sums, uint64_t num_slots);

// Whether this CPU runs the vector kernel of sumLeavesInFixedOrder at all.
bool leafSumKernelAvailable();

// Whether sumLeavesInFixedOrder has a vector kernel for this tree on this
// CPU (up to 16 nodes, 8 terminal nodes and 4 split variables, all split by
// 32-bit codes or all by short codes, AVX-512); the portable walk costs more
// than the sums it would spare.
bool leafSumsAreFast(const LeafSumNode* nodes, uint64_t num_nodes, uint64_t num_slots);

// The sum of column[rows[i]] over i = 0 .. n-1 in an order of this
// function's choosing (many partial sums at once, with the vector gathers
// of AVX-512; every row below 2^31): a node's responses read where the
// partitions left them, for randomTreeScoreBound. Only where
// leafSumKernelAvailable(); elsewhere it would cost as much as the sum in
// order that it is to spare.
double sumGatheredResponses(const double* column, const uint32_t* rows, uint64_t n);

// An upper bound of the score of a random tree (the sum over its terminal
// nodes of S^2 / n_l, divided by the number of samples) as the regression
// kind computes it from sums added in each node's own order, given the same
// nodes' sums added in any other order (`sums`), their sizes, and a bound of
// every response's magnitude. Infinite or NaN when no bound is found (the
// caller then compares nothing). Holds for at most kMaxLeafSumNodes nodes.
double randomTreeScoreBound(const double* sums, const uint64_t* sizes, uint64_t num_leaves, double max_magnitude);

}  // namespace quillmoor

#endif  // QUILLMOOR_RANDOMTREELEAFSUMS_H_
