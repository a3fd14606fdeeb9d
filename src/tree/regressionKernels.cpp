/*
 * Scores the candidate splits of a node from the ranks of its samples, in two steps. sumAboveRanks
 * first turns ranks and responses into one sum per split, the total response of the samples that
 * go right. rightDecreases then combines those sums with the caller's right-hand counts and the
 * node totals into one score per split. Both pick an AVX-512 kernel at run time where the build
 * and the processor offer it, and otherwise run portable loops. No state is kept between calls,
 * and the results go into arrays the caller owns.
 */
#include "regressionKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cpuFeatures.h"

namespace quillmoor {

namespace {

// sums[0 .. count-1] += y. Where the compiler offers two-double vectors on
// a target whose scalar doubles use the same arithmetic, two entries are
// added at a time; every entry receives exactly the one addition it would
// receive alone.
inline void addToEach(double* sums, uint64_t count, double y) {
  uint64_t j = 0;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
  typedef double Pair __attribute__((vector_size(16)));
  const Pair both = {y, y};
  // Whole blocks of four go first and the scalar loop takes the rest: with count 7, entries 0 to 3
  // are added here and 4 to 6 below.
  for (; j + 4 <= count; j += 4) {
    Pair low;
    Pair high;
    // Copying through memcpy lets sums have any double alignment, which a direct Pair access would
    // not.
    std::memcpy(&low, sums + j, sizeof(Pair));
    std::memcpy(&high, sums + j + 2, sizeof(Pair));
    low += both;
    high += both;
    std::memcpy(sums + j, &low, sizeof(Pair));
    std::memcpy(sums + j + 2, &high, sizeof(Pair));
  }
#endif
  for (; j < count; ++j) {
    sums[j] += y;
  }
}

// A sample of rank r lies right of splits 0 to r - 1. Ranks 0, 2, 3 with responses 5, 1, 2 and
// three splits give sums 3, 3, 2.
void sumAboveRanksPortable(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits,
    double* sums) {
  std::fill_n(sums, num_splits, 0.0);
  for (uint64_t i = 0; i < size; ++i) {
    // The cap keeps a rank above num_splits from writing past the end of sums.
    addToEach(sums, std::min<uint64_t>(ranks[i], num_splits), responses[i]);
  }
}

#if defined(QUILLMOOR_X86_KERNELS)

// Up to 64 sums in eight registers: each sample adds its response to the
// lanes below its rank (a masked add leaves the other lanes untouched).
QUILLMOOR_TARGET_AVX512 void sumAboveRanksAvx512(const uint32_t* ranks, const double* responses, uint64_t size,
    uint64_t num_splits, double* sums) {
  // Eight registers of eight lanes are all there is, so num_splits must not exceed 64; callers ask
  // sumsAboveRanksInRegisters first.
  __m512d acc[8];
  __m512i lane[8];
  const uint64_t num_vectors = (num_splits + 7) / 8;
  for (uint64_t v = 0; v < 8; ++v) {
    acc[v] = _mm512_setzero_pd();
    // Lane j of the whole set holds the number j; the intrinsic takes its highest lane first.
    lane[v] = _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(static_cast<long long>(8 * v)));
  }
// NV is a literal in each case below, which gives the inner loop a fixed length. Samples are added
// in their order, as in the portable loop, so rounding agrees.
#define QUILLMOOR_SUM_ABOVE_RANKS(NV)                                                            \
  for (uint64_t i = 0; i < size; ++i) {                                                          \
    const __m512d y = _mm512_set1_pd(responses[i]);                                              \
    const __m512i rank = _mm512_set1_epi64(static_cast<long long>(ranks[i]));                    \
    for (uint64_t v = 0; v < NV; ++v) {                                                          \
      acc[v] = _mm512_mask_add_pd(acc[v], _mm512_cmplt_epu64_mask(lane[v], rank), acc[v], y);   \
    }                                                                                            \
  }
  switch (num_vectors) {
    case 0:
      break;
    case 1:
      QUILLMOOR_SUM_ABOVE_RANKS(1) break;
    case 2:
      QUILLMOOR_SUM_ABOVE_RANKS(2) break;
    case 3:
      QUILLMOOR_SUM_ABOVE_RANKS(3) break;
    case 4:
      QUILLMOOR_SUM_ABOVE_RANKS(4) break;
    case 5:
      QUILLMOOR_SUM_ABOVE_RANKS(5) break;
    case 6:
      QUILLMOOR_SUM_ABOVE_RANKS(6) break;
    case 7:
      QUILLMOOR_SUM_ABOVE_RANKS(7) break;
    default:
      QUILLMOOR_SUM_ABOVE_RANKS(8) break;
  }
#undef QUILLMOOR_SUM_ABOVE_RANKS
  for (uint64_t v = 0; v < num_vectors; ++v) {
    const uint64_t lanes = std::min<uint64_t>(8, num_splits - 8 * v);
    // Ten splits use two registers, the second storing two lanes under mask 3. Its other lanes may
    // hold sums too, but sums has no room for them.
    _mm512_mask_storeu_pd(sums + 8 * v, static_cast<__mmask8>((1u << lanes) - 1), acc[v]);
  }
}

QUILLMOOR_TARGET_AVX512 void rightDecreasesAvx512(const double* sums, const uint64_t* counts, uint64_t num_splits,
    double node_sum, uint64_t node_size, double* decreases) {
  const __m512d total_sum = _mm512_set1_pd(node_sum);
  const __m512i total_size = _mm512_set1_epi64(static_cast<long long>(node_size));
  for (uint64_t j = 0; j < num_splits; j += 8) {
    const uint64_t lanes = std::min<uint64_t>(8, num_splits - j);
    const __mmask8 valid = static_cast<__mmask8>((1u << lanes) - 1);
    // Lanes past the end load as zero, so their 0 / 0 gives NaN, which the masked store leaves
    // out.
    const __m512d sum_right = _mm512_maskz_loadu_pd(valid, sums + j);
    const __m512i n_right = _mm512_maskz_loadu_epi64(valid, counts + j);
    const __m512d sum_left = _mm512_sub_pd(total_sum, sum_right);
    const __m512d left = _mm512_div_pd(_mm512_mul_pd(sum_left, sum_left),
        _mm512_cvtepu64_pd(_mm512_sub_epi64(total_size, n_right)));
    const __m512d right = _mm512_div_pd(_mm512_mul_pd(sum_right, sum_right), _mm512_cvtepu64_pd(n_right));
    _mm512_mask_storeu_pd(decreases + j, valid, _mm512_add_pd(left, right));
  }
}

#endif  // QUILLMOOR_X86_KERNELS

}  // namespace

bool sumsAboveRanksInRegisters(uint64_t num_splits) {
#if defined(QUILLMOOR_X86_KERNELS)
  return cpuFeatures().simd == SimdLevel::AVX512 && num_splits <= kRegisterSplitPoints;
#else
  (void)num_splits;
  return false;
#endif
}

void sumAboveRanks(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits,
    double* sums) {
#if defined(QUILLMOOR_X86_KERNELS)
  if (sumsAboveRanksInRegisters(num_splits)) {
    sumAboveRanksAvx512(ranks, responses, size, num_splits, sums);
    return;
  }
#endif
  sumAboveRanksPortable(ranks, responses, size, num_splits, sums);
}

// The score is sum_left^2 / n_left + sum_right^2 / n_right, without subtracting the node's own
// term. With node sum 8 over 3 samples, a right sum of 3 over 2 gives 25 / 1 + 9 / 2 = 29.5.
// Counts must lie in 1 to node_size - 1, since an empty side divides by zero.
void rightDecreases(const double* sums, const uint64_t* counts, uint64_t num_splits, double node_sum,
    uint64_t node_size, double* decreases) {
#if defined(QUILLMOOR_X86_KERNELS)
  // No limit on num_splits applies here, as the kernel works through memory eight splits at a
  // time.
  if (cpuFeatures().simd == SimdLevel::AVX512) {
    rightDecreasesAvx512(sums, counts, num_splits, node_sum, node_size, decreases);
    return;
  }
#endif
  for (uint64_t j = 0; j < num_splits; ++j) {
    const double sum_right = sums[j];
    const double sum_left = node_sum - sum_right;
    decreases[j] = sum_left * sum_left / static_cast<double>(node_size - counts[j])
        + sum_right * sum_right / static_cast<double>(counts[j]);
  }
}

}  // namespace quillmoor
