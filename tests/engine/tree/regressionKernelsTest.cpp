// The regression search kernels against plain loops, in every kernel
// version, bit for bit.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "KernelTestSupport.h"
#include "regressionKernels.h"

namespace quillmoor {
namespace {

// Runs sumAboveRanks and rightDecreases against scalar loops written out in the tests, with
// forEachKernel repeating the same body for the kernel versions. Each body seeds its own
// generator, so every run meets the same inputs. Results are compared by their bytes, because ==
// would take -0 for 0 and reject a NaN equal to itself.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// Responses of every kind a sum can meet: -0, tiny, huge, NaN, infinities.
double response(std::mt19937_64& gen) {
  switch (gen() % 12) {
    case 0:
      return -0.0;
    case 1:
      return std::numeric_limits<double>::denorm_min();
    case 2:
      return 1e300;
    case 3:
      // The second draw makes a NaN come up about once in 600 responses; more would turn most
      // longer sums into NaN and hide their differences.
      return gen() % 50 == 0 ? std::nan("") : 1.0;
    case 4:
      return gen() % 50 == 0 ? -std::numeric_limits<double>::infinity() : -3.5;
    default:
      return std::ldexp(static_cast<double>(gen() % 100000) - 50000, -static_cast<int>(gen() % 20));
  }
}

TEST(regressionKernels, SumsAboveRanksAddInSampleOrder) {
  forEachKernel([&]() {
    std::mt19937_64 gen(3);
    for (uint64_t size = 0; size <= 300; size += size < 80 ? 1 : 17) {
      for (uint64_t num_splits : {0u, 1u, 7u, 8u, 9u, 31u, 63u, 64u, 65u, 200u}) {
        std::vector<uint32_t> ranks(size);
        std::vector<double> responses(size);
        for (uint64_t i = 0; i < size; ++i) {
          // Ranks run from 0 to num_splits inclusive: rank 0 adds to no sum, rank 3 to sums 0, 1
          // and 2.
          ranks[i] = static_cast<uint32_t>(gen() % (num_splits + 1));
          responses[i] = response(gen);
        }
        std::vector<double> expected(num_splits, 0.0);
        for (uint64_t i = 0; i < size; ++i) {
          for (uint64_t j = 0; j < ranks[i]; ++j) {
            expected[j] += responses[i];
          }
        }
        // The 7.0 in the extra last slot must survive; in the others it exposes a kernel that adds
        // to old contents.
        std::vector<double> sums(num_splits + 1, 7.0);
        sumAboveRanks(ranks.data(), responses.data(), size, num_splits, sums.data());
        for (uint64_t j = 0; j < num_splits; ++j) {
          ASSERT_TRUE(sameBits(sums[j], expected[j])) << size << " " << num_splits << " " << j;
        }
        ASSERT_EQ(sums[num_splits], 7.0) << "written beyond the split points";
      }
    }
  });
}

TEST(regressionKernels, DecreasesAsTheFormulaReads) {
  forEachKernel([&]() {
    std::mt19937_64 gen(4);
    for (uint64_t num_splits = 0; num_splits <= 130; ++num_splits) {
      const uint64_t node_size = 200;
      std::vector<double> sums(num_splits);
      std::vector<uint64_t> counts(num_splits);
      for (uint64_t j = 0; j < num_splits; ++j) {
        sums[j] = response(gen);
        // Counts lie in 1 .. 199, so neither side of the split is empty and neither divisor is
        // zero.
        counts[j] = 1 + gen() % (node_size - 1);
      }
      const double node_sum = response(gen);
      std::vector<double> decreases(num_splits + 1, 7.0);
      rightDecreases(sums.data(), counts.data(), num_splits, node_sum, node_size, decreases.data());
      for (uint64_t j = 0; j < num_splits; ++j) {
        const double sum_left = node_sum - sums[j];
        const double expected = sum_left * sum_left / static_cast<double>(node_size - counts[j])
            + sums[j] * sums[j] / static_cast<double>(counts[j]);
        // Any NaN matches any other here, as with infinite sums, where -inf - -inf gives one whose
        // sign and payload bits may differ.
        ASSERT_TRUE(sameBits(decreases[j], expected) || (std::isnan(decreases[j]) && std::isnan(expected))) << j;
      }
      ASSERT_EQ(decreases[num_splits], 7.0);
    }
  });
}

}  // namespace
}  // namespace quillmoor
