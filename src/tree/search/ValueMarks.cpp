/*
 * Counts, searches and empties a bit set packed 64 positions to a word, working only on the words
 * from low / 64 to high / 64. The mark templates set bits and widen that span; count then fills
 * prefix for it, so selectCounted and rank need a count after the last mark. An empty set is kept
 * as low above high.
 */
#include "tree/search/ValueMarks.h"

#include <algorithm>

#include "tree/kernels/bitKernels.h"

namespace quillmoor {

void ValueMarks::resize(uint64_t num_positions) {
  words.assign(num_positions / 64 + 1, 0);
  prefix.assign(num_positions / 64 + 1, 0);
  low = ~uint64_t(0);
  high = 0;
}

void ValueMarks::release() {
  words = std::vector<uint64_t>();
  prefix = std::vector<uint64_t>();
  low = ~uint64_t(0);
  high = 0;
}

uint64_t ValueMarks::count() {
  if (high < low) {
    return 0;
  }
  return prefixCounts(words.data(), low / 64, high / 64, prefix.data());
}

uint64_t ValueMarks::select(uint64_t rank) const {
  for (uint64_t w = low / 64;; ++w) {
    uint64_t word = words[w];
    const uint64_t in_word = countBits(word);
    if (rank < in_word) {
      // Each step drops the lowest set bit: rank 2 in binary 10110 leaves 10000, so bit 4.
      for (uint64_t i = 0; i < rank; ++i) {
        word &= word - 1;
      }
      return w * 64 + lowestBit(word);
    }
    rank -= in_word;
  }
}

uint64_t ValueMarks::selectCounted(uint64_t rank) const {
  // The last word with at most `rank` marks before it holds the position.
  const uint64_t first = low / 64;
  // With 0, 3, 3, 7 marks before the words, rank 3 gives offset 2, past the empty word.
  const uint64_t* begin = prefix.data();
  const uint64_t offset =
      static_cast<uint64_t>(std::upper_bound(begin, begin + (high / 64 - first + 1), rank) - begin) - 1;
  return (first + offset) * 64 + selectInWord(words[first + offset], rank - prefix[offset]);
}

uint64_t ValueMarks::nextAfter(uint64_t position) const {
  uint64_t w = position / 64;
  const uint64_t bit = position % 64;
  // Bit 63 has nothing above it, and a shift by 64 would be undefined.
  uint64_t word = bit == 63 ? 0 : words[w] & (~uint64_t(0) << (bit + 1));
  while (word == 0) {
    word = words[++w];
  }
  return w * 64 + lowestBit(word);
}

void ValueMarks::clear() {
  if (high < low) {
    return;
  }
  std::fill(words.begin() + static_cast<std::ptrdiff_t>(low / 64),
      words.begin() + static_cast<std::ptrdiff_t>(high / 64) + 1, 0);
  low = ~uint64_t(0);
  high = 0;
}

}  // namespace quillmoor
