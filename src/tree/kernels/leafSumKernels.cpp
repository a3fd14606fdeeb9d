#include "tree/kernels/leafSumKernels.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tree/kernels/kernelTable.h"

namespace quillmoor {

namespace {

constexpr uint64_t kLanes = kLeafSumLanes;

// Limits of the vector kernel: the nodes fit one vector of 32-bit lanes, the
// sums of the terminal nodes and the codes of the split variables stay in
// registers.
constexpr uint64_t kMaxFastSlots = 8;
constexpr uint64_t kMaxFastVars = 4;

// Number of splits on the longest path from node 0.
uint64_t treeDepth(const LeafSumNode* nodes, uint64_t num_nodes) {
  uint64_t depths[kMaxLeafSumNodes] = {};
  uint64_t deepest = 0;
  for (uint64_t j = 0; j < num_nodes; ++j) {
    if (isSplitNode(nodes[j])) {
      depths[nodes[j].left] = depths[nodes[j].right] = depths[j] + 1;
      deepest = std::max(deepest, depths[j] + 1);
    }
  }
  return deepest;
}

// The terminal node that sample i reaches.
uint64_t terminalOf(const LeafSumNode* nodes, uint64_t i) {
  uint64_t node = 0;
  while (isSplitNode(nodes[node])) {
    const LeafSumNode& split = nodes[node];
    const bool right =
        split.codes != nullptr ? split.codes[i] > split.limit : shortCodeAbove(split.short_codes, i, split.short_limit);
    node = right ? split.right : split.left;
  }
  return node;
}

// The codes a split node reads, 32-bit or short.
const void* splitCodes(const LeafSumNode& node) {
  return node.codes != nullptr ? static_cast<const void*>(node.codes) : node.short_codes;
}

}  // namespace

namespace portable {

// One sample at a time, into the same lanes as the vector kernel.
void sumLeafLanes(const LeafSumNode* nodes, uint64_t /* num_nodes */, const double* y, uint64_t n, double* lane_sums) {
  for (uint64_t i = 0; i < n; ++i) {
    lane_sums[nodes[terminalOf(nodes, i)].slot * kLanes + i % kLanes] += y[i];
  }
}

double sumGathered(const double* column, const uint32_t* rows, uint64_t n) {
  double sum = 0;
  for (uint64_t i = 0; i < n; ++i) {
    sum += column[rows[i]];
  }
  return sum;
}

}  // namespace portable

#if defined(QUILLMOOR_X86_KERNELS)

namespace avx512 {

// Entry `at` of a table of 16 lanes, lane by lane.
QUILLMOOR_TARGET_AVX512 static inline __attribute__((always_inline)) __m512i lookUp(__m512i at, __m512i table) {
  return _mm512_maskz_permutexvar_epi32(static_cast<__mmask16>(0xFFFF), at, table);
}

// How the split nodes of a walk read their codes: 32 bits; short codes that
// decide every sample; short codes of which those equal to some node's limit
// are decided by their fine codes.
enum class WalkCodes { WIDE, SHORT, SHORT_REFINED };

// The walk of sumLeavesAvx512 over the tables by node ID, for V distinct split
// variables (the lanes pick their node's codes among V vectors).
template <uint64_t V, WalkCodes Codes>
QUILLMOOR_TARGET_AVX512 void walkAvx512(const LeafSumNode* nodes, const void* const* var_codes,
    const uint32_t* var_table, const uint32_t* limit_table, const uint32_t* refine_table, const uint32_t* left_table,
    const uint32_t* right_table, const uint32_t* leaf_nodes, uint64_t depth, const double* y, uint64_t n,
    double* lane_sums) {
  const __m512i vars = _mm512_loadu_si512(var_table);
  const __m512i limits = _mm512_loadu_si512(limit_table);
  const __m512i refines = _mm512_loadu_si512(refine_table);
  const __m512i lefts = _mm512_loadu_si512(left_table);
  const __m512i rights = _mm512_loadu_si512(right_table);
  __m512i leaf_ids[kMaxFastSlots];
  __m512d sums_low[kMaxFastSlots];
  __m512d sums_high[kMaxFastSlots];
#pragma GCC unroll 8
  for (uint64_t s = 0; s < kMaxFastSlots; ++s) {
    leaf_ids[s] = _mm512_set1_epi32(static_cast<int>(leaf_nodes[s]));
    sums_low[s] = _mm512_setzero_pd();
    sums_high[s] = _mm512_setzero_pd();
  }
  for (uint64_t i = 0; i < n; i += kLanes) {
    const uint64_t rest = n - i;
    const __mmask16 live = rest >= kLanes ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << rest) - 1);
    __m512i codes[V];
#pragma GCC unroll 4
    for (uint64_t v = 0; v < V; ++v) {
      if constexpr (Codes == WalkCodes::WIDE) {
        codes[v] = _mm512_maskz_loadu_epi32(live, static_cast<const uint32_t*>(var_codes[v]) + i);
      } else {
        codes[v] = _mm512_maskz_cvtepu16_epi32(live,
            _mm256_maskz_loadu_epi16(live, static_cast<const uint16_t*>(var_codes[v]) + i));
      }
    }
    __m512i at = _mm512_setzero_si512();
    // Lanes that met a refined limit's own short code on their way.
    __mmask16 unsure = 0;
    for (uint64_t level = 0; level < depth; ++level) {
      __m512i code = codes[0];
      const __m512i var = V > 1 ? lookUp(at, vars) : _mm512_setzero_si512();
#pragma GCC unroll 4
      for (uint64_t v = 1; v < V; ++v) {
        code = _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(var, _mm512_set1_epi32(static_cast<int>(v))), code,
            codes[v]);
      }
      const __m512i limit = lookUp(at, limits);
      if constexpr (Codes == WalkCodes::SHORT_REFINED) {
        const __m512i refine = lookUp(at, refines);
        unsure |= _mm512_mask_cmpeq_epi32_mask(_mm512_test_epi32_mask(refine, refine), code, limit);
      }
      const __mmask16 right = _mm512_cmpgt_epu32_mask(code, limit);
      at = _mm512_mask_blend_epi32(right, lookUp(at, lefts), lookUp(at, rights));
    }
    if constexpr (Codes == WalkCodes::SHORT_REFINED) {
      // Rare (a limit's bucket holds a handful of samples): the block's
      // samples walk again one by one, by their fine codes where needed.
      if ((unsure & live) != 0) {
        alignas(64) uint32_t reached[kLanes] = {};
        for (uint64_t lane = 0; lane < std::min(rest, kLanes); ++lane) {
          reached[lane] = static_cast<uint32_t>(terminalOf(nodes, i + lane));
        }
        at = _mm512_load_si512(reached);
      }
    }
    const __m512d low = _mm512_maskz_loadu_pd(static_cast<__mmask8>(live), y + i);
    const __m512d high = _mm512_maskz_loadu_pd(static_cast<__mmask8>(live >> 8), y + i + 8);
#pragma GCC unroll 8
    for (uint64_t s = 0; s < kMaxFastSlots; ++s) {
      const __mmask16 here = _mm512_mask_cmpeq_epi32_mask(live, at, leaf_ids[s]);
      sums_low[s] = _mm512_mask_add_pd(sums_low[s], static_cast<__mmask8>(here), sums_low[s], low);
      sums_high[s] = _mm512_mask_add_pd(sums_high[s], static_cast<__mmask8>(here >> 8), sums_high[s], high);
    }
  }
#pragma GCC unroll 8
  for (uint64_t s = 0; s < kMaxFastSlots; ++s) {
    _mm512_storeu_pd(lane_sums + s * kLanes, sums_low[s]);
    _mm512_storeu_pd(lane_sums + s * kLanes + 8, sums_high[s]);
  }
}

template <WalkCodes Codes, typename... Args>
QUILLMOOR_TARGET_AVX512 void walkAvx512ByVars(uint64_t num_vars, Args... args) {
  switch (num_vars) {
    case 1:
      walkAvx512<1, Codes>(args...);
      break;
    case 2:
      walkAvx512<2, Codes>(args...);
      break;
    case 3:
      walkAvx512<3, Codes>(args...);
      break;
    default:
      walkAvx512<4, Codes>(args...);
      break;
  }
}

// 16 samples at a time, each lane holding the ID of the node its sample has
// reached: one step per level looks up the lanes' split (the node tables are
// vectors of 16 entries), and terminal nodes lead to themselves. The sums of
// the terminal nodes stay in registers. Short codes are widened to 32-bit
// lanes as they are loaded: the walk reads 2 bytes per sample and split
// variable instead of 4.
QUILLMOOR_TARGET_AVX512 void sumLeafLanes(const LeafSumNode* nodes, uint64_t num_nodes, const double* y, uint64_t n,
    double* lane_sums) {
  // Tables by node ID: the split variable's place among the distinct ones,
  // the code limit (of the short codes where they serve), whether samples
  // at the limit's short code are decided by their fine codes, and the two
  // children.
  alignas(64) uint32_t var_table[kLanes] = {};
  alignas(64) uint32_t limit_table[kLanes] = {};
  alignas(64) uint32_t refine_table[kLanes] = {};
  alignas(64) uint32_t left_table[kLanes] = {};
  alignas(64) uint32_t right_table[kLanes] = {};
  alignas(64) uint32_t leaf_nodes[kMaxFastSlots];
  const void* var_codes[kMaxFastVars] = {};
  uint64_t num_vars = 0;
  bool short_codes = false;
  bool refined = false;
  for (uint32_t s = 0; s < kMaxFastSlots; ++s) {
    leaf_nodes[s] = kLanes;  // matches no node
  }
  for (uint64_t j = 0; j < num_nodes; ++j) {
    const LeafSumNode& node = nodes[j];
    if (!isSplitNode(node)) {
      left_table[j] = right_table[j] = static_cast<uint32_t>(j);
      leaf_nodes[node.slot] = static_cast<uint32_t>(j);
      continue;
    }
    const void* codes = splitCodes(node);
    uint64_t v = 0;
    while (v < num_vars && var_codes[v] != codes) {
      ++v;
    }
    if (v == num_vars) {
      var_codes[num_vars++] = codes;
    }
    var_table[j] = static_cast<uint32_t>(v);
    short_codes = node.codes == nullptr;
    limit_table[j] = short_codes ? node.short_limit.limit : node.limit;
    refine_table[j] = short_codes && node.short_limit.column != nullptr ? 1 : 0;
    refined = refined || refine_table[j] != 0;
    left_table[j] = node.left;
    right_table[j] = node.right;
  }
  if (num_vars == 0) {
    portable::sumLeafLanes(nodes, num_nodes, y, n, lane_sums);
    return;
  }
  const uint64_t depth = treeDepth(nodes, num_nodes);
  if (refined) {
    walkAvx512ByVars<WalkCodes::SHORT_REFINED>(num_vars, nodes, var_codes, var_table, limit_table, refine_table,
        left_table, right_table, leaf_nodes, depth, y, n, lane_sums);
  } else if (short_codes) {
    walkAvx512ByVars<WalkCodes::SHORT>(num_vars, nodes, var_codes, var_table, limit_table, refine_table, left_table,
        right_table, leaf_nodes, depth, y, n, lane_sums);
  } else {
    walkAvx512ByVars<WalkCodes::WIDE>(num_vars, nodes, var_codes, var_table, limit_table, refine_table, left_table,
        right_table, leaf_nodes, depth, y, n, lane_sums);
  }
}

// Four vectors of partial sums, so that the gathers of 32 rows are in
// flight at once instead of each addition waiting on the last.
QUILLMOOR_TARGET_AVX512 double sumGathered(const double* column, const uint32_t* rows, uint64_t n) {
  __m512d sums[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
  uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
#pragma GCC unroll 4
    for (uint64_t v = 0; v < 4; ++v) {
      const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + i + 8 * v));
      sums[v] = _mm512_add_pd(sums[v], _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, at, column, 8));
    }
  }
  for (; i < n; i += 8) {
    const __mmask8 live = n - i >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m256i at = _mm256_maskz_loadu_epi32(live, rows + i);
    sums[0] = _mm512_add_pd(sums[0], _mm512_mask_i32gather_pd(_mm512_setzero_pd(), live, at, column, 8));
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, _mm512_add_pd(_mm512_add_pd(sums[0], sums[1]), _mm512_add_pd(sums[2], sums[3])));
  double sum = 0;
  for (double lane : lanes) {
    sum += lane;
  }
  return sum;
}

}  // namespace avx512

#endif  // QUILLMOOR_X86_KERNELS

bool leafSumKernelAvailable() {
  return kernels().leafSumVectors;
}

bool leafSumsAreFast(const LeafSumNode* nodes, uint64_t num_nodes, uint64_t num_slots) {
  if (!leafSumKernelAvailable() || num_nodes > kLanes || num_slots > kMaxFastSlots) {
    return false;
  }
  const void* vars[kMaxLeafSumNodes];
  uint64_t num_vars = 0;
  uint64_t num_short = 0;
  uint64_t num_splits = 0;
  for (uint64_t j = 0; j < num_nodes; ++j) {
    if (!isSplitNode(nodes[j])) {
      continue;
    }
    ++num_splits;
    num_short += nodes[j].codes == nullptr ? 1 : 0;
    const void* codes = splitCodes(nodes[j]);
    if (std::find(vars, vars + num_vars, codes) == vars + num_vars) {
      vars[num_vars++] = codes;
    }
  }
  return num_vars <= kMaxFastVars && (num_short == 0 || num_short == num_splits);
}

void sumLeafLanes(const LeafSumNode* nodes, uint64_t num_nodes, uint64_t num_slots, const double* y, uint64_t n,
    double* lane_sums) {
  if (leafSumsAreFast(nodes, num_nodes, num_slots)) {
    kernels().sumLeafLanes(nodes, num_nodes, y, n, lane_sums);
  } else {
    portable::sumLeafLanes(nodes, num_nodes, y, n, lane_sums);
  }
}

double sumGatheredResponses(const double* column, const uint32_t* rows, uint64_t n) {
  return kernels().sumGathered(column, rows, n);
}

}  // namespace quillmoor
