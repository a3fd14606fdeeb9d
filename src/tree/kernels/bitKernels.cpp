#include "tree/kernels/bitKernels.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpuFeatures.h"

namespace quillmoor {

namespace {

inline uint64_t countBitsPortable(uint64_t word) {
  word = word - ((word >> 1) & 0x5555555555555555ULL);
  word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (word * 0x0101010101010101ULL) >> 56;
}

// Bits 0 .. count-1 (count <= 64).
inline uint64_t lowBits(uint64_t count) {
  return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

// Marks the positions i < size where marked(i); with keep, keeps instead of
// the marks in words those where marked(i) == above.
template <typename Marked>
void markOrKeepPortable(uint64_t size, bool keep, bool above, uint64_t* words, Marked marked) {
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    for (uint64_t b = 0; b < count; ++b) {
      word |= static_cast<uint64_t>(marked(base + b) ? 1 : 0) << b;
    }
    if (keep) {
      words[base / 64] &= above ? word : ~word & lowBits(count);
    } else {
      words[base / 64] = word;
    }
  }
}

template <typename Marked>
void markPortable(uint64_t size, uint64_t* words, Marked marked) {
  markOrKeepPortable(size, false, true, words, marked);
}

uint64_t selectPortable(const uint64_t* words, uint64_t rank) {
  for (uint64_t w = 0;; ++w) {
    uint64_t word = words[w];
    const uint64_t in_word = countBitsPortable(word);
    if (rank < in_word) {
      for (uint64_t i = 0; i < rank; ++i) {
        word &= word - 1;
      }
      return w * 64 + static_cast<uint64_t>(__builtin_ctzll(word));
    }
    rank -= in_word;
  }
}

#if defined(QUILLMOOR_X86_KERNELS)

QUILLMOOR_TARGET_POPCNT uint64_t countMarksPopcnt(const uint64_t* words, uint64_t num_words) {
  uint64_t total = 0;
  for (uint64_t w = 0; w < num_words; ++w) {
    total += static_cast<uint64_t>(__builtin_popcountll(words[w]));
  }
  return total;
}

QUILLMOOR_TARGET_AVX2 uint64_t selectBmi2(const uint64_t* words, uint64_t rank) {
  for (uint64_t w = 0;; ++w) {
    const uint64_t word = words[w];
    const uint64_t in_word = static_cast<uint64_t>(__builtin_popcountll(word));
    if (rank < in_word) {
      return w * 64 + static_cast<uint64_t>(__builtin_ctzll(_pdep_u64(uint64_t(1) << rank, word)));
    }
    rank -= in_word;
  }
}

// Sixteen codes per compare; `keep` ANDs into the words instead of
// writing them, keeping the marks above (above) or at most (!above).
QUILLMOOR_TARGET_AVX512 void markAboveAvx512(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep,
    bool above, uint64_t* words) {
  const __m512i bound = _mm512_set1_epi32(static_cast<int>(limit));
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    if (count == 64) {
      for (uint64_t b = 0; b < 64; b += 16) {
        const __m512i v = _mm512_loadu_si512(codes + base + b);
        word |= static_cast<uint64_t>(_mm512_cmpgt_epu32_mask(v, bound)) << b;
      }
    } else {
      for (uint64_t b = 0; b < count; b += 16) {
        const uint64_t lanes = std::min<uint64_t>(16, count - b);
        const __mmask16 valid = static_cast<__mmask16>(lowBits(lanes));
        const __m512i v = _mm512_maskz_loadu_epi32(valid, codes + base + b);
        word |= static_cast<uint64_t>(_mm512_mask_cmpgt_epu32_mask(valid, v, bound)) << b;
      }
    }
    if (keep) {
      words[base / 64] &= above ? word : ~word & lowBits(count);
    } else {
      words[base / 64] = word;
    }
  }
}

// Short codes, 32 at a time. Codes equal to a coarse limit are few (a bucket
// holds a handful of samples): decided one by one.
template <bool kRefine>
QUILLMOOR_TARGET_AVX512 void markShortAboveAvx512(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit,
    bool keep, bool above, uint64_t* words) {
  const __m512i bound = _mm512_set1_epi16(static_cast<short>(limit.limit));
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t equal = 0;
    if (count == 64) {
      const __m512i low = _mm512_loadu_si512(codes + base);
      const __m512i high = _mm512_loadu_si512(codes + base + 32);
      word = static_cast<uint64_t>(_mm512_cmpgt_epu16_mask(low, bound))
          | static_cast<uint64_t>(_mm512_cmpgt_epu16_mask(high, bound)) << 32;
      if (kRefine) {
        equal = static_cast<uint64_t>(_mm512_cmpeq_epu16_mask(low, bound))
            | static_cast<uint64_t>(_mm512_cmpeq_epu16_mask(high, bound)) << 32;
      }
    } else {
      for (uint64_t b = 0; b < count; b += 32) {
        const __mmask32 valid = static_cast<__mmask32>(lowBits(std::min<uint64_t>(32, count - b)));
        const __m512i v = _mm512_maskz_loadu_epi16(valid, codes + base + b);
        word |= static_cast<uint64_t>(_mm512_mask_cmpgt_epu16_mask(valid, v, bound)) << b;
        if (kRefine) {
          equal |= static_cast<uint64_t>(_mm512_mask_cmpeq_epu16_mask(valid, v, bound)) << b;
        }
      }
    }
    for (; equal != 0; equal &= equal - 1) {
      const uint64_t lane = static_cast<uint64_t>(__builtin_ctzll(equal));
      if (limit.column[limit.rows[base + lane]] > limit.fine_limit) {
        word |= uint64_t(1) << lane;
      }
    }
    if (keep) {
      words[base / 64] &= above ? word : ~word & lowBits(count);
    } else {
      words[base / 64] = word;
    }
  }
}

QUILLMOOR_TARGET_AVX2 void markAboveAvx2(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep,
    bool above, uint64_t* words) {
  // Unsigned compare as signed, by flipping the sign bits.
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i bound = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(limit)), flip);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t b = 0;
    for (; b + 8 <= count; b += 8) {
      const __m256i v =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + base + b)), flip);
      word |= static_cast<uint64_t>(static_cast<uint32_t>(
                  _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, bound)))))
          << b;
    }
    for (; b < count; ++b) {
      word |= static_cast<uint64_t>(codes[base + b] > limit ? 1 : 0) << b;
    }
    if (keep) {
      words[base / 64] &= above ? word : ~word & lowBits(count);
    } else {
      words[base / 64] = word;
    }
  }
}

// The codes read through the rows with gathers (row numbers below 2^31,
// which the gathers take as signed offsets).
QUILLMOOR_TARGET_AVX512 void markAboveAtAvx512(const uint32_t* column, const uint32_t* rows, uint64_t size,
    uint32_t limit, uint64_t* words) {
  const __m512i bound = _mm512_set1_epi32(static_cast<int>(limit));
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    for (uint64_t b = 0; b < count; b += 16) {
      const uint64_t lanes = std::min<uint64_t>(16, count - b);
      const __mmask16 valid = static_cast<__mmask16>(lowBits(lanes));
      const __m512i index = _mm512_maskz_loadu_epi32(valid, rows + base + b);
      const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, index, column, 4);
      word |= static_cast<uint64_t>(_mm512_mask_cmpgt_epu32_mask(valid, v, bound)) << b;
    }
    words[base / 64] = word;
  }
}

QUILLMOOR_TARGET_AVX2 void markAboveAtAvx2(const uint32_t* column, const uint32_t* rows, uint64_t size,
    uint32_t limit, uint64_t* words) {
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i bound = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(limit)), flip);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t b = 0;
    for (; b + 8 <= count; b += 8) {
      const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + base + b));
      const __m256i v =
          _mm256_xor_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(column), index, 4), flip);
      word |= static_cast<uint64_t>(static_cast<uint32_t>(
                  _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, bound)))))
          << b;
    }
    for (; b < count; ++b) {
      word |= static_cast<uint64_t>(column[rows[base + b]] > limit ? 1 : 0) << b;
    }
    words[base / 64] = word;
  }
}

QUILLMOOR_TARGET_AVX512 void markNotAtMostAvx512(const double* values, uint64_t size, double split_value,
    uint64_t* words) {
  const __m512d bound = _mm512_set1_pd(split_value);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    for (uint64_t b = 0; b < count; b += 8) {
      const uint64_t lanes = std::min<uint64_t>(8, count - b);
      const __mmask8 valid = static_cast<__mmask8>(lowBits(lanes));
      const __m512d v = _mm512_maskz_loadu_pd(valid, values + base + b);
      word |= static_cast<uint64_t>(_mm512_mask_cmp_pd_mask(valid, v, bound, _CMP_NLE_UQ)) << b;
    }
    words[base / 64] = word;
  }
}

QUILLMOOR_TARGET_AVX2 void markNotAtMostAvx2(const double* values, uint64_t size, double split_value,
    uint64_t* words) {
  const __m256d bound = _mm256_set1_pd(split_value);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t b = 0;
    for (; b + 4 <= count; b += 4) {
      const __m256d v = _mm256_loadu_pd(values + base + b);
      word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(v, bound, _CMP_NLE_UQ))))
          << b;
    }
    for (; b < count; ++b) {
      word |= static_cast<uint64_t>(!(values[base + b] <= split_value) ? 1 : 0) << b;
    }
    words[base / 64] = word;
  }
}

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

QUILLMOOR_TARGET_AVX512 uint64_t compareRanksAvx512(const uint32_t* entries, uint64_t size, uint32_t* ranks,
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

QUILLMOOR_TARGET_AVX2 uint64_t compareRanksAvx2(const uint32_t* entries, uint64_t size, uint32_t* ranks,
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

#endif  // QUILLMOOR_X86_KERNELS

void markAboveDispatch(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above,
    uint64_t* words) {
#if defined(QUILLMOOR_X86_KERNELS)
  const SimdLevel simd = cpuFeatures().simd;
  if (simd == SimdLevel::AVX512) {
    markAboveAvx512(codes, size, limit, keep, above, words);
    return;
  }
  if (simd == SimdLevel::AVX2) {
    markAboveAvx2(codes, size, limit, keep, above, words);
    return;
  }
#endif
  markOrKeepPortable(size, keep, above, words, [codes, limit](uint64_t i) { return codes[i] > limit; });
}

void markShortAboveDispatch(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool keep, bool above,
    uint64_t* words) {
#if defined(QUILLMOOR_X86_KERNELS)
  if (cpuFeatures().simd == SimdLevel::AVX512) {
    if (limit.column != nullptr) {
      markShortAboveAvx512<true>(codes, size, limit, keep, above, words);
    } else {
      markShortAboveAvx512<false>(codes, size, limit, keep, above, words);
    }
    return;
  }
#endif
  markOrKeepPortable(
      size, keep, above, words, [codes, &limit](uint64_t i) { return shortCodeAbove(codes, i, limit); });
}

// Nodes of up to this many samples are ranked by comparing every entry with
// all the others: with AVX-512 four vectors of sixteen hold them, with AVX2
// four of eight. Two compares per entry and vector, no branch: less than a
// sort of so few keys.
constexpr uint64_t kCompareMaxAvx512 = 64;
constexpr uint64_t kCompareMaxAvx2 = 32;

}  // namespace

bool rankByComparisonApplies(uint64_t size) {
#if defined(QUILLMOOR_X86_KERNELS)
  const SimdLevel simd = cpuFeatures().simd;
  return (simd == SimdLevel::AVX512 && size <= kCompareMaxAvx512) || (simd == SimdLevel::AVX2 && size <= kCompareMaxAvx2);
#else
  (void)size;
  return false;
#endif
}

uint64_t rankByComparison(const uint32_t* entries, uint64_t size, uint32_t* ranks, uint32_t* below) {
#if defined(QUILLMOOR_X86_KERNELS)
  uint32_t own_below[64];
  uint32_t* counts = below != nullptr ? below : own_below;
  if (cpuFeatures().simd == SimdLevel::AVX512) {
    return compareRanksAvx512(entries, size, ranks, counts);
  }
  return compareRanksAvx2(entries, size, ranks, counts);
#else
  (void)entries, (void)size, (void)ranks, (void)below;
  return 0;
#endif
}

void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, uint64_t* words) {
  markAboveDispatch(codes, size, limit, false, true, words);
}

void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words) {
#if defined(QUILLMOOR_X86_KERNELS)
  const SimdLevel simd = cpuFeatures().simd;
  if (simd == SimdLevel::AVX512) {
    markAboveAtAvx512(column, rows, size, limit, words);
    return;
  }
  if (simd == SimdLevel::AVX2) {
    markAboveAtAvx2(column, rows, size, limit, words);
    return;
  }
#endif
  markPortable(size, words, [column, rows, limit](uint64_t i) { return column[rows[i]] > limit; });
}

void keepMarkedAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool above, uint64_t* words) {
  markAboveDispatch(codes, size, limit, true, above, words);
}

void markShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, uint64_t* words) {
  markShortAboveDispatch(codes, size, limit, false, true, words);
}

void keepMarkedShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool above,
    uint64_t* words) {
  markShortAboveDispatch(codes, size, limit, true, above, words);
}

void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words) {
#if defined(QUILLMOOR_X86_KERNELS)
  const SimdLevel simd = cpuFeatures().simd;
  if (simd == SimdLevel::AVX512) {
    markNotAtMostAvx512(values, size, split_value, words);
    return;
  }
  if (simd == SimdLevel::AVX2) {
    markNotAtMostAvx2(values, size, split_value, words);
    return;
  }
#endif
  markPortable(size, words, [values, split_value](uint64_t i) { return !(values[i] <= split_value); });
}

uint64_t countMarks(const uint64_t* words, uint64_t num_words) {
#if defined(QUILLMOOR_X86_KERNELS)
  if (cpuFeatures().popcnt) {
    return countMarksPopcnt(words, num_words);
  }
#endif
  uint64_t total = 0;
  for (uint64_t w = 0; w < num_words; ++w) {
    total += countBitsPortable(words[w]);
  }
  return total;
}

uint64_t selectMark(const uint64_t* words, uint64_t rank) {
#if defined(QUILLMOOR_X86_KERNELS)
  if (cpuFeatures().simd != SimdLevel::SCALAR) {
    return selectBmi2(words, rank);
  }
#endif
  return selectPortable(words, rank);
}

uint64_t nextMark(const uint64_t* words, uint64_t position) {
  uint64_t w = position / 64;
  const uint64_t bit = position % 64;
  uint64_t word = bit == 63 ? 0 : words[w] & (~uint64_t(0) << (bit + 1));
  while (word == 0) {
    word = words[++w];
  }
  return w * 64 + static_cast<uint64_t>(__builtin_ctzll(word));
}

void keepFirstOfRuns(uint64_t* words, const uint64_t* continues, uint64_t num_words) {
  // A marked position is not the first of its run when an earlier position of
  // the run is marked. Whether one is, for every position at once: the
  // carries of M | C + M (M the marks, C the continuations) run from every
  // mark through the continuations after it, and stop at a run's start.
  uint64_t carry = 0;
  for (uint64_t w = 0; w < num_words; ++w) {
    const uint64_t marks = words[w];
    const uint64_t cont = w == 0 ? continues[0] & ~uint64_t(1) : continues[w];
    const uint64_t a = marks | cont;
    const uint64_t sum = a + marks;
    const uint64_t carry_out = (sum < a) ? 1 : 0;
    const uint64_t total = sum + carry;
    const uint64_t carries_in = total ^ a ^ marks;
    const uint64_t carry_next = carry_out | ((total < sum) ? 1 : 0);
    words[w] = marks & ~(cont & carries_in);
    carry = carry_next;
  }
}

}  // namespace quillmoor
