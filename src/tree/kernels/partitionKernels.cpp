#include "tree/kernels/partitionKernels.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmoor {

namespace {

// The closed form of the partition. a: the range of n elements T; bits:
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

// The closed form one element at a time.
template <typename T>
void partitionPortable(T* a, uint64_t n, uint64_t left, const uint64_t* bits, T* back_list, T* token_list) {
  if (left >= n) {
    return;
  }
  auto goes_right = [bits](uint64_t i) { return ((bits[i / 64] >> (i % 64)) & 1) != 0; };
  T* back_end = back_list;
  for (uint64_t i = left; i < n; ++i) {
    if (!goes_right(i)) {
      *back_end++ = a[i];
    }
  }
  T* token_end = token_list;
  for (uint64_t i = 0; i <= left; ++i) {
    if (goes_right(i)) {
      *token_end++ = a[i];
    }
  }
  for (uint64_t i = 0; i < left; ++i) {
    if (goes_right(i)) {
      a[i] = *--back_end;
    }
  }
  for (uint64_t j = left; j + 1 < n; ++j) {
    a[j] = goes_right(j + 1) ? a[j + 1] : *--token_end;
  }
  a[n - 1] = *--token_end;
}

}  // namespace

namespace portable {

void partition(uint16_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint16_t* back_list,
    uint16_t* token_list) {
  partitionPortable(array, size, left, bits, back_list, token_list);
}

void partition(uint32_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint32_t* back_list,
    uint32_t* token_list) {
  partitionPortable(array, size, left, bits, back_list, token_list);
}

void partition(uint64_t* array, uint64_t size, uint64_t left, const uint64_t* bits, uint64_t* back_list,
    uint64_t* token_list) {
  partitionPortable(array, size, left, bits, back_list, token_list);
}

}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)

namespace {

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

// Lane operations of the vector kernels, for elements of 2, 4 and 8 bytes;
// the kernels (partitionPasses.h) are written once over them. (Function attributes,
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
    const __m512i reverse = _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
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
  QUILLMOOR_AVX2_OP Vector loadAll(const void* from) { return _mm256_loadu_si256(static_cast<const __m256i*>(from)); }
  QUILLMOOR_AVX2_OP void storeAll(void* to, Vector v) { _mm256_storeu_si256(static_cast<__m256i*>(to), v); }
  QUILLMOOR_AVX2_OP Vector permute(Vector v, const LaneTable& table, uint32_t m) {
    return _mm256_permutevar8x32_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(table.lanes[m])));
  }
  QUILLMOOR_AVX2_OP Vector compress(uint32_t marked, Vector v) {
    return permute(v, kWide ? kCompress64 : kCompress32, marked);
  }
  QUILLMOOR_AVX2_OP Vector topDown(const void* end) {
    const __m256i reverse = kWide ? _mm256_set_epi32(1, 0, 3, 2, 5, 4, 7, 6) : _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(
                                           reinterpret_cast<const __m256i*>(static_cast<const char*>(end) - 32)),
        reverse);
  }
  QUILLMOOR_AVX2_OP Vector expandInto(Vector into, uint32_t marked, Vector from) {
    const Vector expanded = permute(from, kWide ? kExpand64 : kExpand32, marked);
    return _mm256_blendv_epi8(into, expanded, laneMask(marked));
  }
};

}  // namespace

// A vector read before a list's end may take lanes of the padding, which no
// kernel uses; the compiler cannot tell and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The passes once per instruction set, under its target (partitionPasses.h):
// the same sets as QUILLMOOR_TARGET_AVX2, QUILLMOOR_TARGET_AVX512 and the
// latter with VBMI2.
namespace avx2 {
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,lzcnt")
#include "tree/kernels/partitionPasses.h"
#pragma GCC pop_options

QUILLMOOR_TARGET_AVX2 void partition(uint32_t* array, uint64_t size, uint64_t left, const uint64_t* bits,
    uint32_t* back_list, uint32_t* token_list) {
  partitionByLanes<Avx2Lanes<false>>(array, size, left, bits, back_list, token_list);
}

QUILLMOOR_TARGET_AVX2 void partition(uint64_t* array, uint64_t size, uint64_t left, const uint64_t* bits,
    uint64_t* back_list, uint64_t* token_list) {
  partitionByLanes<Avx2Lanes<true>>(array, size, left, bits, back_list, token_list);
}
}  // namespace avx2

namespace avx512 {
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,popcnt,lzcnt")
#include "tree/kernels/partitionPasses.h"
#pragma GCC pop_options

QUILLMOOR_TARGET_AVX512 void partition(uint32_t* array, uint64_t size, uint64_t left, const uint64_t* bits,
    uint32_t* back_list, uint32_t* token_list) {
  partitionByLanes<Avx512Lanes32>(array, size, left, bits, back_list, token_list);
}

QUILLMOOR_TARGET_AVX512 void partition(uint64_t* array, uint64_t size, uint64_t left, const uint64_t* bits,
    uint64_t* back_list, uint64_t* token_list) {
  partitionByLanes<Avx512Lanes64>(array, size, left, bits, back_list, token_list);
}
}  // namespace avx512

namespace avx512vbmi2 {
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi2,avx2,bmi,bmi2,popcnt,lzcnt")
#include "tree/kernels/partitionPasses.h"
#pragma GCC pop_options

QUILLMOOR_TARGET_AVX512_VBMI2 void partition(uint16_t* array, uint64_t size, uint64_t left, const uint64_t* bits,
    uint16_t* back_list, uint16_t* token_list) {
  partitionByLanes<Avx512Lanes16>(array, size, left, bits, back_list, token_list);
}
}  // namespace avx512vbmi2

#pragma GCC diagnostic pop

#endif  // QUILLMOOR_X86_KERNELS

}  // namespace quillmoor
