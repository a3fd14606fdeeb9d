/*
 * Turns comparisons over arrays of codes or doubles into bit masks, and counts, searches and thins
 * the masks. The comparison kernels work in blocks of 64 positions: a block's result is built in a
 * local word, then stored over the output word or ANDed into it, so a bit beyond the last position
 * ends up 0. Counting and selecting read those words back. The functions at the end forward to the
 * table from kernels(), which holds one version of each kernel for this CPU; nextMark and
 * keepFirstOfRuns have a single version and run directly. The caller supplies the buffers, and
 * nothing is kept between calls.
 */
#include "tree/kernels/bitKernels.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tree/kernels/kernelTable.h"

namespace quillmoor {

namespace {

// Marks the positions i < size where marked(i); with keep, keeps instead of
// the marks in words those where marked(i) == above.
template <typename Marked>
void markOrKeepPortable(uint64_t size, bool keep, bool above, uint64_t* words, Marked marked) {
  // Touches size / 64 words, rounded up: size 70 gives a block of 64 and one of 6, and size 0
  // writes nothing.
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    for (uint64_t b = 0; b < count; ++b) {
      // The mark is widened to 64 bits before the shift, since b runs up to 63.
      word |= static_cast<uint64_t>(marked(base + b) ? 1 : 0) << b;
    }
    if (keep) {
      // Complementing turns the unused high bits of a short last block into ones, so lowBits cuts
      // them off again. With count 6 the mask is 0x3F, and whatever the word held above bit 5 is
      // cleared.
      words[base / 64] &= above ? word : ~word & lowBits(count);
    } else {
      words[base / 64] = word;
    }
  }
}

// Plain marking: with keep false the old contents of words are not read, and the value passed for
// above has no effect.
template <typename Marked>
void markPortable(uint64_t size, uint64_t* words, Marked marked) {
  markOrKeepPortable(size, false, true, words, marked);
}

}  // namespace

namespace portable {

void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above, uint64_t* words) {
  markOrKeepPortable(size, keep, above, words, [codes, limit](uint64_t i) { return codes[i] > limit; });
}

void markShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool keep, bool above,
    uint64_t* words) {
  // The limit is captured by reference, which is enough because the lambda does not outlive this
  // call. Each position goes through shortCodeAbove, so rows is read only for codes equal to a
  // coarse limit.
  markOrKeepPortable(size, keep, above, words, [codes, &limit](uint64_t i) { return shortCodeAbove(codes, i, limit); });
}

void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words) {
  markPortable(size, words, [column, rows, limit](uint64_t i) { return column[rows[i]] > limit; });
}

void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words) {
  // Written as a negated <= and not as >, because any comparison with NaN is false: the negation
  // marks NaN values, where > would leave them out.
  markPortable(size, words, [values, split_value](uint64_t i) { return !(values[i] <= split_value); });
}

uint64_t countMarks(const uint64_t* words, uint64_t num_words) {
  uint64_t total = 0;
  for (uint64_t w = 0; w < num_words; ++w) {
    total += countBits(words[w]);
  }
  return total;
}

// Both ends are inclusive, and prefix is indexed from first, not from word 0. Marks in words
// before first are not counted. For three words holding 3, 0 and 2 marks, prefix becomes 0, 3, 3
// and the return value is 5.
uint64_t prefixCounts(const uint64_t* words, uint64_t first, uint64_t last, uint64_t* prefix) {
  uint64_t total = 0;
  for (uint64_t w = first; w <= last; ++w) {
    prefix[w - first] = total;
    total += countBits(words[w]);
  }
  return total;
}

// Each step of word & (word - 1) clears the lowest set bit, so after rank steps the lowest one
// left is the answer. For 0b101100 and rank 1, bit 2 goes and the result is 3. The word must hold
// more than rank marks, as counting the trailing zeros of 0 is undefined.
uint64_t selectInWord(uint64_t word, uint64_t rank) {
  for (uint64_t i = 0; i < rank; ++i) {
    word &= word - 1;
  }
  return static_cast<uint64_t>(__builtin_ctzll(word));
}

// Skips whole words, taking their marks off the rank, until the rank falls inside one. With 3
// marks in the first word and 5 in the second, rank 4 becomes rank 1 of the second word. The loop
// has no end of its own, so rank must be below the total number of marks.
uint64_t selectMark(const uint64_t* words, uint64_t rank) {
  for (uint64_t w = 0;; ++w) {
    const uint64_t word = words[w];
    const uint64_t in_word = countBits(word);
    if (rank < in_word) {
      return w * 64 + selectInWord(word, rank);
    }
    rank -= in_word;
  }
}

}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)

namespace popcnt {

// Same sum as the portable version; the table installs it only where the CPU features report
// popcnt.
QUILLMOOR_TARGET_POPCNT uint64_t countMarks(const uint64_t* words, uint64_t num_words) {
  uint64_t total = 0;
  for (uint64_t w = 0; w < num_words; ++w) {
    total += static_cast<uint64_t>(__builtin_popcountll(words[w]));
  }
  return total;
}

// The marks before each word, counted by the instruction.
QUILLMOOR_TARGET_POPCNT uint64_t prefixCounts(const uint64_t* words, uint64_t first, uint64_t last, uint64_t* prefix) {
  uint64_t total = 0;
  for (uint64_t w = first; w <= last; ++w) {
    prefix[w - first] = total;
    total += static_cast<uint64_t>(__builtin_popcountll(words[w]));
  }
  return total;
}

}  // namespace popcnt

namespace avx2 {

// The deposit instruction places bit number rank of its source at the position of the mark with
// that rank, which replaces the loop of the portable version. For 0b101100 and rank 1, the source
// 0b10 lands on bit 3. The shift needs rank below 64, which holds whenever the word has such a
// mark.
QUILLMOOR_TARGET_AVX2 uint64_t selectInWord(uint64_t word, uint64_t rank) {
  return static_cast<uint64_t>(__builtin_ctzll(_pdep_u64(uint64_t(1) << rank, word)));
}

// Walks the words like the portable version and has the same precondition, but finds the mark
// inside the last word with one deposit in place of a loop.
QUILLMOOR_TARGET_AVX2 uint64_t selectMark(const uint64_t* words, uint64_t rank) {
  for (uint64_t w = 0;; ++w) {
    const uint64_t word = words[w];
    const uint64_t in_word = static_cast<uint64_t>(__builtin_popcountll(word));
    if (rank < in_word) {
      return w * 64 + static_cast<uint64_t>(__builtin_ctzll(_pdep_u64(uint64_t(1) << rank, word)));
    }
    rank -= in_word;
  }
}

QUILLMOOR_TARGET_AVX2 void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above,
    uint64_t* words) {
  // Unsigned compare as signed, by flipping the sign bits.
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  // AVX2 only has a signed greater-than for 32-bit lanes. Flipping the top bit on both sides keeps
  // the unsigned order: code 0x80000001 against limit 5 would compare as negative, but after the
  // flip it is 1 against a negative bound and counts as above.
  const __m256i bound = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(limit)), flip);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t b = 0;
    // Eight codes give eight bits, taken from the sign bits of the compare result, so a full block
    // needs eight rounds.
    for (; b + 8 <= count; b += 8) {
      const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + base + b)), flip);
      word |= static_cast<uint64_t>(
                  static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, bound)))))
              << b;
    }
    // Only a short last block gets here. With 13 positions left, one vector covers 8 and this loop
    // the other 5, so nothing is read past the end of codes.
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

QUILLMOOR_TARGET_AVX2 void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit,
    uint64_t* words) {
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i bound = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(limit)), flip);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t b = 0;
    for (; b + 8 <= count; b += 8) {
      const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + base + b));
      // The scale of 4 is the size of a code in bytes. The indices are taken as signed, hence the
      // bound on row numbers.
      const __m256i v = _mm256_xor_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(column), index, 4), flip);
      word |= static_cast<uint64_t>(
                  static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, bound)))))
              << b;
    }
    for (; b < count; ++b) {
      word |= static_cast<uint64_t>(column[rows[base + b]] > limit ? 1 : 0) << b;
    }
    words[base / 64] = word;
  }
}

QUILLMOOR_TARGET_AVX2 void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words) {
  const __m256d bound = _mm256_set1_pd(split_value);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t b = 0;
    for (; b + 4 <= count; b += 4) {
      const __m256d v = _mm256_loadu_pd(values + base + b);
      // The predicate is "not less or equal, unordered counts as true", the vector form of !(value
      // <= split_value). An ordered greater-than would drop NaN and disagree with the scalar loop
      // below.
      word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(v, bound, _CMP_NLE_UQ))))
              << b;
    }
    for (; b < count; ++b) {
      word |= static_cast<uint64_t>(!(values[base + b] <= split_value) ? 1 : 0) << b;
    }
    words[base / 64] = word;
  }
}

}  // namespace avx2

namespace avx512 {

// Sixteen codes per compare; `keep` ANDs into the words instead of
// writing them, keeping the marks above (above) or at most (!above).
QUILLMOOR_TARGET_AVX512 void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool keep, bool above,
    uint64_t* words) {
  // AVX-512 compares unsigned lanes directly, so no sign flip is needed here.
  const __m512i bound = _mm512_set1_epi32(static_cast<int>(limit));
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    // Full blocks skip the lane masks; only a short last block pays for them.
    if (count == 64) {
      for (uint64_t b = 0; b < 64; b += 16) {
        const __m512i v = _mm512_loadu_si512(codes + base + b);
        word |= static_cast<uint64_t>(_mm512_cmpgt_epu32_mask(v, bound)) << b;
      }
    } else {
      for (uint64_t b = 0; b < count; b += 16) {
        const uint64_t lanes = std::min<uint64_t>(16, count - b);
        // With 21 positions left, the rounds take 16 and 5 lanes, the second with mask 0x1F.
        // Masked-off lanes are not read from memory, so the load may reach past the end of the
        // array, and the masked compare leaves their bits 0.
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
  // kRefine is a compile-time constant, so the version for exact codes does no equality compares
  // and its loop over equal lanes never runs.
  const __m512i bound = _mm512_set1_epi16(static_cast<short>(limit.limit));
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    uint64_t equal = 0;
    if (count == 64) {
      const __m512i low = _mm512_loadu_si512(codes + base);
      const __m512i high = _mm512_loadu_si512(codes + base + 32);
      word = static_cast<uint64_t>(_mm512_cmpgt_epu16_mask(low, bound)) |
             static_cast<uint64_t>(_mm512_cmpgt_epu16_mask(high, bound)) << 32;
      if (kRefine) {
        equal = static_cast<uint64_t>(_mm512_cmpeq_epu16_mask(low, bound)) |
                static_cast<uint64_t>(_mm512_cmpeq_epu16_mask(high, bound)) << 32;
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
    // Visits the set bits of equal from the lowest up, clearing one per round. A code equal to the
    // limit is not yet marked in word, so this step only has to add marks, following the same rule
    // as shortCodeAbove.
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

// A null column means exact codes: the limit's rows and fine_limit are then not read, and a code
// equal to the limit counts as not above.
QUILLMOOR_TARGET_AVX512 void markShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit,
    bool keep, bool above, uint64_t* words) {
  if (limit.column != nullptr) {
    markShortAboveAvx512<true>(codes, size, limit, keep, above, words);
  } else {
    markShortAboveAvx512<false>(codes, size, limit, keep, above, words);
  }
}

// The codes read through the rows with gathers (row numbers below 2^31,
// which the gathers take as signed offsets).
QUILLMOOR_TARGET_AVX512 void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit,
    uint64_t* words) {
  const __m512i bound = _mm512_set1_epi32(static_cast<int>(limit));
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    for (uint64_t b = 0; b < count; b += 16) {
      const uint64_t lanes = std::min<uint64_t>(16, count - b);
      const __mmask16 valid = static_cast<__mmask16>(lowBits(lanes));
      const __m512i index = _mm512_maskz_loadu_epi32(valid, rows + base + b);
      // Lanes outside valid keep the zero source and are not fetched. Without the mask, their
      // zeroed indices would read column[0] for nothing.
      const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, index, column, 4);
      word |= static_cast<uint64_t>(_mm512_mask_cmpgt_epu32_mask(valid, v, bound)) << b;
    }
    words[base / 64] = word;
  }
}

QUILLMOOR_TARGET_AVX512 void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words) {
  const __m512d bound = _mm512_set1_pd(split_value);
  for (uint64_t base = 0; base < size; base += 64) {
    const uint64_t count = std::min<uint64_t>(64, size - base);
    uint64_t word = 0;
    for (uint64_t b = 0; b < count; b += 8) {
      const uint64_t lanes = std::min<uint64_t>(8, count - b);
      const __mmask8 valid = static_cast<__mmask8>(lowBits(lanes));
      const __m512d v = _mm512_maskz_loadu_pd(valid, values + base + b);
      // As in the AVX2 version, the unordered predicate marks NaN; the mask keeps lanes past the
      // end at 0.
      word |= static_cast<uint64_t>(_mm512_mask_cmp_pd_mask(valid, v, bound, _CMP_NLE_UQ)) << b;
    }
    words[base / 64] = word;
  }
}

}  // namespace avx512

#endif  // QUILLMOOR_X86_KERNELS

void markAbove(const uint32_t* codes, uint64_t size, uint32_t limit, uint64_t* words) {
  kernels().markAbove(codes, size, limit, false, true, words);
}

void markAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size, uint32_t limit, uint64_t* words) {
  kernels().markAboveAt(column, rows, size, limit, words);
}

// The words must already hold marks for the same positions. Calling markAbove with limit 10 and
// then this with limit 20 and above false leaves the codes from 11 to 20.
void keepMarkedAbove(const uint32_t* codes, uint64_t size, uint32_t limit, bool above, uint64_t* words) {
  kernels().markAbove(codes, size, limit, true, above, words);
}

void markShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, uint64_t* words) {
  kernels().markShortAbove(codes, size, limit, false, true, words);
}

void keepMarkedShortAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit, bool above,
    uint64_t* words) {
  kernels().markShortAbove(codes, size, limit, true, above, words);
}

void markNotAtMost(const double* values, uint64_t size, double split_value, uint64_t* words) {
  kernels().markNotAtMost(values, size, split_value, words);
}

uint64_t countMarks(const uint64_t* words, uint64_t num_words) {
  return kernels().countMarks(words, num_words);
}

uint64_t prefixCounts(const uint64_t* words, uint64_t first, uint64_t last, uint64_t* prefix) {
  return kernels().prefixCounts(words, first, last, prefix);
}

uint64_t selectMark(const uint64_t* words, uint64_t rank) {
  return kernels().selectMark(words, rank);
}

uint64_t selectInWord(uint64_t word, uint64_t rank) {
  return kernels().selectInWord(word, rank);
}

uint64_t nextMark(const uint64_t* words, uint64_t position) {
  uint64_t w = position / 64;
  const uint64_t bit = position % 64;
  // Clears the bits up to and including position, so the search is strictly above it: for bit 5,
  // bits 0 to 5 go. Bit 63 needs its own case, because shifting a 64-bit value by 64 is undefined;
  // the search then starts with the next word.
  uint64_t word = bit == 63 ? 0 : words[w] & (~uint64_t(0) << (bit + 1));
  // There is no word count to stop at, which is why a later mark has to exist.
  while (word == 0) {
    word = words[++w];
  }
  return w * 64 + static_cast<uint64_t>(__builtin_ctzll(word));
}

// Works in place, from the lowest word up, since each word needs the carry of the one before. With
// marks at 0, 2 and 3 and continuations at 1 and 2, the runs are 0 to 2 and 3 alone, and the marks
// at 0 and 3 stay.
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
    // Unsigned addition wraps, so a sum smaller than an operand means a carry left bit 63. Adding
    // the incoming carry can wrap as well, and is checked separately below.
    const uint64_t carry_out = (sum < a) ? 1 : 0;
    const uint64_t total = sum + carry;
    // A sum bit is the XOR of both operand bits and the carry into that bit, so XORing the
    // operands out again leaves the carries. In the example above, 0b1111 + 0b1101 gives 0b11100
    // and the carries are 0b11110.
    const uint64_t carries_in = total ^ a ^ marks;
    const uint64_t carry_next = carry_out | ((total < sum) ? 1 : 0);
    // A carry also enters the start of a run when the run before it ends marked. Masking with cont
    // ignores it there, so the first mark of the new run is kept.
    words[w] = marks & ~(cont & carries_in);
    carry = carry_next;
  }
}

}  // namespace quillmoor
