#ifndef QUILLMOOR_LEAFSUMKERNELS_H_
#define QUILLMOOR_LEAFSUMKERNELS_H_

// Kernels of the response sums of a random tree's terminal nodes
// (randomTreeLeafSums.h): the walk of the samples down the tree in a fixed
// order, and the sum of responses read through rows. The vector versions
// (AVX-512) are chosen once from the CPU's features (kernelTable.h); the
// walk's versions add the same numbers in the same lanes.

#include <cstdint>

#include "common/cpuFeatures.h"
#include "tree/kernels/bitKernels.h"

namespace quillmoor {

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

inline bool isSplitNode(const LeafSumNode& node) {
  return node.codes != nullptr || node.short_codes != nullptr;
}

// The walk keeps one lane mask per node.
constexpr uint64_t kMaxLeafSumNodes = 32;

// Lanes of the walk: sample i is added in lane i mod kLeafSumLanes of its
// terminal node's slot.
constexpr uint64_t kLeafSumLanes = 16;

// lane_sums[slot * kLeafSumLanes + lane] += y[i] for every sample i =
// 0 .. n-1, lane i mod kLeafSumLanes, slot that of the terminal node it
// reaches, samples in order (the lanes of the slots must start at 0). By
// the vector kernel where leafSumsAreFast, else the portable walk.
void sumLeafLanes(const LeafSumNode* nodes, uint64_t num_nodes, uint64_t num_slots, const double* y, uint64_t n,
    double* lane_sums);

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

// The versions, for the kernel table and the tests; the vector walk takes
// only the trees of leafSumsAreFast.
namespace portable {
void sumLeafLanes(const LeafSumNode* nodes, uint64_t num_nodes, const double* y, uint64_t n, double* lane_sums);
double sumGathered(const double* column, const uint32_t* rows, uint64_t n);
}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)
namespace avx512 {
void sumLeafLanes(const LeafSumNode* nodes, uint64_t num_nodes, const double* y, uint64_t n, double* lane_sums);
double sumGathered(const double* column, const uint32_t* rows, uint64_t n);
}  // namespace avx512
#endif  // QUILLMOOR_X86_KERNELS

}  // namespace quillmoor

#endif  // QUILLMOOR_LEAFSUMKERNELS_H_
