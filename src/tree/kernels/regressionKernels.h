#ifndef QUILLMOOR_REGRESSIONKERNELS_H_
#define QUILLMOOR_REGRESSIONKERNELS_H_

// Kernels of the regression tree's split search, with a portable version and
// versions for wider instructions chosen once from the CPU's features
// (kernelTable.h). They
// add and divide the same numbers in the same order as the portable loops,
// so every sum and every decrease is the same bit for bit.

#include <cstdint>

#include "common/cpuFeatures.h"

namespace quillmoor {

// Split points a kernel keeps in vector registers: the exact sums of
// sumAboveRanks are computed this way up to this many split points.
constexpr uint64_t kRegisterSplitPoints = 64;

// Whether sumAboveRanks runs in registers for num_splits split points.
bool sumsAboveRanksInRegisters(uint64_t num_splits);

// sums[j], j < num_splits: the responses of the samples whose rank is above
// j, added in sample order (each response added once to every split point
// below its rank). Overwrites sums[0 .. num_splits-1].
void sumAboveRanks(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits, double* sums);

// sums[k], k < num_points: the responses of the samples whose rank is above
// points[k], added in sample order. A few split points of many at once: one
// pass over the samples for up to eight points, where AVX-512 allows.
void sumAbovePoints(const uint32_t* ranks, const double* responses, uint64_t size, const uint32_t* points,
    uint64_t num_points, double* sums);

// decreases[j] = S_L^2 / n_L + S_R^2 / n_R of split point j, with S_R =
// sums[j], n_R = counts[j] and the left side the rest of the node; j <
// num_splits. Points with an empty side get a value no search reads.
void rightDecreases(const double* sums, const uint64_t* counts, uint64_t num_splits, double node_sum,
    uint64_t node_size, double* decreases);

// The whole small-q search of one variable over a small node at once, where
// AVX-512 allows: the value index entries of the rows (column[rows[i]], rows
// below 2^31), their ranks (nan_entry, the NaN's entry, ranks 0: it exceeds
// no split point), the exact right sums and counts of every split point, the
// decreases, and the first split point whose decrease exceeds
// best_decrease. True with its decrease and the index entries it lies
// between, when there is one; false otherwise, also when the kernel does not
// apply (kSmallNodeSearchMax samples at most).
constexpr uint64_t kSmallNodeSearchMax = 64;
bool smallNodeSearchApplies(uint64_t size);
bool searchSmallNode(const uint32_t* column, const uint32_t* rows, const double* responses, uint64_t size,
    uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower_entry,
    uint32_t& upper_entry);

// The versions, for the kernel table and the tests; sumAboveRanks of
// AVX-512 takes up to kRegisterSplitPoints split points, and every
// searchSmallNode up to kSmallNodeSearchMax samples.
namespace portable {
void sumAboveRanks(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits, double* sums);
void sumAbovePoints(const uint32_t* ranks, const double* responses, uint64_t size, const uint32_t* points,
    uint64_t num_points, double* sums);
void rightDecreases(const double* sums, const uint64_t* counts, uint64_t num_splits, double node_sum,
    uint64_t node_size, double* decreases);
bool searchSmallNode(const uint32_t* column, const uint32_t* rows, const double* responses, uint64_t size,
    uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower_entry,
    uint32_t& upper_entry);
}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)
namespace avx512 {
void sumAboveRanks(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits, double* sums);
void sumAbovePoints(const uint32_t* ranks, const double* responses, uint64_t size, const uint32_t* points,
    uint64_t num_points, double* sums);
void rightDecreases(const double* sums, const uint64_t* counts, uint64_t num_splits, double node_sum,
    uint64_t node_size, double* decreases);
bool searchSmallNode(const uint32_t* column, const uint32_t* rows, const double* responses, uint64_t size,
    uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower_entry,
    uint32_t& upper_entry);
}  // namespace avx512
#endif  // QUILLMOOR_X86_KERNELS

}  // namespace quillmoor

#endif  // QUILLMOOR_REGRESSIONKERNELS_H_
