#include "tree/kernels/regressionKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tree/kernels/kernelTable.h"
#include "tree/kernels/rankKernels.h"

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
  for (; j + 4 <= count; j += 4) {
    Pair low;
    Pair high;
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

}  // namespace

namespace portable {

void sumAboveRanks(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits, double* sums) {
  std::fill_n(sums, num_splits, 0.0);
  for (uint64_t i = 0; i < size; ++i) {
    addToEach(sums, std::min<uint64_t>(ranks[i], num_splits), responses[i]);
  }
}

void sumAbovePoints(const uint32_t* ranks, const double* responses, uint64_t size, const uint32_t* points,
    uint64_t num_points, double* sums) {
  for (uint64_t k = 0; k < num_points; ++k) {
    double sum = 0;
    for (uint64_t i = 0; i < size; ++i) {
      if (ranks[i] > points[k]) {
        sum += responses[i];
      }
    }
    sums[k] = sum;
  }
}

void rightDecreases(const double* sums, const uint64_t* counts, uint64_t num_splits, double node_sum,
    uint64_t node_size, double* decreases) {
  for (uint64_t j = 0; j < num_splits; ++j) {
    const double sum_right = sums[j];
    const double sum_left = node_sum - sum_right;
    decreases[j] = sum_left * sum_left / static_cast<double>(node_size - counts[j]) +
                   sum_right * sum_right / static_cast<double>(counts[j]);
  }
}

// The steps of the vector kernel one at a time: the entries, their ranks by
// comparison, the right counts and exact right sums of every split point in
// sample order, their decreases, and the first greatest above
// best_decrease among the points with a sample on both sides.
bool searchSmallNode(const uint32_t* column, const uint32_t* rows, const double* responses, uint64_t size,
    uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower_entry,
    uint32_t& upper_entry) {
  if (size == 0 || size > kSmallNodeSearchMax) {
    return false;
  }
  uint32_t entries[kSmallNodeSearchMax];
  portable::gatherEntries(column, rows, size, entries);
  uint32_t ranks[kSmallNodeSearchMax];
  uint32_t below[kSmallNodeSearchMax];
  const uint64_t num_values = portable::rankByComparison(entries, size, ranks, below);
  if (num_values < 2) {
    return false;
  }
  const uint64_t num_splits = num_values - 1;
  // Split r - 1 has right the samples of rank r and above: all but those of
  // entries below the rank's entry.
  uint64_t counts[kSmallNodeSearchMax];
  uint32_t rank_entries[kSmallNodeSearchMax];
  for (uint64_t j = 0; j < size; ++j) {
    rank_entries[ranks[j]] = entries[j];
    if (ranks[j] > 0) {
      counts[ranks[j] - 1] = size - below[j];
    }
  }
  if (rank_entries[num_values - 1] == nan_entry) {
    // The NaN samples go to rank 0, which exceeds no split point.
    uint64_t num_nan = 0;
    for (uint64_t j = 0; j < size; ++j) {
      num_nan += ranks[j] == num_values - 1 ? 1 : 0;
    }
    for (uint64_t j = 0; j < num_splits; ++j) {
      counts[j] -= num_nan;
    }
    for (uint64_t j = 0; j < size; ++j) {
      ranks[j] = ranks[j] == num_values - 1 ? 0 : ranks[j];
    }
  }
  double sums[kSmallNodeSearchMax];
  sumAboveRanks(ranks, responses, size, num_splits, sums);
  double decreases[kSmallNodeSearchMax];
  rightDecreases(sums, counts, num_splits, node_sum, size, decreases);
  uint64_t best_split = num_splits;
  double best = best_decrease;
  for (uint64_t j = 0; j < num_splits; ++j) {
    if (counts[j] != 0 && counts[j] != size && decreases[j] > best) {
      best = decreases[j];
      best_split = j;
    }
  }
  if (best_split == num_splits) {
    return false;
  }
  decrease = best;
  lower_entry = rank_entries[best_split];
  upper_entry = rank_entries[best_split + 1];
  return true;
}

}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)

namespace avx512 {

// Eight points in the lanes of one register (a lane past the points takes
// the largest point, which no rank exceeds), a masked add per sample.
QUILLMOOR_TARGET_AVX512 void sumAbovePoints(const uint32_t* ranks, const double* responses, uint64_t size,
    const uint32_t* points, uint64_t num_points, double* sums) {
  for (uint64_t k = 0; k < num_points; k += 8) {
    const __mmask8 valid = static_cast<__mmask8>((1u << std::min<uint64_t>(8, num_points - k)) - 1);
    const __m512i lane_point =
        _mm512_mask_cvtepu32_epi64(_mm512_set1_epi64(0xFFFFFFFFll), valid, _mm256_maskz_loadu_epi32(valid, points + k));
    __m512d acc = _mm512_setzero_pd();
    for (uint64_t i = 0; i < size; ++i) {
      const __m512i rank = _mm512_set1_epi64(static_cast<long long>(ranks[i]));
      acc = _mm512_mask_add_pd(acc, _mm512_cmplt_epu64_mask(lane_point, rank), acc, _mm512_set1_pd(responses[i]));
    }
    _mm512_mask_storeu_pd(sums + k, valid, acc);
  }
}

// Up to 64 sums in eight registers: each sample adds its response to the
// lanes below its rank (a masked add leaves the other lanes untouched).
QUILLMOOR_TARGET_AVX512 void sumAboveRanks(const uint32_t* ranks, const double* responses, uint64_t size,
    uint64_t num_splits, double* sums) {
  __m512d acc[8];
  __m512i lane[8];
  const uint64_t num_vectors = (num_splits + 7) / 8;
  for (uint64_t v = 0; v < 8; ++v) {
    acc[v] = _mm512_setzero_pd();
    lane[v] =
        _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(static_cast<long long>(8 * v)));
  }
#define QUILLMOOR_SUM_ABOVE_RANKS(NV)                                                         \
  for (uint64_t i = 0; i < size; ++i) {                                                       \
    const __m512d y = _mm512_set1_pd(responses[i]);                                           \
    const __m512i rank = _mm512_set1_epi64(static_cast<long long>(ranks[i]));                 \
    for (uint64_t v = 0; v < NV; ++v) {                                                       \
      acc[v] = _mm512_mask_add_pd(acc[v], _mm512_cmplt_epu64_mask(lane[v], rank), acc[v], y); \
    }                                                                                         \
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
    _mm512_mask_storeu_pd(sums + 8 * v, static_cast<__mmask8>((1u << lanes) - 1), acc[v]);
  }
}

QUILLMOOR_TARGET_AVX512 void rightDecreases(const double* sums, const uint64_t* counts, uint64_t num_splits,
    double node_sum, uint64_t node_size, double* decreases) {
  const __m512d total_sum = _mm512_set1_pd(node_sum);
  const __m512i total_size = _mm512_set1_epi64(static_cast<long long>(node_size));
  for (uint64_t j = 0; j < num_splits; j += 8) {
    const uint64_t lanes = std::min<uint64_t>(8, num_splits - j);
    const __mmask8 valid = static_cast<__mmask8>((1u << lanes) - 1);
    const __m512d sum_right = _mm512_maskz_loadu_pd(valid, sums + j);
    const __m512i n_right = _mm512_maskz_loadu_epi64(valid, counts + j);
    const __m512d sum_left = _mm512_sub_pd(total_sum, sum_right);
    const __m512d left =
        _mm512_div_pd(_mm512_mul_pd(sum_left, sum_left), _mm512_cvtepu64_pd(_mm512_sub_epi64(total_size, n_right)));
    const __m512d right = _mm512_div_pd(_mm512_mul_pd(sum_right, sum_right), _mm512_cvtepu64_pd(n_right));
    _mm512_mask_storeu_pd(decreases + j, valid, _mm512_add_pd(left, right));
  }
}

// The right sums of 8 * kVectors split points in registers, each sample
// adding its response to the points below its rank, in sample order; then
// their decreases, and a bit for each point whose sides both hold a sample
// and whose decrease exceeds best_decrease.
template <uint64_t kVectors>
QUILLMOOR_TARGET_AVX512 inline __attribute__((always_inline)) uint64_t smallNodeDecreases(const uint32_t* ranks,
    const double* responses, uint64_t size, const uint64_t* counts, double node_sum, double best_decrease,
    double* decreases) {
  __m512d sums[kVectors];
  __m512i split_lane[kVectors];
#pragma GCC unroll 8
  for (uint64_t v = 0; v < kVectors; ++v) {
    sums[v] = _mm512_setzero_pd();
    split_lane[v] =
        _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(static_cast<long long>(8 * v)));
  }
  for (uint64_t i = 0; i < size; ++i) {
    const __m512d y = _mm512_set1_pd(responses[i]);
    const __m512i rank = _mm512_set1_epi64(static_cast<long long>(ranks[i]));
#pragma GCC unroll 8
    for (uint64_t v = 0; v < kVectors; ++v) {
      sums[v] = _mm512_mask_add_pd(sums[v], _mm512_cmplt_epu64_mask(split_lane[v], rank), sums[v], y);
    }
  }
  const __m512d total_sum = _mm512_set1_pd(node_sum);
  const __m512i total_size = _mm512_set1_epi64(static_cast<long long>(size));
  const __m512i zero = _mm512_setzero_si512();
  const __m512d best = _mm512_set1_pd(best_decrease);
  uint64_t improving = 0;
#pragma GCC unroll 8
  for (uint64_t v = 0; v < kVectors; ++v) {
    const __m512i n_right = _mm512_load_si512(counts + 8 * v);
    const __m512d sum_left = _mm512_sub_pd(total_sum, sums[v]);
    const __m512d left =
        _mm512_div_pd(_mm512_mul_pd(sum_left, sum_left), _mm512_cvtepu64_pd(_mm512_sub_epi64(total_size, n_right)));
    const __m512d right = _mm512_div_pd(_mm512_mul_pd(sums[v], sums[v]), _mm512_cvtepu64_pd(n_right));
    const __m512d decrease = _mm512_add_pd(left, right);
    _mm512_store_pd(decreases + 8 * v, decrease);
    const __mmask8 both_sides = _mm512_cmpneq_epu64_mask(n_right, zero) & _mm512_cmpneq_epu64_mask(n_right, total_size);
    improving |= static_cast<uint64_t>(_mm512_mask_cmp_pd_mask(both_sides, decrease, best, _CMP_GT_OQ)) << (8 * v);
  }
  return improving;
}

QUILLMOOR_TARGET_AVX512 bool searchSmallNode(const uint32_t* column, const uint32_t* rows, const double* responses,
    uint64_t size, uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower_entry,
    uint32_t& upper_entry) {
  // The index entries and their ranks.
  alignas(64) uint32_t entries[64];
  const uint64_t num_vectors = (size + 15) / 16;
  for (uint64_t v = 0; v < num_vectors; ++v) {
    const __mmask16 valid = static_cast<__mmask16>(lowBits(std::min<uint64_t>(16, size - 16 * v)));
    const __m512i index = _mm512_maskz_loadu_epi32(valid, rows + 16 * v);
    _mm512_store_si512(entries + 16 * v, _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, index, column, 4));
  }
  // Their ranks, and per split point the samples of rank above it: split
  // r - 1 has right the samples of rank r and above, all but those of
  // entries below the rank's entry.
  alignas(64) uint32_t ranks[64];
  uint32_t below[64];
  const uint64_t num_values = avx512::rankByComparison(entries, size, ranks, below);
  if (num_values < 2) {
    return false;
  }
  const uint64_t num_splits = num_values - 1;
  alignas(64) uint64_t counts[64];
  // Lanes past the last split point are computed and never read; zeroed
  // so that no uninitialised value enters the arithmetic. Rank 0 writes to
  // the last one (no split point lies below it).
  _mm512_store_si512(counts + num_splits / 8 * 8, _mm512_setzero_si512());
  uint32_t rank_entries[64];
  for (uint64_t j = 0; j < size; ++j) {
    const uint32_t rank = ranks[j];
    rank_entries[rank] = entries[j];
    counts[(rank + 63) & 63] = size - below[j];
  }
  if (rank_entries[num_values - 1] == nan_entry) {
    // The NaN samples go to rank 0, which exceeds no split point: each
    // split point loses them from its right side.
    const uint64_t num_nan = counts[num_splits - 1];
    for (uint64_t j = 0; j < num_splits; ++j) {
      counts[j] -= num_nan;
    }
    for (uint64_t j = 0; j < size; ++j) {
      ranks[j] = ranks[j] == num_values - 1 ? 0 : ranks[j];
    }
  }

  // The exact right sums in registers, in sample order, and from them the
  // decreases (a fixed number of vectors each, so that they stay in
  // registers).
  alignas(64) double decreases[64];
  uint64_t improving = 0;
  switch ((num_splits + 7) / 8) {
    case 1:
      improving = smallNodeDecreases<1>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
    case 2:
      improving = smallNodeDecreases<2>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
    case 3:
      improving = smallNodeDecreases<3>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
    case 4:
      improving = smallNodeDecreases<4>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
    case 5:
      improving = smallNodeDecreases<5>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
    case 6:
      improving = smallNodeDecreases<6>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
    case 7:
      improving = smallNodeDecreases<7>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
    default:
      improving = smallNodeDecreases<8>(ranks, responses, size, counts, node_sum, best_decrease, decreases);
      break;
  }
  // The first of the greatest decreases above best_decrease, as a walk
  // over all split points keeps it (a point that does not exceed
  // best_decrease exceeds no later best either).
  uint64_t best_split = num_splits;
  double best = best_decrease;
  for (uint64_t bits = improving & lowBits(num_splits); bits != 0; bits &= bits - 1) {
    const uint64_t j = static_cast<uint64_t>(__builtin_ctzll(bits));
    if (decreases[j] > best) {
      best = decreases[j];
      best_split = j;
    }
  }
  if (best_split == num_splits) {
    return false;
  }
  decrease = best;
  lower_entry = rank_entries[best_split];
  upper_entry = rank_entries[best_split + 1];
  return true;
}

}  // namespace avx512

#endif  // QUILLMOOR_X86_KERNELS

bool smallNodeSearchApplies(uint64_t size) {
  return size > 0 && size <= kernels().smallNodeMax;
}

bool searchSmallNode(const uint32_t* column, const uint32_t* rows, const double* responses, uint64_t size,
    uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower_entry,
    uint32_t& upper_entry) {
  return smallNodeSearchApplies(size) && kernels().searchSmallNode(column, rows, responses, size, nan_entry, node_sum,
                                             best_decrease, decrease, lower_entry, upper_entry);
}

bool sumsAboveRanksInRegisters(uint64_t num_splits) {
  const uint64_t max = kernels().registerSplitPoints;
  return max > 0 && num_splits <= max;
}

void sumAboveRanks(const uint32_t* ranks, const double* responses, uint64_t size, uint64_t num_splits, double* sums) {
  if (sumsAboveRanksInRegisters(num_splits)) {
    kernels().sumAboveRanks(ranks, responses, size, num_splits, sums);
    return;
  }
  portable::sumAboveRanks(ranks, responses, size, num_splits, sums);
}

void sumAbovePoints(const uint32_t* ranks, const double* responses, uint64_t size, const uint32_t* points,
    uint64_t num_points, double* sums) {
  kernels().sumAbovePoints(ranks, responses, size, points, num_points, sums);
}

void rightDecreases(const double* sums, const uint64_t* counts, uint64_t num_splits, double node_sum,
    uint64_t node_size, double* decreases) {
  kernels().rightDecreases(sums, counts, num_splits, node_sum, node_size, decreases);
}

}  // namespace quillmoor
