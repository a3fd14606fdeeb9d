// The regression search kernels against plain loops, in every kernel
// version, bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tree/KernelTestSupport.h"
#include "tree/kernels/regressionKernels.h"

namespace quillmoor {
namespace {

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
          ranks[i] = static_cast<uint32_t>(gen() % (num_splits + 1));
          responses[i] = response(gen);
        }
        std::vector<double> expected(num_splits, 0.0);
        for (uint64_t i = 0; i < size; ++i) {
          for (uint64_t j = 0; j < ranks[i]; ++j) {
            expected[j] += responses[i];
          }
        }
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

TEST(regressionKernels, SumsAbovePointsAddInSampleOrder) {
  // Some split points of many (none, one, a vector's worth and more,
  // points at the ends and beyond every rank), each summed as the plain
  // walk over the samples sums it; a sum of -0 terms stays +0 as there.
  forEachKernel([&]() {
    std::mt19937_64 gen(9);
    for (uint64_t size = 0; size <= 300; size += size < 80 ? 1 : 17) {
      for (uint64_t num_points : {0u, 1u, 3u, 8u, 9u, 17u, 40u}) {
        const uint64_t num_splits = 200;
        std::vector<uint32_t> ranks(size);
        std::vector<double> responses(size);
        for (uint64_t i = 0; i < size; ++i) {
          ranks[i] = static_cast<uint32_t>(gen() % (num_splits + 1));
          responses[i] = size % 5 == 0 ? -0.0 : response(gen);
        }
        std::vector<uint32_t> points(num_points);
        for (auto& point : points) {
          const uint64_t kind = gen() % 8;
          point = kind == 0   ? 0u
                  : kind == 1 ? static_cast<uint32_t>(num_splits)
                  : kind == 2 ? 0xFFFFFFFFu
                              : static_cast<uint32_t>(gen() % num_splits);
        }
        std::sort(points.begin(), points.end());
        std::vector<double> sums(num_points + 1, 7.0);
        sumAbovePoints(ranks.data(), responses.data(), size, points.data(), num_points, sums.data());
        for (uint64_t k = 0; k < num_points; ++k) {
          double expected = 0;
          for (uint64_t i = 0; i < size; ++i) {
            if (ranks[i] > points[k]) {
              expected += responses[i];
            }
          }
          ASSERT_TRUE(sameBits(sums[k], expected)) << size << " " << num_points << " " << k;
        }
        ASSERT_EQ(sums[num_points], 7.0) << "written beyond the points";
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
        counts[j] = 1 + gen() % (node_size - 1);
      }
      const double node_sum = response(gen);
      std::vector<double> decreases(num_splits + 1, 7.0);
      rightDecreases(sums.data(), counts.data(), num_splits, node_sum, node_size, decreases.data());
      for (uint64_t j = 0; j < num_splits; ++j) {
        const double sum_left = node_sum - sums[j];
        const double expected = sum_left * sum_left / static_cast<double>(node_size - counts[j]) +
                                sums[j] * sums[j] / static_cast<double>(counts[j]);
        ASSERT_TRUE(sameBits(decreases[j], expected) || (std::isnan(decreases[j]) && std::isnan(expected))) << j;
      }
      ASSERT_EQ(decreases[num_splits], 7.0);
    }
  });
}

// The small-q search as the definition reads: the node's distinct entries
// ascending; per split point j the samples with an entry above the j-th,
// their responses added in sample order (a NaN's entry is above none); the
// first strictly greater decrease wins.
bool plainSmallNodeSearch(const std::vector<uint32_t>& entries, const std::vector<double>& responses,
    uint32_t nan_entry, double node_sum, double best_decrease, double& decrease, uint32_t& lower, uint32_t& upper) {
  std::vector<uint32_t> distinct(entries);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const uint64_t size = entries.size();
  bool found = false;
  for (uint64_t j = 0; j + 1 < distinct.size(); ++j) {
    uint64_t n_right = 0;
    double sum_right = 0;
    for (uint64_t i = 0; i < size; ++i) {
      if (entries[i] > distinct[j] && entries[i] != nan_entry) {
        ++n_right;
        sum_right += responses[i];
      }
    }
    if (n_right == 0 || n_right == size) {
      continue;
    }
    const double sum_left = node_sum - sum_right;
    const double candidate = sum_left * sum_left / static_cast<double>(size - n_right) +
                             sum_right * sum_right / static_cast<double>(n_right);
    if (candidate > best_decrease) {
      best_decrease = candidate;
      decrease = candidate;
      lower = distinct[j];
      upper = distinct[j + 1];
      found = true;
    }
  }
  return found;
}

// The small-node search `search` (where applies(size)) against the
// definition, on nodes of every size the kernels take, with ties, a NaN
// entry, equal decreases (tied responses) and a best decrease to beat from
// before.
template <typename Search, typename Applies>
void expectSmallNodeSearchAsTheDefinition(std::mt19937_64& gen, Search search, Applies applies) {
  for (uint64_t size = 1; size <= kSmallNodeSearchMax; ++size) {
    for (uint32_t range : {2u, 5u, 1000u}) {
      for (int trial = 0; trial < 6; ++trial) {
        std::vector<uint32_t> column(2000);
        for (auto& entry : column) {
          entry = static_cast<uint32_t>(gen() % range);
        }
        const uint32_t nan_entry = trial % 2 == 0 ? range - 1 : 0xFFFFFFFFu;
        std::vector<uint32_t> rows(size);
        std::vector<uint32_t> entries(size);
        std::vector<double> responses(size);
        double node_sum = 0;
        for (uint64_t i = 0; i < size; ++i) {
          rows[i] = static_cast<uint32_t>(gen() % column.size());
          entries[i] = column[rows[i]];
          responses[i] = trial < 2 ? static_cast<double>(gen() % 3) : response(gen);
          node_sum += responses[i];
        }
        const double best_before = trial == 5 ? 1e3 : -1;
        double expected_decrease = 0;
        uint32_t expected_lower = 0;
        uint32_t expected_upper = 0;
        const bool expected = plainSmallNodeSearch(entries, responses, nan_entry, node_sum, best_before,
            expected_decrease, expected_lower, expected_upper);
        double decrease = 0;
        uint32_t lower = 0;
        uint32_t upper = 0;
        if (!applies(size)) {
          continue;
        }
        const bool found = search(column.data(), rows.data(), responses.data(), size, nan_entry, node_sum, best_before,
            decrease, lower, upper);
        ASSERT_EQ(found, expected) << size << " " << range << " " << trial;
        if (found) {
          ASSERT_TRUE(sameBits(decrease, expected_decrease)) << size << " " << range << " " << trial;
          ASSERT_EQ(lower, expected_lower);
          ASSERT_EQ(upper, expected_upper);
        }
      }
    }
  }
}

TEST(regressionKernels, SmallNodeSearchAsTheDefinitionReads) {
  // The kernel of every level where it applies, and the portable version,
  // which no level chooses, on every node size.
  forEachKernel([&]() {
    std::mt19937_64 gen(8);
    expectSmallNodeSearchAsTheDefinition(gen, searchSmallNode, smallNodeSearchApplies);
  });
  std::mt19937_64 gen(9);
  expectSmallNodeSearchAsTheDefinition(gen, portable::searchSmallNode, [](uint64_t) { return true; });
}

}  // namespace
}  // namespace quillmoor
