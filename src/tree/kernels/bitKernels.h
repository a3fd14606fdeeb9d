#ifndef QUILLMOOR_BITKERNELS_H_
#define QUILLMOOR_BITKERNELS_H_

// Kernels over marks, one bit per position, 64 to a word (bit i of word
// i / 64 marks position i): marking by comparison, counting and selecting.
// Each has a portable version and versions for wider instructions, chosen
// at run time (cpuFeatures.h); all give the same marks and counts. Words are
// written whole: the bits of the last word beyond `size` are 0.

#include <cstdint>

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
  return codes[i] > limit.limit
      || (codes[i] == limit.limit && limit.column != nullptr && limit.column[limit.rows[i]] > limit.fine_limit);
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

// Ranks of a few value index entries by comparing each with all others:
// ranks[j] the number of distinct entries below entries[j]; returns the
// number of distinct entries. With `below`, also below[j], the number of
// entries (not distinct) smaller than entries[j]. Only where
// rankByComparisonApplies(size) (the vector kernels take 32 or 64 entries;
// without them none).
bool rankByComparisonApplies(uint64_t size);
uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below = nullptr);

// Number of marks in words[0 .. num_words-1].
uint64_t countMarks(const uint64_t* words, uint64_t num_words);
// Position of the mark of rank `rank` (0 is the lowest); there must be one.
uint64_t selectMark(const uint64_t* words, uint64_t rank);
// Position of the lowest mark above `position`; there must be one.
uint64_t nextMark(const uint64_t* words, uint64_t position);

// Of the marked positions, keeps the first of every run: a run is a
// position without its bit in `continues` and the positions after it that
// have theirs. Position 0 always starts a run. Over num_words words.
void keepFirstOfRuns(uint64_t* words, const uint64_t* continues, uint64_t num_words);

}  // namespace quillmoor

#endif  // QUILLMOOR_BITKERNELS_H_
