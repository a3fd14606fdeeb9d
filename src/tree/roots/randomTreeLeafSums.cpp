#include "tree/roots/randomTreeLeafSums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillmoor {

void sumLeavesInFixedOrder(const LeafSumNode* nodes, uint64_t num_nodes, const double* y, uint64_t n, double* sums,
    uint64_t num_slots) {
  // Lane sums of every slot; a tree has at most kMaxLeafSumNodes terminal
  // nodes, so they stay on the stack.
  double lane_sums[kMaxLeafSumNodes * kLeafSumLanes];
  std::memset(lane_sums, 0, sizeof(double) * kLeafSumLanes * num_slots);
  sumLeafLanes(nodes, num_nodes, num_slots, y, n, lane_sums);
  for (uint64_t s = 0; s < num_slots; ++s) {
    double sum = 0;
    for (uint64_t lane = 0; lane < kLeafSumLanes; ++lane) {
      sum += lane_sums[s * kLeafSumLanes + lane];
    }
    sums[s] = sum;
  }
}

double randomTreeScoreBound(const double* sums, const uint64_t* sizes, uint64_t num_leaves, double max_magnitude) {
  // With u = 2^-53, a sum of m numbers added in any order lies within
  // gamma_(m-1) * (sum of their magnitudes) <= 2 (m-1) u * m * max_magnitude
  // of their exact sum (additions of an exact zero add no error, so a lane
  // that has not started yet costs nothing). The node's own sum and the one
  // given are both such sums, so the own sum's magnitude is at most
  // |given| + 4 m^2 u max_magnitude = |given| + m^2 max_magnitude 2^-51.
  // Twice that margin covers the rounding of this bound's own arithmetic.
  //
  // The score adds S^2 / n_l for each of at most kMaxLeafSumNodes nodes and
  // divides by the total, each step rounded, and rounding is monotone: the
  // same steps on the larger magnitudes, rounded, stay within a factor
  // (1 + u)^(2 * kMaxLeafSumNodes + 8) of a bound of it, which the factor
  // 1 + 2^-40 covers. The absolute term covers products that round to
  // subnormal numbers or zero.
  constexpr double kSumMargin = 0x1p-50;
  constexpr double kScoreFactor = 1.0 + 0x1p-40;
  constexpr double kScoreFloor = 1e-300;
  if (num_leaves > kMaxLeafSumNodes || !(max_magnitude >= 0) || std::isinf(max_magnitude)) {
    return std::numeric_limits<double>::infinity();
  }
  double squares = 0;
  uint64_t total = 0;
  for (uint64_t l = 0; l < num_leaves; ++l) {
    if (sizes[l] == 0) {
      continue;
    }
    const double m = static_cast<double>(sizes[l]);
    const double magnitude = std::fabs(sums[l]) + m * m * max_magnitude * kSumMargin;
    squares += magnitude * magnitude / m;
    total += sizes[l];
  }
  if (total == 0) {
    return kScoreFloor;
  }
  return squares / static_cast<double>(total) * kScoreFactor + kScoreFloor;
}

}  // namespace quillmoor
