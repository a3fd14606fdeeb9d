#include "tree/search/ValueMarks.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpuFeatures.h"

namespace quillmoor {

namespace {

// The marks before each word of words[first .. last] into prefix[0 ..], and
// their total.
template <typename CountBits>
inline __attribute__((always_inline)) uint64_t prefixCounts(const uint64_t* words, uint64_t first, uint64_t last,
    uint64_t* prefix, CountBits count_bits) {
  uint64_t total = 0;
  for (uint64_t w = first; w <= last; ++w) {
    prefix[w - first] = total;
    total += count_bits(words[w]);
  }
  return total;
}

#if defined(QUILLMOOR_X86_KERNELS)

// The package is built without -mpopcnt: the count instruction only here.
QUILLMOOR_TARGET_POPCNT uint64_t prefixCountsPopcnt(const uint64_t* words, uint64_t first, uint64_t last,
    uint64_t* prefix) {
  return prefixCounts(words, first, last, prefix,
      [](uint64_t word) { return static_cast<uint64_t>(__builtin_popcountll(word)); });
}

// Position of the mark of rank `rank` within a word that holds more.
QUILLMOOR_TARGET_AVX2 uint64_t selectInWordBmi2(uint64_t word, uint64_t rank) {
  return static_cast<uint64_t>(__builtin_ctzll(_pdep_u64(uint64_t(1) << rank, word)));
}

#endif  // QUILLMOOR_X86_KERNELS

}  // namespace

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
#if defined(QUILLMOOR_X86_KERNELS)
  if (cpuFeatures().popcnt) {
    return prefixCountsPopcnt(words.data(), low / 64, high / 64, prefix.data());
  }
#endif
  return prefixCounts(words.data(), low / 64, high / 64, prefix.data(), countBits);
}

uint64_t ValueMarks::select(uint64_t rank) const {
  for (uint64_t w = low / 64;; ++w) {
    uint64_t word = words[w];
    const uint64_t in_word = countBits(word);
    if (rank < in_word) {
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
  const uint64_t* begin = prefix.data();
  const uint64_t offset =
      static_cast<uint64_t>(std::upper_bound(begin, begin + (high / 64 - first + 1), rank) - begin) - 1;
  uint64_t word = words[first + offset];
#if defined(QUILLMOOR_X86_KERNELS)
  if (cpuFeatures().simd != SimdLevel::SCALAR) {
    return (first + offset) * 64 + selectInWordBmi2(word, rank - prefix[offset]);
  }
#endif
  for (uint64_t i = prefix[offset]; i < rank; ++i) {
    word &= word - 1;
  }
  return (first + offset) * 64 + lowestBit(word);
}

uint64_t ValueMarks::nextAfter(uint64_t position) const {
  uint64_t w = position / 64;
  const uint64_t bit = position % 64;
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
