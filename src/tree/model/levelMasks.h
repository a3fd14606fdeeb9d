#ifndef QUILLMOOR_LEVELMASKS_H_
#define QUILLMOOR_LEVELMASKS_H_

// Every rule about the levels of unordered variables, in one place.
//
// A value x of an unordered variable has the level floor(x) when that lies
// in 1 .. 64; other values (0, negatives, NaN, 65 and above) have no level.
// A split on an unordered variable stores a level mask, an unsigned 64-bit
// integer held by the node's split value as a double: bit (c - 1) set sends
// level c to the right child, and a value without a level always goes left.
//
// The searches of the kinds meet the partitions of a node's levels through
// two iterators (forEachLevelPartition, forEachRandomLevelSubset); the random
// trees draw a cut through them (drawLevelCutMask). All three visit only
// masks that a double holds exactly, so that a stored split routes as it
// was scored.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "utility/sampling.h"

namespace quillmoor {

// Bits of a level mask, one per level 1 .. 64.
constexpr uint64_t kLevelMaskBits = 64;

// Level code of a value: floor(x) for a level 1 .. 64, 0 for a value without
// a level (NaN included).
inline uint64_t levelCode(double value) {
  const double level = std::floor(value);
  if (!(level >= 1.0 && level <= 64.0)) {
    return 0;
  }
  return static_cast<uint64_t>(level);
}

// Bit of the level mask that a value tests: level c tests bit c - 1. Values
// without a level test no bit and give kLevelMaskBits.
inline uint64_t levelBit(double value) {
  const uint64_t code = levelCode(value);
  return code == 0 ? kLevelMaskBits : code - 1;
}

// The value's level as a mask of one bit; 0 for a value without a level.
inline uint64_t levelMaskBit(double value) {
  const uint64_t bit = levelBit(value);
  return bit < kLevelMaskBits ? uint64_t(1) << bit : 0;
}

// Whether a level code goes right under a mask; code 0 (no level) never does.
inline bool codeGoesRight(uint64_t code, uint64_t level_mask) {
  return code != 0 && ((level_mask >> (code - 1)) & 1) != 0;
}

// Level mask held by the split value of a node split on an unordered
// variable. Values that cannot be a mask (negative, NaN, 2^64 and above)
// give the empty mask.
inline uint64_t levelMaskFromValue(double split_value) {
  if (!(split_value >= 0.0) || split_value >= 18446744073709551616.0) {
    return 0;
  }
  return static_cast<uint64_t>(split_value);
}

// True when the set bits of `mask` survive the conversion to double: they
// span at most 53 positions, the digits of a double's significand.
inline bool isExactLevelMask(uint64_t mask) {
  if (mask == 0) {
    return true;
  }
  const uint64_t low = mask & (~mask + 1);
  return (mask / low) < (uint64_t(1) << 53);
}

// The one rule that sends a sample from a node to its right child, used by
// growth, prediction and every split score. Ordered variables: right when the
// value is above the split value (NaN goes right). Unordered variables: right
// when the mask held by the split value has the bit of the value's level.
inline bool goesRight(double value, double split_value, bool ordered) {
  if (ordered) {
    return !(value <= split_value);
  }
  const uint64_t bit = levelBit(value);
  return bit < kLevelMaskBits && ((levelMaskFromValue(split_value) >> bit) & 1) != 0;
}

// 2^n - 1 without overflow for n up to 64.
inline uint64_t allOnes(uint64_t n) {
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// Positions of the set bits of a mask, ascending; returns their number.
inline uint64_t setBitPositions(uint64_t mask, uint64_t* positions) {
  uint64_t count = 0;
  for (uint64_t bit = 0; bit < 64; ++bit) {
    if ((mask >> bit) & 1) {
      positions[count++] = bit;
    }
  }
  return count;
}

// Level mask of a subset of the listed bits: bit b of `draw` takes the b-th
// listed bit.
inline uint64_t subsetMask(uint64_t draw, const uint64_t* bits, uint64_t num_bits) {
  uint64_t mask = 0;
  for (uint64_t b = 0; b < num_bits && b < 64; ++b) {
    if ((draw >> b) & 1) {
      mask |= uint64_t(1) << bits[b];
    }
  }
  return mask;
}

// Level mask for a split of a node's levels into the groups with masks
// right_mask and left_mask: the right group's mask, or the left group's
// (the same partition, children swapped) when a double cannot hold the
// former exactly. 0 when neither works or the groups share a level.
inline uint64_t separatingLevelMask(uint64_t right_mask, uint64_t left_mask) {
  if ((right_mask & left_mask) != 0) {
    return 0;
  }
  if (right_mask != 0 && isExactLevelMask(right_mask)) {
    return right_mask;
  }
  if (left_mask != 0 && isExactLevelMask(left_mask)) {
    return left_mask;
  }
  return 0;
}

// Level mask of a random cut through a node's levels in ascending order:
// values without a level (they always go left) form the lowest group when
// there are any, then one group per bit of present_mask; the groups above
// the cut, drawn uniformly among the gaps, go right. As separatingLevelMask:
// 0 when no mask holds the partition exactly. Needs at least two groups.
inline uint64_t drawLevelCutMask(uint64_t present_mask, bool has_levelless, std::mt19937_64& rng) {
  uint64_t bits[kLevelMaskBits + 1];
  uint64_t num_groups = 0;
  if (has_levelless) {
    bits[num_groups++] = 0;
  }
  for (uint64_t b = 0; b < 64; ++b) {
    if ((present_mask >> b) & 1) {
      bits[num_groups++] = uint64_t(1) << b;
    }
  }

  const uint64_t t = drawUniformInteger(rng, 0, num_groups - 2);
  uint64_t left_mask = 0;
  uint64_t right_mask = 0;
  for (uint64_t g = 0; g < num_groups; ++g) {
    (g <= t ? left_mask : right_mask) |= bits[g];
  }
  return separatingLevelMask(right_mask, left_mask);
}

// Calls visit(level_mask) for every partition of a node's levels (its
// distinct values in ascending order), each once: the largest level stays
// left. Masks that a double cannot hold exactly would route differently
// once stored; such partitions are not visited.
template <typename Visit>
void forEachLevelPartition(const std::vector<double>& levels, Visit visit) {
  const uint64_t num_levels = levels.size();
  if (num_levels < 2) {
    return;
  }
  const uint64_t last_partition = allOnes(num_levels - 1);
  for (uint64_t m = 1; m <= last_partition && m != 0; ++m) {
    uint64_t level_mask = 0;
    for (uint64_t j = 0; j < num_levels && j < 64; ++j) {
      if ((m >> j) & 1) {
        level_mask |= levelMaskBit(levels[j]);
      }
    }
    if (isExactLevelMask(level_mask)) {
      visit(level_mask);
    }
  }
}

// Calls visit(level_mask) for each of num_draws random level subsets: a
// non-empty proper subset of the levels the node holds (present_mask) plus
// any subset of the variable's levels the node does not hold (absent_mask),
// the present draw before the absent one. Levels are handled as their mask
// bits, so that a drawn subset routes exactly like a stored mask even when
// some codes never occur. Inexact masks are drawn but not visited.
template <typename Visit>
void forEachRandomLevelSubset(uint64_t present_mask, uint64_t absent_mask, uint32_t num_draws, std::mt19937_64& rng,
    Visit visit) {
  uint64_t present_bits[64];
  uint64_t absent_bits[64];
  const uint64_t num_present = setBitPositions(present_mask, present_bits);
  const uint64_t num_absent = setBitPositions(absent_mask, absent_bits);

  for (uint32_t i = 0; i < num_draws; ++i) {
    uint64_t level_mask = 0;
    if (num_present > 1) {
      const uint64_t draw = drawUniformInteger(rng, 1, allOnes(num_present) - 1);
      level_mask |= subsetMask(draw, present_bits, num_present);
    }
    if (num_absent > 1) {
      const uint64_t draw = drawUniformInteger(rng, 0, allOnes(num_absent));
      level_mask |= subsetMask(draw, absent_bits, num_absent);
    }
    if (isExactLevelMask(level_mask)) {
      visit(level_mask);
    }
  }
}

}  // namespace quillmoor

#endif  // QUILLMOOR_LEVELMASKS_H_
