#ifndef QUILLMOOR_KERNELTABLE_H_
#define QUILLMOOR_KERNELTABLE_H_

// The version of every kernel this CPU runs, chosen once. Each family
// (bitKernels.h, rankKernels.h, partitionKernels.h, regressionKernels.h,
// leafSumKernels.h) declares a portable version of each kernel and the
// versions for wider instructions beside it; the table below holds the ones
// that the CPU's features (cpuFeatures.h) allow, filled on first use. The
// families' functions call through it, so that no algorithm asks the CPU
// itself, and all versions of a kernel give the same results bit for bit.

#include <cstdint>

#include "common/cpuFeatures.h"
#include "tree/kernels/bitKernels.h"
#include "tree/kernels/leafSumKernels.h"

namespace quillmoor {

struct KernelTable {
  // Bits: marks by comparison, counts and selections.
  void (*markAbove)(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above, uint64_t* words);
  void (*markShortAbove)(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool keep, bool above,
      uint64_t* words);
  void (*markAboveAt)(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words);
  void (*markNotAtMost)(const double* values, uint64_t size, double split_value, uint64_t* words);
  uint64_t (*countMarks)(const uint64_t* words, uint64_t num_words);
  uint64_t (*prefixCounts)(const uint64_t* words, uint64_t first, uint64_t last, uint64_t* prefix);
  uint64_t (*selectMark)(const uint64_t* words, uint64_t rank);
  uint64_t (*selectInWord)(uint64_t word, uint64_t rank);

  // Node value ranking. A ranking by comparison takes nodes of up to
  // compareMax entries (0: the vector compares are not available, and a
  // small sort costs less than the portable version).
  void (*gatherEntries)(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out);
  void (*entryRange)(const uint32_t* entries, uint64_t size, uint32_t& lowest, uint32_t& highest);
  void (*ranksFromMarks)(const uint64_t* words, const uint64_t* prefix, uint64_t first_word, const uint32_t* entries,
      uint64_t size, uint32_t* ranks);
  uint64_t compareMax;
  uint64_t (*rankByComparison)(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below);

  // Partition of 2-, 4- and 8-byte elements; null where the portable
  // kernel serves (SamplePartition finds the moves once and replays them).
  void (*partition16)(uint16_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint16_t* back_list,
      uint16_t* token_list);
  void (*partition32)(uint32_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint32_t* back_list,
      uint32_t* token_list);
  void (*partition64)(uint64_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint64_t* back_list,
      uint64_t* token_list);

  // Regression search. The right sums stay in registers up to
  // registerSplitPoints split points, and the whole small-node search runs
  // at once up to smallNodeMax samples (0: not with this CPU).
  uint64_t registerSplitPoints;
  void (
      *sumAboveRanks)(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits, double* sums);
  void (*sumAbovePoints)(const uint32_t* ranks, const double* responses, uint64_t size, const uint32_t* points,
      uint64_t num_points, double* sums);
  void (*rightDecreases)(const double* sums, const uint64_t* counts, uint64_t num_splits, double node_sum,
      uint64_t node_size, double* decreases);
  uint64_t smallNodeMax;
  bool (*searchSmallNode)(const uint32_t* column, const uint32_t* rows, const double* responses, uint64_t size,
      uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower_entry,
      uint32_t& upper_entry);

  // Leaf sums of a random tree: whether the vector walk and gathered sums
  // run on this CPU at all.
  bool leafSumVectors;
  void (*sumLeafLanes)(const LeafSumNode* nodes, uint64_t num_nodes, const double* y, uint64_t n, double* lane_sums);
  double (*sumGathered)(const double* column, const uint32_t* rows, uint64_t n);
};

// The kernels of this CPU.
const KernelTable& kernels();

// The table for given features; kernels() is this of cpuFeatures().
KernelTable kernelTableFor(const CpuFeatures& features);

// Tests and benchmarks run every version on the same machine: caps the CPU
// features (capCpuFeaturesForTesting) and fills the table anew, or lifts the
// cap. Not for use while trees grow.
void capKernelsForTesting(SimdLevel simd, bool popcnt, bool vpopcntdq = true);
void resetKernelsForTesting();

// Whether every row number of a data set of num_rows rows lies below 2^31:
// the vector gathers take row numbers as signed 32-bit offsets, so the
// kernels that read through rows need it.
inline bool rowsFitGathers(uint64_t num_rows) {
  return num_rows <= (uint64_t(1) << 31);
}

}  // namespace quillmoor

#endif  // QUILLMOOR_KERNELTABLE_H_
