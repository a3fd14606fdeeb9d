#include "tree/kernels/rankKernels.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tree/kernels/bitKernels.h"
#include "tree/kernels/kernelTable.h"

namespace quillmoor {

namespace {

// Ranks of up to 64 entries from counts: below[j], the number of entries
// smaller than entries[j], is counted for all j at once, one vector lane per
// entry and each entry compared with all lanes in turn. Equal entries share
// their count and different ones have different counts, so the counts
// present (bits of a word) stand for the distinct values, and an entry's
// rank is the number of counts present below its own.
inline __attribute__((always_inline)) uint64_t ranksFromBelowCounts(const uint32_t* below, uint64_t size,
    uint32_t* ranks) {
  uint64_t present = 0;
  for (uint64_t j = 0; j < size; ++j) {
    present |= uint64_t(1) << below[j];
  }
  for (uint64_t j = 0; j < size; ++j) {
    ranks[j] = static_cast<uint32_t>(__builtin_popcountll(present & lowBits(below[j])));
  }
  return static_cast<uint64_t>(__builtin_popcountll(present));
}

}  // namespace

namespace portable {

void gatherEntries(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out) {
  for (uint64_t i = 0; i < size; ++i) {
    out[i] = column[rows[i]];
  }
}

void entryRange(const uint32_t* entries, uint64_t size, uint32_t& lowest, uint32_t& highest) {
  lowest = ~uint32_t(0);
  highest = 0;
  for (uint64_t i = 0; i < size; ++i) {
    lowest = std::min(lowest, entries[i]);
    highest = std::max(highest, entries[i]);
  }
}

void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word, const uint32_t* entries,
    uint64_t size, uint32_t* ranks) {
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t entry = entries[i];
    const uint64_t w = entry / 64;
    ranks[i] = static_cast<uint32_t>(prefix[w - first_word] + countBits(words[w] & lowBits(entry % 64)));
  }
}

// The counts of the vector kernels, one entry at a time.
uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below) {
  for (uint64_t j = 0; j < size; ++j) {
    uint32_t smaller = 0;
    for (uint64_t i = 0; i < size; ++i) {
      smaller += entries[i] < entries[j] ? 1 : 0;
    }
    below[j] = smaller;
  }
  return ranksFromBelowCounts(below, size, ranks);
}

}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)

namespace popcnt {

// The rank of every entry from the marks: the marks of the words before its
// word (prefix) and those below it in its own.
QUILLMOOR_TARGET_POPCNT void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word,
    const uint32_t* entries, uint64_t size, uint32_t* ranks) {
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t entry = entries[i];
    const uint64_t w = entry / 64;
    ranks[i] = static_cast<uint32_t>(
        prefix[w - first_word] + static_cast<uint64_t>(__builtin_popcountll(words[w] & lowBits(entry % 64))));
  }
}

}  // namespace popcnt

namespace avx2 {

QUILLMOOR_TARGET_AVX2 uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks,
    uint32_t* below) {
  // Unsigned order as signed, by flipping the sign bits; lanes beyond the
  // entries are counted too and never stored.
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  alignas(32) uint32_t padded[32];
  for (uint64_t i = 0; i < 32; ++i) {
    padded[i] = i < size ? entries[i] : 0xFFFFFFFFu;
  }
  __m256i lanes[4];
  __m256i counts[4];
  const uint64_t num_vectors = (size + 7) / 8;
  for (uint64_t v = 0; v < num_vectors; ++v) {
    lanes[v] = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(padded + 8 * v)), flip);
    counts[v] = _mm256_setzero_si256();
  }
  for (uint64_t i = 0; i < size; ++i) {
    const __m256i entry = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(entries[i])), flip);
    for (uint64_t v = 0; v < num_vectors; ++v) {
      counts[v] = _mm256_sub_epi32(counts[v], _mm256_cmpgt_epi32(lanes[v], entry));
    }
  }
  alignas(32) uint32_t all_counts[32];
  for (uint64_t v = 0; v < num_vectors; ++v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(all_counts + 8 * v), counts[v]);
  }
  std::copy_n(all_counts, size, below);
  return ranksFromBelowCounts(below, size, ranks);
}

}  // namespace avx2

namespace avx512 {

QUILLMOOR_TARGET_AVX512 void gatherEntries(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out) {
  uint64_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m512i index = _mm512_loadu_si512(rows + i);
    _mm512_storeu_si512(out + i, _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, index, column, 4));
  }
  for (; i < size; ++i) {
    out[i] = column[rows[i]];
  }
}

// The lowest and the highest of size > 0 entries.
QUILLMOOR_TARGET_AVX512 void entryRange(const uint32_t* entries, uint64_t size, uint32_t& lowest, uint32_t& highest) {
  __m512i low = _mm512_set1_epi32(-1);
  __m512i high = _mm512_setzero_si512();
  for (uint64_t i = 0; i < size; i += 16) {
    const __mmask16 valid = static_cast<__mmask16>(lowBits(std::min<uint64_t>(16, size - i)));
    const __m512i entry = _mm512_maskz_loadu_epi32(valid, entries + i);
    low = _mm512_mask_min_epu32(low, valid, low, entry);
    high = _mm512_mask_max_epu32(high, valid, high, entry);
  }
  alignas(64) uint32_t lows[16];
  alignas(64) uint32_t highs[16];
  _mm512_store_si512(lows, low);
  _mm512_store_si512(highs, high);
  lowest = *std::min_element(lows, lows + 16);
  highest = *std::max_element(highs, highs + 16);
}

// The same, eight entries at a time: both reads per entry become gathers
// and the eight bit counts one instruction.
QUILLMOOR_TARGET_AVX512_POPCNT void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word,
    const uint32_t* entries, uint64_t size, uint32_t* ranks) {
  const __m512i first = _mm512_set1_epi64(static_cast<long long>(first_word));
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i bit_mask = _mm512_set1_epi64(63);
  for (uint64_t i = 0; i < size; i += 8) {
    const __mmask8 valid = static_cast<__mmask8>(lowBits(std::min<uint64_t>(8, size - i)));
    const __m512i entry = _mm512_maskz_cvtepu32_epi64(valid, _mm256_maskz_loadu_epi32(valid, entries + i));
    const __m512i word = _mm512_maskz_srli_epi64(valid, entry, 6);
    const __m512i bits = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), valid, word, words, 8);
    const __m512i before =
        _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), valid, _mm512_sub_epi64(word, first), prefix, 8);
    const __m512i below = _mm512_sub_epi64(_mm512_maskz_sllv_epi64(valid, one, _mm512_and_si512(entry, bit_mask)), one);
    const __m512i rank = _mm512_add_epi64(before, _mm512_popcnt_epi64(_mm512_and_si512(bits, below)));
    _mm256_mask_storeu_epi32(ranks + i, valid, _mm512_maskz_cvtepi64_epi32(valid, rank));
  }
}

// A fixed number of vectors, so that the counts stay in registers.
template <uint64_t kVectors>
QUILLMOOR_TARGET_AVX512 inline __attribute__((always_inline)) void countBelowAvx512(const uint32_t* entries,
    uint64_t size, uint32_t* below) {
  __m512i lanes[kVectors];
  __m512i counts[kVectors];
  const __m512i minus_one = _mm512_set1_epi32(-1);
#pragma GCC unroll 4
  for (uint64_t v = 0; v < kVectors; ++v) {
    const __mmask16 valid = static_cast<__mmask16>(lowBits(std::min<uint64_t>(16, size - 16 * v)));
    lanes[v] = _mm512_maskz_loadu_epi32(valid, entries + 16 * v);
    counts[v] = _mm512_setzero_si512();
  }
  for (uint64_t i = 0; i < size; ++i) {
    const __m512i entry = _mm512_set1_epi32(static_cast<int>(entries[i]));
#pragma GCC unroll 4
    for (uint64_t v = 0; v < kVectors; ++v) {
      counts[v] = _mm512_mask_sub_epi32(counts[v], _mm512_cmpgt_epu32_mask(lanes[v], entry), counts[v], minus_one);
    }
  }
#pragma GCC unroll 4
  for (uint64_t v = 0; v < kVectors; ++v) {
    const __mmask16 valid = static_cast<__mmask16>(lowBits(std::min<uint64_t>(16, size - 16 * v)));
    _mm512_mask_storeu_epi32(below + 16 * v, valid, counts[v]);
  }
}

QUILLMOOR_TARGET_AVX512 uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks,
    uint32_t* below) {
  switch ((size + 15) / 16) {
    case 0:
      return 0;
    case 1:
      countBelowAvx512<1>(entries, size, below);
      break;
    case 2:
      countBelowAvx512<2>(entries, size, below);
      break;
    case 3:
      countBelowAvx512<3>(entries, size, below);
      break;
    default:
      countBelowAvx512<4>(entries, size, below);
      break;
  }
  return ranksFromBelowCounts(below, size, ranks);
}

}  // namespace avx512

#endif  // QUILLMOOR_X86_KERNELS

void gatherEntries(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t* out) {
  kernels().gatherEntries(column, rows, size, out);
}

void entryRange(const uint32_t* entries, uint64_t size, uint32_t& lowest, uint32_t& highest) {
  kernels().entryRange(entries, size, lowest, highest);
}

void ranksFromMarks(const uint64_t* words, const uint64_t* prefix, uint64_t first_word, const uint32_t* entries,
    uint64_t size, uint32_t* ranks) {
  kernels().ranksFromMarks(words, prefix, first_word, entries, size, ranks);
}

bool rankByComparisonApplies(uint64_t size) {
  const uint64_t max = kernels().compareMax;
  return max > 0 && size <= max;
}

uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below) {
  uint32_t own_below[kRankByComparisonMax];
  return kernels().rankByComparison(entries, size, ranks, below != nullptr ? below : own_below);
}

}  // namespace quillmoor
