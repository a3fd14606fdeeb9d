#ifndef QUILLMOOR_RANDOMTREELEAFSUMS_H_
#define QUILLMOOR_RANDOMTREELEAFSUMS_H_

#include <cstdint>

#include "tree/kernels/leafSumKernels.h"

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

// sums[slot] = the sum of y[i] over the samples i = 0 .. n-1 that reach the
// terminal node of that slot, for slots 0 .. num_slots-1 (slots no node
// names stay 0). Each sample is added in lane i mod 16 of its terminal node,
// lanes in sample order, then the 16 lanes in lane order: every kernel adds
// the same numbers in the same order. num_nodes and num_slots are at most
// kMaxLeafSumNodes.
void sumLeavesInFixedOrder(const LeafSumNode* nodes, uint64_t num_nodes, const double* y, uint64_t n, double* sums,
    uint64_t num_slots);

// An upper bound of the score of a random tree (the sum over its terminal
// nodes of S^2 / n_l, divided by the number of samples) as the regression
// kind computes it from sums added in each node's own order, given the same
// nodes' sums added in any other order (`sums`), their sizes, and a bound of
// every response's magnitude. Infinite or NaN when no bound is found (the
// caller then compares nothing). Holds for at most kMaxLeafSumNodes nodes.
double randomTreeScoreBound(const double* sums, const uint64_t* sizes, uint64_t num_leaves, double max_magnitude);

}  // namespace quillmoor

#endif  // QUILLMOOR_RANDOMTREELEAFSUMS_H_
