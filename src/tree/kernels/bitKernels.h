#ifndef QUILLMOOR_BITKERNELS_H_
#define QUILLMOOR_BITKERNELS_H_

// Kernels over marks, one bit per position, 64 to a word (bit i of word
// i / 64 marks position i): marking by comparison, counting and selecting.
// Each has a portable version and versions for wider instructions, chosen
// once from the CPU's features (kernelTable.h); all give the same marks and
// counts. Words are written whole: the bits of the last word beyond `size`
// are 0.

#include <cstdint>

#include "common/cpuFeatures.h"

namespace quillmoor {

// Marks the positions i < size with codes[i] > limit.
void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, uint64_t* words);
// Marks the positions i < size with column[rows[i]] > limit. Every row must
// lie below 2^31 (the vector kernels' gathers take signed offsets).
void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words);
// Keeps, of the marks in words, those of positions whose code is above
// `limit` (above true) or at most `limit` (above false).
void keepMarkedAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool above, uint64_t* words);
// The limit of 16-bit codes: exact codes, or coarse ones where one code
// stands for a range of fine codes. A code above `limit` is above it; one
// equal to it is above only where `column` is given and the position's fine
// code column[rows[i]] lies above fine_limit.
struct ShortCodeLimit {
  uint16_t limit;
  const uint32_t* column;
  const uint32_t* rows;
  uint32_t fine_limit;
};
// Whether position i's short code lies above `limit` (the rule every
// kernel of markShortAbove follows).
inline bool shortCodeAbove(const uint16_t* codes, uint64_t i, const ShortCodeLimit& limit) {
  return codes[i] > limit.limit ||
         (codes[i] == limit.limit && limit.column != nullptr && limit.column[limit.rows[i]] > limit.fine_limit);
}
// Marks the positions i < size whose short code lies above `limit`.
void markShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, uint64_t* words);
// Keeps, of the marks in words, those of positions whose short code lies
// above `limit` (above true) or not (above false).
void keepMarkedShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool above,
    uint64_t* words);
// Marks the positions i < size whose value is not at most split_value: those
// above it, and NaN.
void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words);

// Number of set bits of a word. The package is built without -mpopcnt
// (its code runs on every x86-64), so this is the portable count unless the
// compiler was told more; the counting kernels use the instruction where the
// CPU has it.
inline uint64_t countBits(uint64_t word) {
#if defined(__POPCNT__)
  return static_cast<uint64_t>(__builtin_popcountll(word));
#else
  word = word - ((word >> 1) & 0x5555555555555555ULL);
  word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (word * 0x0101010101010101ULL) >> 56;
#endif
}

// Bits 0 .. count-1 of a word (count <= 64).
inline uint64_t lowBits(uint64_t count) {
  return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

// Number of marks in words[0 .. num_words-1].
uint64_t countMarks(const uint64_t* words, uint64_t num_words);
// The marks before each word of words[first .. last] into prefix[0 ..
// last-first], and their total.
uint64_t prefixCounts(const uint64_t* words, uint64_t first, uint64_t last, uint64_t* prefix);
// Position of the mark of rank `rank` (0 is the lowest); there must be one.
uint64_t selectMark(const uint64_t* words, uint64_t rank);
// Position within a word of its mark of rank `rank`; the word holds more.
uint64_t selectInWord(uint64_t word, uint64_t rank);
// Position of the lowest mark above `position`; there must be one.
uint64_t nextMark(const uint64_t* words, uint64_t position);

// Of the marked positions, keeps the first of every run: a run is a
// position without its bit in `continues` and the positions after it that
// have theirs. Position 0 always starts a run. Over num_words words.
void keepFirstOfRuns(uint64_t* words, const uint64_t* continues, uint64_t num_words);

// The versions of the kernels above that have more than one, for the kernel
// table and the tests. `keep` (markAbove, markShortAbove) ANDs into the
// words instead of writing them, keeping the marks above (above) or not
// (!above).
namespace portable {
void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above, uint64_t* words);
void markShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool keep, bool above,
    uint64_t* words);
void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words);
void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words);
uint64_t countMarks(const uint64_t* words, uint64_t num_words);
uint64_t prefixCounts(const uint64_t* words, uint64_t first, uint64_t last, uint64_t* prefix);
uint64_t selectMark(const uint64_t* words, uint64_t rank);
uint64_t selectInWord(uint64_t word, uint64_t rank);
}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)
// POPCNT alone.
namespace popcnt {
uint64_t countMarks(const uint64_t* words, uint64_t num_words);
uint64_t prefixCounts(const uint64_t* words, uint64_t first, uint64_t last, uint64_t* prefix);
}  // namespace popcnt
// AVX2 with BMI2.
namespace avx2 {
void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above, uint64_t* words);
void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words);
void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words);
uint64_t selectMark(const uint64_t* words, uint64_t rank);
uint64_t selectInWord(uint64_t word, uint64_t rank);
}  // namespace avx2
namespace avx512 {
void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above, uint64_t* words);
void markShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool keep, bool above,
    uint64_t* words);
void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words);
void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words);
}  // namespace avx512
#endif  // QUILLMOOR_X86_KERNELS

}  // namespace quillmoor

#endif  // QUILLMOOR_BITKERNELS_H_
