// SamplePartition against the one-at-a-time swap rule it replaces.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/TreeTestAccess.h"
#include "tree/search/SamplePartition.h"
#include "tree/search/ValueMarks.h"

namespace quillmoor {
namespace {

// The partition rule of growth, one sample at a time.
uint64_t partitionBySwaps(std::vector<uint64_t>& samples, const std::vector<bool>& goes_right) {
  // Positions before pos are known to stay left, positions from right_start on are known to go
  // right, and the ones between are untested. With samples 0 1 2 3 and 0 and 2 going right, 0
  // swaps with 3, then 3 and 1 stay, then 2 swaps with itself: the order is 3 1 2 0 and the result
  // 2.
  uint64_t right_start = samples.size();
  uint64_t pos = 0;
  while (pos < right_start) {
    // The flags are indexed by sample ID, not by position, so they stay valid while the samples
    // move.
    if (goes_right[samples[pos]]) {
      --right_start;
      // pos stays put here, because the sample swapped in from the back has not been tested yet.
      std::swap(samples[pos], samples[right_start]);
    } else {
      ++pos;
    }
  }
  // The return value is the number of samples on the left: the full size if none goes right, 0 if
  // all do or the range is empty.
  return right_start;
}

// The expected order comes from partitionBySwaps on a copy. The partition gets the same decisions
// as bits, apply moves the samples by them, and replay must then bring arrays that never saw the
// predicate into the same order.
TEST(SamplePartition, EveryKernelLeavesTheOrderOfTheSwapRuleOnEveryArrayType) {
  // Every size from 0 to 300, some beyond the lists' padding and some large;
  // shares of right-going samples from none to all, at random and in runs;
  // parallel arrays of 2, 4 and 8 bytes, doubles with -0 and NaN among
  // them.
  std::vector<uint64_t> sizes;
  for (uint64_t size = 0; size <= 300; ++size) {
    sizes.push_back(size);
  }
  // Ranges from 512 KiB per array on (65,536 wide and 131,072 narrow
  // elements) walk their larger part once.
  // (262,144 short ones).
  for (uint64_t size : {511, 512, 513, 1000, 4099, 65537, 131072, 140001, 270001}) {
    sizes.push_back(size);
  }
  forEachKernel([&]() {
    // Seeding inside the lambda gives every kernel the same data.
    std::mt19937_64 gen(17);
    // One object serves all sizes and shares, so marks left by an earlier round must not leak into
    // a later one.
    SamplePartition partition;
    for (uint64_t size : sizes) {
      for (double share : {0.0, 0.02, 0.5, 0.98, 1.0}) {
        for (bool runs : {false, true}) {
          std::vector<uint64_t> samples(size);
          std::vector<bool> goes_right(size);
          for (uint64_t i = 0; i < size; ++i) {
            samples[i] = i;
            // In the run form seven consecutive IDs share a flag: a share of 0.5 sends IDs 0 to 34
            // right and 35 to 69 left, then repeats.
            goes_right[i] = runs ? ((i / 7) % 10) < share * 10 : (gen() % 1000) < share * 1000;
          }
          std::shuffle(samples.begin(), samples.end(), gen);
          std::vector<uint64_t> expected = samples;
          const uint64_t expected_left = partitionBySwaps(expected, goes_right);
          std::vector<uint32_t> narrow(samples.begin(), samples.end());
          std::vector<uint16_t> short_ones(size);
          for (uint64_t i = 0; i < size; ++i) {
            // IDs from 65,536 on wrap, 65,536 itself to 0, so the check below truncates the
            // expected IDs in the same way.
            short_ones[i] = static_cast<uint16_t>(samples[i]);
          }
          std::vector<double> values(size);
          for (uint64_t i = 0; i < size; ++i) {
            // Multiples of 5 take precedence: ID 35 holds -0, ID 7 NaN and ID 3 the value 1.5.
            values[i] = samples[i] % 5 == 0 ? -0.0 : samples[i] % 7 == 0 ? std::nan("") : 0.5 * samples[i];
          }
          std::vector<double> expected_values(size);
          for (uint64_t i = 0; i < size; ++i) {
            const uint64_t s = expected[i];
            expected_values[i] = s % 5 == 0 ? -0.0 : s % 7 == 0 ? std::nan("") : 0.5 * s;
          }

          // The predicate receives a position and reads the sample there, so the bits must be set
          // before apply reorders the samples.
          partition.setRightBits(size, [&](uint64_t i) { return goes_right[samples[i]]; });
          ASSERT_EQ(partition.countLeft(), expected_left);
          ASSERT_EQ(partition.apply(samples.data()), expected_left) << size << " " << share << " " << runs;
          // The parallel arrays are still in the shuffled order here, as replay expects the order
          // apply started from.
          partition.replay(narrow.data());
          partition.replay(short_ones.data());
          partition.replay(values.data());
          ASSERT_EQ(samples, expected) << size << " " << share << " " << runs;
          ASSERT_EQ(std::vector<uint64_t>(narrow.begin(), narrow.end()), expected);
          for (uint64_t i = 0; i < size; ++i) {
            ASSERT_EQ(short_ones[i], static_cast<uint16_t>(expected[i])) << size << " " << i;
          }
          for (uint64_t i = 0; i < size; ++i) {
            // Bytes are compared because == would reject equal NaNs and accept +0 in place of -0.
            ASSERT_EQ(std::memcmp(&values[i], &expected_values[i], sizeof(double)), 0) << size << " " << i;
          }
        }
      }
    }
  });
}

TEST(SamplePartition, EveryKernelMarksAsThePredicates) {
  // Codes across the whole 32-bit range and limits at its edges; values
  // with -0, +0, NaN and infinities against split values among them.
  std::vector<double> specials{-0.0, 0.0, std::nan(""), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::infinity(), 1.0, -1.0, std::numeric_limits<double>::denorm_min()};
  forEachKernel([&]() {
    std::mt19937_64 gen(29);
    SamplePartition partition;
    // Sizes go up one by one to 70, past the first word boundary, then in steps of 13 up to 200.
    for (uint64_t size = 0; size <= 200; size += (size < 70 ? 1 : 13)) {
      for (uint32_t limit : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        std::vector<uint32_t> codes(size);
        for (auto& code : codes) {
          // About a quarter of the codes are limit - 1, limit or limit + 1. At the edges the cast
          // wraps them: below 0 comes 0xFFFFFFFF, above 0xFFFFFFFF comes 0.
          code = static_cast<uint32_t>(gen() % 4 == 0 ? limit + (gen() % 3) - 1 : gen());
        }
        partition.setRightBitsAbove(codes.data(), size, limit);
        for (uint64_t i = 0; i < size; ++i) {
          // Position i is bit i % 64 of word i / 64, so position 70 is bit 6 of word 1. The
          // comparison is strict: a code equal to the limit stays left.
          ASSERT_EQ(((partition.rightBits()[i / 64] >> (i % 64)) & 1) != 0, codes[i] > limit) << size << " " << i;
        }
        if (size % 64 != 0) {
          // Bits past the last sample must be zero; at size 70, word 1 shifted right by 6 leaves
          // nothing.
          ASSERT_EQ(partition.rightBits()[size / 64] >> (size % 64), 0u);
        }
      }
      for (uint16_t limit : {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF}) {
        std::vector<uint16_t> codes(size);
        for (auto& code : codes) {
          code = static_cast<uint16_t>(gen() % 4 == 0 ? limit + (gen() % 3) - 1 : gen());
        }
        partition.setRightBitsAbove(codes.data(), size, ShortCodeLimit{limit, nullptr, nullptr, 0});
        for (uint64_t i = 0; i < size; ++i) {
          ASSERT_EQ(((partition.rightBits()[i / 64] >> (i % 64)) & 1) != 0, codes[i] > limit) << size << " " << i;
        }
        if (size % 64 != 0) {
          ASSERT_EQ(partition.rightBits()[size / 64] >> (size % 64), 0u);
        }
      }
      for (double split_value : specials) {
        std::vector<double> values(size);
        for (auto& value : values) {
          // The other values are the whole numbers -2 to 2, which often equal the split values -1,
          // 0 and 1.
          value = gen() % 3 == 0 ? specials[gen() % specials.size()] : static_cast<double>(gen() % 5) - 2.0;
        }
        partition.setRightBitsNotAtMost(values.data(), size, split_value);
        for (uint64_t i = 0; i < size; ++i) {
          // The negated form matters for NaN: a NaN value goes right at any split value, and a NaN
          // split value sends everything right. A -0 against a split at +0 stays left.
          ASSERT_EQ(((partition.rightBits()[i / 64] >> (i % 64)) & 1) != 0, !(values[i] <= split_value))
              << size << " " << i << " " << values[i] << " " << split_value;
        }
        if (size % 64 != 0) {
          ASSERT_EQ(partition.rightBits()[size / 64] >> (size % 64), 0u);
        }
      }
    }
  });
}

TEST(SamplePartition, LeavesTheOrderOfTheSwapRule) {
  // Sizes around the word boundaries, and shares of right-going samples
  // from none to all, in random and in runs.
  std::mt19937_64 gen(3);
  SamplePartition partition;
  for (uint64_t size : {0, 1, 2, 5, 63, 64, 65, 127, 128, 129, 300, 1000}) {
    for (double share : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      for (bool runs : {false, true}) {
        std::vector<uint64_t> samples(size);
        std::vector<bool> goes_right(size);
        for (uint64_t i = 0; i < size; ++i) {
          samples[i] = i;
          goes_right[i] = runs ? ((i / 7) % 10) < share * 10 : (gen() % 1000) < share * 1000;
        }
        std::shuffle(samples.begin(), samples.end(), gen);
        std::vector<uint64_t> expected = samples;
        const uint64_t expected_left = partitionBySwaps(expected, goes_right);
        // An array kept parallel to the samples follows them.
        std::vector<uint32_t> parallel(samples.begin(), samples.end());

        // apply has to follow directly, since the predicate looks samples up by their position
        // before the move.
        partition.setRightBits(size, [&](uint64_t i) { return goes_right[samples[i]]; });
        EXPECT_EQ(partition.apply(samples.data()), expected_left) << size << " " << share << " " << runs;
        partition.replay(parallel.data());
        EXPECT_EQ(samples, expected) << size << " " << share << " " << runs;
        EXPECT_EQ(std::vector<uint64_t>(parallel.begin(), parallel.end()), expected);
      }
    }
  }
}

TEST(SamplePartition, MarksCodesAboveALimitAsThePredicateDoes) {
  // Codes across the whole 32-bit range (the vector compare flips signs),
  // limits at the edges, sizes around the word and vector boundaries.
  std::mt19937_64 gen(13);
  SamplePartition by_codes;
  for (uint64_t size : {1, 3, 4, 15, 16, 17, 63, 64, 65, 200}) {
    for (uint32_t limit : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
      std::vector<uint32_t> codes(size);
      for (auto& code : codes) {
        code = static_cast<uint32_t>(gen() % 4 == 0 ? limit + (gen() % 3) - 1 : gen());
      }
      std::vector<uint64_t> expected(size);
      std::vector<uint64_t> samples(size);
      for (uint64_t i = 0; i < size; ++i) {
        // Sample i starts at position i, so a flag taken from codes[i] serves both as the flag of
        // ID i and as the mark of position i.
        expected[i] = samples[i] = i;
      }
      std::vector<bool> goes_right(size);
      for (uint64_t i = 0; i < size; ++i) {
        goes_right[i] = codes[i] > limit;
      }
      const uint64_t expected_left = partitionBySwaps(expected, goes_right);
      by_codes.setRightBitsAbove(codes.data(), size, limit);
      EXPECT_EQ(by_codes.apply(samples.data()), expected_left) << size << " " << limit;
      // The order can change even if nothing stays left: three samples that all go right end as 1
      // 2 0.
      EXPECT_EQ(samples, expected) << size << " " << limit;
    }
  }
}

}  // namespace
}  // namespace quillmoor
