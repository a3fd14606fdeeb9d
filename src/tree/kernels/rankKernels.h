#ifndef QUILLMOOR_RANKKERNELS_H_
#define QUILLMOOR_RANKKERNELS_H_

// Kernels of the ranking of a node's values (NodeValueRanking): the node's
// value index entries read through its rows, their range, and their ranks
// by comparison or from marks (bitKernels.h). Each has a portable version
// and versions for wider instructions, chosen once from the CPU's features
// (kernelTable.h); all give the same entries and ranks.

#include <cstdint>

#include "common/cpuFeatures.h"

namespace quillmoor {

// out[i] = column[rows[i]], i < size. Every row must lie below 2^31
// (rowsFitGathers).
void gatherEntries(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out);

// The lowest and the highest of size > 0 entries.
void entryRange(const uint32_t* entries, uint64_t size, uint32_t& lowest, uint32_t& highest);

// ranks[i], the number of marks below entries[i]: the marks before its word
// (prefix, counted from word first_word on; prefixCounts) and those below it
// in its own word.
void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word, const uint32_t* entries,
    uint64_t size, uint32_t* ranks);

// Ranks of a few value index entries by comparing each with all others:
// ranks[j] the number of distinct entries below entries[j]; returns the
// number of distinct entries. With `below`, also below[j], the number of
// entries (not distinct) smaller than entries[j]. Only where
// rankByComparisonApplies(size): the vector kernels take 32 or 64 entries,
// and without them a small sort costs less.
constexpr uint64_t kRankByComparisonMax = 64;
bool rankByComparisonApplies(uint64_t size);
uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below = nullptr);

// The versions, for the kernel table and the tests. rankByComparison takes
// up to kRankByComparisonMax entries in every version (AVX2 up to 32), and
// always a `below`.
namespace portable {
void gatherEntries(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out);
void entryRange(const uint32_t* entries, uint64_t size, uint32_t& lowest, uint32_t& highest);
void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word, const uint32_t* entries,
    uint64_t size, uint32_t* ranks);
uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below);
}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)
namespace popcnt {
void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word, const uint32_t* entries,
    uint64_t size, uint32_t* ranks);
}  // namespace popcnt
namespace avx2 {
constexpr uint64_t kRankByComparisonMax = 32;
uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below);
}  // namespace avx2
namespace avx512 {
void gatherEntries(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out);
void entryRange(const uint32_t* entries, uint64_t size, uint32_t& lowest, uint32_t& highest);
// With VPOPCNTDQ.
void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word, const uint32_t* entries,
    uint64_t size, uint32_t* ranks);
uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below);
}  // namespace avx512
#endif  // QUILLMOOR_X86_KERNELS

}  // namespace quillmoor

#endif  // QUILLMOOR_RANKKERNELS_H_
