#include "tree/search/SamplePartition.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tree/search/ValueMarks.h"
#include "tree/kernels/bitKernels.h"
#include "common/cpuFeatures.h"

namespace quillmoor {

namespace {

// Mask of the bits from..63 of a word (from < 64).
inline uint64_t bitsFrom(uint64_t from) {
  return ~uint64_t(0) << from;
}

// Mask of the bits 0..to-1 of a word (to <= 64).
inline uint64_t bitsBelow(uint64_t to) {
  return to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
}

// The 64 marks from position pos on (marks beyond the range read as 0: the
// word after the last one is kept zero).
inline uint64_t marksAt(const uint64_t* words, uint64_t pos) {
  const uint64_t w = pos / 64;
  const uint64_t shift = pos % 64;
  return shift == 0 ? words[w] : (words[w] >> shift) | (words[w + 1] << (64 - shift));
}

// Room of the kernels' lists before their first and after their last entry:
// a vector kernel reads the 64 bytes before a list's current end and stores
// whole vectors at its end.
constexpr uint64_t kListPadBytes = 64;

#if defined(QUILLMOOR_X86_KERNELS)

// Permutation tables of the AVX2 kernels, for a mask of 8 lanes of 32 bits
// or of 4 lanes of 64 bits (as pairs of 32-bit lanes): compress gathers the
// marked lanes to the front, in order; expand sends the front lanes, in
// order, to the marked ones.
struct LaneTable {
  alignas(32) uint32_t lanes[256][8];
};

// Compress: table[mask][next] = lane; expand: table[mask][lane] = next, for
// the next-th marked lane.
constexpr LaneTable makeLaneTable(bool wide, bool expand) {
  LaneTable table{};
  const uint32_t num_masks = wide ? 16 : 256;
  for (uint32_t mask = 0; mask < num_masks; ++mask) {
    uint32_t next = 0;
    for (uint32_t lane = 0; lane < (wide ? 4u : 8u); ++lane) {
      if ((mask >> lane) & 1) {
        const uint32_t to = expand ? lane : next;
        const uint32_t from = expand ? next : lane;
        if (wide) {
          table.lanes[mask][2 * to] = 2 * from;
          table.lanes[mask][2 * to + 1] = 2 * from + 1;
        } else {
          table.lanes[mask][to] = from;
        }
        ++next;
      }
    }
  }
  return table;
}

constexpr LaneTable kCompress32 = makeLaneTable(false, false);
constexpr LaneTable kExpand32 = makeLaneTable(false, true);
constexpr LaneTable kCompress64 = makeLaneTable(true, false);
constexpr LaneTable kExpand64 = makeLaneTable(true, true);

// Lane operations of the vector kernels, for elements of 4 bytes and of 8
// bytes; the kernels below are written once over them. (Function attributes,
// not lambdas: a lambda would not inherit its kernel's instructions.)
#define QUILLMOOR_AVX512_OP QUILLMOOR_TARGET_AVX512 static inline __attribute__((always_inline))
#define QUILLMOOR_AVX2_OP QUILLMOOR_TARGET_AVX2 static inline __attribute__((always_inline))

struct Avx512Lanes32 {
  static constexpr uint64_t kLanes = 16;
  typedef __m512i Vector;
  QUILLMOOR_AVX512_OP Vector load(uint32_t valid, const void* from) {
    return _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid), from);
  }
  QUILLMOOR_AVX512_OP void store(void* to, uint32_t valid, Vector v) {
    _mm512_mask_storeu_epi32(to, static_cast<__mmask16>(valid), v);
  }
  QUILLMOOR_AVX512_OP Vector loadAll(const void* from) { return _mm512_loadu_si512(from); }
  QUILLMOOR_AVX512_OP void storeAll(void* to, Vector v) { _mm512_storeu_si512(to, v); }
  QUILLMOOR_AVX512_OP Vector compress(uint32_t marked, Vector v) {
    return _mm512_maskz_compress_epi32(static_cast<__mmask16>(marked), v);
  }
  // The lanes before `end`, the last one first.
  QUILLMOOR_AVX512_OP Vector topDown(const void* end) {
    const __m512i reverse = _mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm512_permutexvar_epi32(reverse, _mm512_loadu_si512(static_cast<const char*>(end) - 64));
  }
  // `into`, its marked lanes replaced by the first lanes of `from`, in order.
  QUILLMOOR_AVX512_OP Vector expandInto(Vector into, uint32_t marked, Vector from) {
    return _mm512_mask_expand_epi32(into, static_cast<__mmask16>(marked), from);
  }
};

struct Avx512Lanes64 {
  static constexpr uint64_t kLanes = 8;
  typedef __m512i Vector;
  QUILLMOOR_AVX512_OP Vector load(uint32_t valid, const void* from) {
    return _mm512_maskz_loadu_epi64(static_cast<__mmask8>(valid), from);
  }
  QUILLMOOR_AVX512_OP void store(void* to, uint32_t valid, Vector v) {
    _mm512_mask_storeu_epi64(to, static_cast<__mmask8>(valid), v);
  }
  QUILLMOOR_AVX512_OP Vector loadAll(const void* from) { return _mm512_loadu_si512(from); }
  QUILLMOOR_AVX512_OP void storeAll(void* to, Vector v) { _mm512_storeu_si512(to, v); }
  QUILLMOOR_AVX512_OP Vector compress(uint32_t marked, Vector v) {
    return _mm512_maskz_compress_epi64(static_cast<__mmask8>(marked), v);
  }
  QUILLMOOR_AVX512_OP Vector topDown(const void* end) {
    const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm512_permutexvar_epi64(reverse, _mm512_loadu_si512(static_cast<const char*>(end) - 64));
  }
  QUILLMOOR_AVX512_OP Vector expandInto(Vector into, uint32_t marked, Vector from) {
    return _mm512_mask_expand_epi64(into, static_cast<__mmask8>(marked), from);
  }
};

// Lanes of 16 bits: compress and expand need VBMI2.
#define QUILLMOOR_TARGET_AVX512_VBMI2 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi2,avx2,bmi,bmi2,popcnt,lzcnt")))
#define QUILLMOOR_AVX512_VBMI2_OP QUILLMOOR_TARGET_AVX512_VBMI2 static inline __attribute__((always_inline))

struct Avx512Lanes16 {
  static constexpr uint64_t kLanes = 32;
  typedef __m512i Vector;
  QUILLMOOR_AVX512_VBMI2_OP Vector load(uint32_t valid, const void* from) {
    return _mm512_maskz_loadu_epi16(static_cast<__mmask32>(valid), from);
  }
  QUILLMOOR_AVX512_VBMI2_OP void store(void* to, uint32_t valid, Vector v) {
    _mm512_mask_storeu_epi16(to, static_cast<__mmask32>(valid), v);
  }
  QUILLMOOR_AVX512_VBMI2_OP Vector loadAll(const void* from) { return _mm512_loadu_si512(from); }
  QUILLMOOR_AVX512_VBMI2_OP void storeAll(void* to, Vector v) { _mm512_storeu_si512(to, v); }
  QUILLMOOR_AVX512_VBMI2_OP Vector compress(uint32_t marked, Vector v) {
    return _mm512_maskz_compress_epi16(static_cast<__mmask32>(marked), v);
  }
  QUILLMOOR_AVX512_VBMI2_OP Vector topDown(const void* end) {
    const __m512i reverse = _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
        20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm512_permutexvar_epi16(reverse, _mm512_loadu_si512(static_cast<const char*>(end) - 64));
  }
  QUILLMOOR_AVX512_VBMI2_OP Vector expandInto(Vector into, uint32_t marked, Vector from) {
    return _mm512_mask_expand_epi16(into, static_cast<__mmask32>(marked), from);
  }
};

// AVX2 has no compress or expand: the lanes are permuted by the tables.
template <bool kWide>
struct Avx2Lanes {
  static constexpr uint64_t kLanes = kWide ? 4 : 8;
  typedef __m256i Vector;
  // All bits set in the lanes of the mask.
  QUILLMOOR_AVX2_OP Vector laneMask(uint32_t m) {
    if (kWide) {
      const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
      return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(m), lane_bits), lane_bits);
    }
    const __m256i lane_bits = _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(m)), lane_bits), lane_bits);
  }
  QUILLMOOR_AVX2_OP Vector load(uint32_t valid, const void* from) {
    if (kWide) {
      return _mm256_maskload_epi64(static_cast<const long long*>(from), laneMask(valid));
    }
    return _mm256_maskload_epi32(static_cast<const int*>(from), laneMask(valid));
  }
  QUILLMOOR_AVX2_OP void store(void* to, uint32_t valid, Vector v) {
    if (kWide) {
      _mm256_maskstore_epi64(static_cast<long long*>(to), laneMask(valid), v);
    } else {
      _mm256_maskstore_epi32(static_cast<int*>(to), laneMask(valid), v);
    }
  }
  QUILLMOOR_AVX2_OP Vector loadAll(const void* from) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(from));
  }
  QUILLMOOR_AVX2_OP void storeAll(void* to, Vector v) { _mm256_storeu_si256(static_cast<__m256i*>(to), v); }
  QUILLMOOR_AVX2_OP Vector permute(Vector v, const LaneTable& table, uint32_t m) {
    return _mm256_permutevar8x32_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(table.lanes[m])));
  }
  QUILLMOOR_AVX2_OP Vector compress(uint32_t marked, Vector v) {
    return permute(v, kWide ? kCompress64 : kCompress32, marked);
  }
  QUILLMOOR_AVX2_OP Vector topDown(const void* end) {
    const __m256i reverse = kWide ? _mm256_set_epi32(1, 0, 3, 2, 5, 4, 7, 6) : _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const char*>(end) - 32)), reverse);
  }
  QUILLMOOR_AVX2_OP Vector expandInto(Vector into, uint32_t marked, Vector from) {
    const Vector expanded = permute(from, kWide ? kExpand64 : kExpand32, marked);
    return _mm256_blendv_epi8(into, expanded, laneMask(marked));
  }
};

// The closed form on vectors of Lanes. a: the range of n elements T; bits:
// its marks; left: the positions that go left; back_list and token_list:
// room for the two compressed lists.
//   A. back_list: the left-going samples from `left` on, ascending.
//   B. token_list: the right-going samples up to `left` (included), ascending.
//   C. The right-going positions below `left`, ascending, take back_list
//      from its top down.
//   D. Every position j of the right part takes the sample from j + 1 when
//      that one goes right, else the next token, token_list from its top down;
//      the last position takes the last token.
// Every part is read before it is written. The passes walk the marks a word
// (64 positions) at a time, in blocks of one vector; only the blocks at the
// ends of a pass are masked.
//
// A and D read the right part, B and C the left part; C needs all of A, and
// D all of B, so one pair can share a walk that reads each block once before
// writing it: the pair of the larger part (A, then B with C, then D; or B,
// then A with D, then C). A range beyond the L2 cache comes from memory, and
// the walk saves a read of half of it or more; a range the caches hold runs
// a little faster in four plain passes.
constexpr uint64_t kFusedWalkBytes = uint64_t(512) << 10;

// C on one block at `at`: its marked lanes `sub` take the next entries of
// back_list from its top down.
#define QUILLMOOR_PARTITION_HOLES(Lanes, at, sub, back_end)                                                            \
  if ((sub) != 0) {                                                                                                    \
    const typename Lanes::Vector next_ = Lanes::topDown(back_end);                                                     \
    Lanes::store(at, sub, Lanes::expandInto(next_, sub, next_));                                                       \
    back_end -= __builtin_popcount(sub);                                                                               \
  }

// D on one block at `at`, lanes `valid` of it: each takes the sample after
// it, or where `takes` is set, the next token from the top down.
#define QUILLMOOR_PARTITION_SHIFT(Lanes, at, valid, takes, token_end)                                                  \
  {                                                                                                                    \
    const uint32_t valid_ = valid;                                                                                     \
    const uint32_t takes_ = takes;                                                                                     \
    if (valid_ == kAll) {                                                                                              \
      const typename Lanes::Vector after_ = Lanes::loadAll((at) + 1);                                                  \
      Lanes::storeAll(at, Lanes::expandInto(after_, takes_, Lanes::topDown(token_end)));                               \
    } else if (valid_ != 0) {                                                                                          \
      const typename Lanes::Vector after_ = Lanes::load(valid_, (at) + 1);                                             \
      Lanes::store(at, valid_, Lanes::expandInto(after_, takes_, Lanes::topDown(token_end)));                          \
    }                                                                                                                  \
    token_end -= __builtin_popcount(takes_);                                                                           \
  }

#define QUILLMOOR_PARTITION_KERNEL(name, target, Lanes)                                                                \
  /* A compressing pass over the left part (B, with C when kHoles) or over the right part (A, with D when kShift). */  \
  template <bool kLeftPart, bool kHoles, bool kShift, typename T>                                                      \
  target static inline __attribute__((always_inline)) void name##Pass(T* a, uint64_t n, uint64_t left,                 \
      const uint64_t* bits, T*& back_end, T*& token_end) {                                                             \
    constexpr uint64_t kLanes = Lanes::kLanes;                                                                         \
    constexpr uint64_t kAll = (uint64_t(1) << kLanes) - 1;                                                             \
    const uint64_t from = kLeftPart ? 0 : left;                                                                        \
    const uint64_t to = kLeftPart ? left + 1 : n;                                                                      \
    T*& out = kLeftPart ? token_end : back_end;                                                                        \
    for (uint64_t w = from / 64; w * 64 < to; ++w) {                                                                   \
      const uint64_t base = w * 64;                                                                                    \
      uint64_t in_range = ~uint64_t(0);                                                                                \
      if (base < from) in_range &= ~uint64_t(0) << (from - base);                                                      \
      if (to - base < 64) in_range &= (uint64_t(1) << (to - base)) - 1;                                                \
      const uint64_t marked = (kLeftPart ? bits[w] : ~bits[w]) & in_range;                                             \
      uint64_t holes = 0;                                                                                              \
      uint64_t shift_range = 0;                                                                                        \
      if (kHoles) {                                                                                                    \
        holes = bits[w] & (left - base < 64 ? (uint64_t(1) << (left - base)) - 1 : ~uint64_t(0));                      \
      }                                                                                                                \
      if (kShift && base < n - 1) {                                                                                    \
        shift_range = in_range;                                                                                        \
        if (n - 1 - base < 64) shift_range &= (uint64_t(1) << (n - 1 - base)) - 1;                                     \
      }                                                                                                                \
      const uint64_t takes = ~((bits[w] >> 1) | (bits[w + 1] << 63)) & shift_range;                                    \
      const bool whole = to - base >= 64;                                                                              \
      for (uint64_t b = 0; b < 64 && base + b < to; b += kLanes) {                                                     \
        T* const at = a + base + b;                                                                                    \
        const uint32_t sub = static_cast<uint32_t>((marked >> b) & kAll);                                              \
        const typename Lanes::Vector v =                                                                               \
            whole ? Lanes::loadAll(at) : Lanes::load(static_cast<uint32_t>((in_range >> b) & kAll), at);               \
        Lanes::storeAll(out, Lanes::compress(sub, v));                                                                 \
        out += __builtin_popcount(sub);                                                                                \
        if (kHoles) {                                                                                                  \
          QUILLMOOR_PARTITION_HOLES(Lanes, at, static_cast<uint32_t>((holes >> b) & kAll), back_end);                  \
        }                                                                                                              \
        if (kShift) {                                                                                                  \
          QUILLMOOR_PARTITION_SHIFT(Lanes, at, static_cast<uint32_t>((shift_range >> b) & kAll),                       \
              static_cast<uint32_t>((takes >> b) & kAll), token_end);                                                  \
        }                                                                                                              \
      }                                                                                                                \
    }                                                                                                                  \
  }                                                                                                                    \
  template <typename T>                                                                                                \
  target void name(T* a, uint64_t n, uint64_t left, const uint64_t* bits, T* back_list, T* token_list) {               \
    constexpr uint64_t kLanes = Lanes::kLanes;                                                                         \
    constexpr uint64_t kAll = (uint64_t(1) << kLanes) - 1;                                                             \
    if (left >= n) {                                                                                                   \
      return;                                                                                                          \
    }                                                                                                                  \
    T* back_end = back_list;                                                                                           \
    T* token_end = token_list;                                                                                         \
    /* A and B; with a walk of the larger part, the other part's pass first. */                                        \
    const bool fuse = n * sizeof(T) >= kFusedWalkBytes;                                                                \
    const bool with_c = fuse && left >= n - left;                                                                      \
    const bool with_d = fuse && !with_c;                                                                               \
    if (with_c) {                                                                                                      \
      name##Pass<false, false, false>(a, n, left, bits, back_end, token_end);                                          \
      name##Pass<true, true, false>(a, n, left, bits, back_end, token_end);                                            \
    } else if (with_d) {                                                                                               \
      name##Pass<true, false, false>(a, n, left, bits, back_end, token_end);                                           \
      name##Pass<false, false, true>(a, n, left, bits, back_end, token_end);                                           \
    } else {                                                                                                           \
      name##Pass<false, false, false>(a, n, left, bits, back_end, token_end);                                          \
      name##Pass<true, false, false>(a, n, left, bits, back_end, token_end);                                           \
    }                                                                                                                  \
    /* C, unless it ran with B. */                                                                                     \
    for (uint64_t w = 0; !with_c && w * 64 < left; ++w) {                                                              \
      const uint64_t base = w * 64;                                                                                    \
      uint64_t marked = bits[w];                                                                                       \
      if (left - base < 64) marked &= (uint64_t(1) << (left - base)) - 1;                                              \
      for (uint64_t b = 0; b < 64 && marked >> b != 0; b += kLanes) {                                                  \
        QUILLMOOR_PARTITION_HOLES(Lanes, a + base + b, static_cast<uint32_t>((marked >> b) & kAll), back_end);         \
      }                                                                                                                \
    }                                                                                                                  \
    /* D, unless it ran with A. */                                                                                     \
    const uint64_t d_stop = n - 1;                                                                                     \
    for (uint64_t w = left / 64; !with_d && w * 64 < d_stop; ++w) {                                                    \
      const uint64_t base = w * 64;                                                                                    \
      uint64_t in_range = ~uint64_t(0);                                                                                \
      if (base < left) in_range &= ~uint64_t(0) << (left - base);                                                      \
      if (d_stop - base < 64) in_range &= (uint64_t(1) << (d_stop - base)) - 1;                                        \
      const uint64_t takes = ~((bits[w] >> 1) | (bits[w + 1] << 63)) & in_range;                                       \
      for (uint64_t b = 0; b < 64 && base + b < d_stop; b += kLanes) {                                                 \
        QUILLMOOR_PARTITION_SHIFT(Lanes, a + base + b, static_cast<uint32_t>((in_range >> b) & kAll),                  \
            static_cast<uint32_t>((takes >> b) & kAll), token_end);                                                    \
      }                                                                                                                \
    }                                                                                                                  \
    std::memcpy(a + n - 1, token_end - 1, sizeof(T));                                                                  \
  }

// A vector read before a list's end may take lanes of the padding, which no
// kernel uses; the compiler cannot tell and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
QUILLMOOR_PARTITION_KERNEL(partitionAvx512Short, QUILLMOOR_TARGET_AVX512_VBMI2, Avx512Lanes16)
QUILLMOOR_PARTITION_KERNEL(partitionAvx512Narrow, QUILLMOOR_TARGET_AVX512, Avx512Lanes32)
QUILLMOOR_PARTITION_KERNEL(partitionAvx512Wide, QUILLMOOR_TARGET_AVX512, Avx512Lanes64)
QUILLMOOR_PARTITION_KERNEL(partitionAvx2Narrow, QUILLMOOR_TARGET_AVX2, Avx2Lanes<false>)
QUILLMOOR_PARTITION_KERNEL(partitionAvx2Wide, QUILLMOOR_TARGET_AVX2, Avx2Lanes<true>)
#pragma GCC diagnostic pop

#endif  // QUILLMOOR_X86_KERNELS

}  // namespace

template <>
SamplePartition::Scratch<uint16_t>& SamplePartition::scratchFor<uint16_t>() {
  return scratch16;
}
template <>
SamplePartition::Scratch<uint32_t>& SamplePartition::scratchFor<uint32_t>() {
  return scratch32;
}
template <>
SamplePartition::Scratch<uint64_t>& SamplePartition::scratchFor<uint64_t>() {
  return scratch64;
}
template <>
SamplePartition::Scratch<double>& SamplePartition::scratchFor<double>() {
  return scratch_double;
}

uint64_t SamplePartition::prepareWords(uint64_t size) {
  const uint64_t num_words = (size + 63) / 64;
  if (right_bits.size() < num_words + 1) {
    right_bits.resize(num_words + 1);
  }
  right_bits[num_words] = 0;
  range_size = size;
  return num_words;
}

void SamplePartition::setRightBitsAbove(const uint32_t* codes, uint64_t size, uint32_t limit) {
  prepareWords(size);
  markAbove(codes, size, limit, right_bits.data());
}

void SamplePartition::setRightBitsAbove(const uint16_t* codes, uint64_t size, const ShortCodeLimit& limit) {
  prepareWords(size);
  markShortAbove(codes, size, limit, right_bits.data());
}

bool SamplePartition::movesShortArraysByVectors() {
  return cpuFeatures().vbmi2;
}

void SamplePartition::setRightBitsAboveAt(const uint32_t* column, const uint32_t* rows, uint64_t size,
    uint32_t limit) {
  prepareWords(size);
  markAboveAt(column, rows, size, limit, right_bits.data());
}

void SamplePartition::setRightBitsNotAtMost(const double* values, uint64_t size, double split_value) {
  prepareWords(size);
  markNotAtMost(values, size, split_value, right_bits.data());
}

uint64_t SamplePartition::countLeft() const {
  return range_size - countMarks(right_bits.data(), (range_size + 63) / 64);
}

template <typename T>
void SamplePartition::move(T* array) {
  const uint64_t size = range_size;
  const uint64_t left = num_left;
  // Nothing goes right: the order stays.
  if (left == size) {
    return;
  }
#if defined(QUILLMOOR_X86_KERNELS)
  const SimdLevel simd = cpuFeatures().simd;
  if (simd != SimdLevel::SCALAR && (sizeof(T) != 2 || movesShortArraysByVectors())) {
    // Two lists of up to `size` entries, each with padding on both sides.
    const uint64_t pad = kListPadBytes / sizeof(T);
    const uint64_t list_size = size + 2 * pad;
    std::vector<T>& lists = scratchFor<T>().lists;
    if (lists.size() < 2 * list_size) {
      lists.resize(2 * list_size);
    }
    T* back_list = lists.data() + pad;
    T* token_list = lists.data() + list_size + pad;
    if constexpr (sizeof(T) == 2) {
      partitionAvx512Short(array, size, left, right_bits.data(), back_list, token_list);
    } else if constexpr (sizeof(T) == 8) {
      if (simd == SimdLevel::AVX512) {
        partitionAvx512Wide(array, size, left, right_bits.data(), back_list, token_list);
      } else {
        partitionAvx2Wide(array, size, left, right_bits.data(), back_list, token_list);
      }
    } else if (simd == SimdLevel::AVX512) {
      partitionAvx512Narrow(array, size, left, right_bits.data(), back_list, token_list);
    } else {
      partitionAvx2Narrow(array, size, left, right_bits.data(), back_list, token_list);
    }
    return;
  }
#endif
  if (!moves_found) {
    findMoves();
    moves_found = true;
  }
  std::vector<T>& tokens = scratchFor<T>().tokens;
  if (tokens.size() < num_moves + 1) {
    tokens.resize(num_moves + 1);
  }
  moveArray(array, tokens.data());
}


void SamplePartition::findMoves() {
  // Locals throughout: the lists written could alias the members.
  const uint64_t size = range_size;
  const uint64_t num_words = (size + 63) / 64;
  const uint64_t* const bits = right_bits.data();
  const uint64_t left = num_left;

  // As many right-going positions below `left` as left-going ones from it on.
  uint64_t moves = 0;
  for (uint64_t w = 0; w * 64 < left; ++w) {
    moves += ValueMarks::countBits(bits[w] & bitsBelow(left - w * 64));
  }
  if (front_right.size() < moves) {
    front_right.resize(moves);
    back_left.resize(moves);
  }
  // Both lists ascending, each in its own pass over the words.
  uint64_t* front = front_right.data();
  for (uint64_t w = 0; w * 64 < left; ++w) {
    uint64_t word = bits[w] & bitsBelow(left - w * 64);
    while (word != 0) {
      *front++ = w * 64 + ValueMarks::lowestBit(word);
      word &= word - 1;
    }
  }
  uint64_t* back = back_left.data();
  for (uint64_t w = left / 64; w < num_words; ++w) {
    uint64_t word = ~bits[w] & bitsBelow(size - w * 64);
    if (w == left / 64) {
      word &= bitsFrom(left % 64);
    }
    while (word != 0) {
      *back++ = w * 64 + ValueMarks::lowestBit(word);
      word &= word - 1;
    }
  }
  num_moves = moves;
}

template <typename T>
void SamplePartition::moveArray(T* array, T* token) const {
  const uint64_t size = range_size;
  const uint64_t left = num_left;
  const uint64_t moves = num_moves;
  const uint64_t* const front = front_right.data();
  const uint64_t* const back = back_left.data();

  // The right-going positions below `left`, from the top down, pair with the
  // left-going ones from `left` on, from the bottom up: the left-going
  // sample takes the place, the right-going one becomes the next token.
  uint64_t num_tokens = 0;
  if (((right_bits[left / 64] >> (left % 64)) & 1) != 0) {
    token[num_tokens++] = array[left];
  }
  for (uint64_t k = 0; k < moves; ++k) {
    const uint64_t p = front[moves - 1 - k];
    token[num_tokens++] = array[p];
    array[p] = array[back[k]];
  }

  // The right part: every slot takes the next slot's sample, then the slot
  // below each left-going sample (whose sample went to the front) and the
  // last slot take the tokens in turn.
  std::memmove(array + left, array + left + 1, (size - left - 1) * sizeof(T));
  uint64_t next_token = 0;
  for (uint64_t k = 0; k < moves; ++k) {
    const uint64_t q = back[k];
    if (q > left) {
      array[q - 1] = token[next_token++];
    }
  }
  array[size - 1] = token[next_token];
}

void SamplePartition::release() {
  right_bits = std::vector<uint64_t>();
  front_right = std::vector<uint64_t>();
  back_left = std::vector<uint64_t>();
  scratch16 = Scratch<uint16_t>();
  scratch32 = Scratch<uint32_t>();
  scratch64 = Scratch<uint64_t>();
  scratch_double = Scratch<double>();
  range_size = 0;
  num_left = 0;
  num_moves = 0;
  moves_found = false;
}

template void SamplePartition::move<uint16_t>(uint16_t*);
template void SamplePartition::move<uint32_t>(uint32_t*);
template void SamplePartition::move<uint64_t>(uint64_t*);
template void SamplePartition::move<double>(double*);

}  // namespace quillmoor
