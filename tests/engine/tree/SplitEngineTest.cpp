// The machinery behind the fast growth: the partition of a node's samples,
// the marks over value positions, the codes of the random trees and the
// filtered small-q search. Each is checked against the plain rule it
// replaces, result for result and bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "SamplePartition.h"
#include "TreeTestAccess.h"
#include "ValueMarks.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;
using Search = TreeTestAccess::Search;

// The partition rule of growth, one sample at a time.
uint64_t partitionBySwaps(std::vector<uint64_t>& samples, const std::vector<bool>& goes_right) {
  uint64_t right_start = samples.size();
  uint64_t pos = 0;
  while (pos < right_start) {
    if (goes_right[samples[pos]]) {
      --right_start;
      std::swap(samples[pos], samples[right_start]);
    } else {
      ++pos;
    }
  }
  return right_start;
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
        expected[i] = samples[i] = i;
      }
      std::vector<bool> goes_right(size);
      for (uint64_t i = 0; i < size; ++i) {
        goes_right[i] = codes[i] > limit;
      }
      const uint64_t expected_left = partitionBySwaps(expected, goes_right);
      by_codes.setRightBitsAbove(codes.data(), size, limit);
      EXPECT_EQ(by_codes.apply(samples.data()), expected_left) << size << " " << limit;
      EXPECT_EQ(samples, expected) << size << " " << limit;
    }
  }
}

TEST(ValueMarks, CountRankSelectAndVisitTheMarkedPositions) {
  std::mt19937_64 gen(5);
  ValueMarks marks;
  marks.resize(1000);
  for (int round = 0; round < 20; ++round) {
    // Positions on and around word boundaries, repeated, then random ones.
    std::vector<uint64_t> positions = {63, 64, 64, 127, 128, 999};
    const uint64_t extra = gen() % 40;
    for (uint64_t i = 0; i < extra; ++i) {
      positions.push_back(gen() % (round % 2 == 0 ? 1000 : 100));
    }
    marks.markAll(positions.size(), [&](uint64_t i) { return positions[i]; });
    const std::set<uint64_t> distinct(positions.begin(), positions.end());
    const std::vector<uint64_t> ascending(distinct.begin(), distinct.end());

    ASSERT_EQ(marks.count(), ascending.size());
    std::vector<uint64_t> visited;
    marks.forEach([&](uint64_t position) { visited.push_back(position); });
    EXPECT_EQ(visited, ascending);
    for (uint64_t r = 0; r < ascending.size(); ++r) {
      EXPECT_EQ(marks.rank(ascending[r]), r);
      EXPECT_EQ(marks.select(r), ascending[r]);
      if (r + 1 < ascending.size()) {
        EXPECT_EQ(marks.nextAfter(ascending[r]), ascending[r + 1]);
      }
    }
    marks.clear();
    EXPECT_EQ(marks.count(), 0u);
  }
}

// Columns: response, then continuous, coarse, unordered (levels 1 .. 6).
std::unique_ptr<DataDouble> makeGrowthData(uint64_t num_rows, uint32_t seed, bool sort) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<double>> columns(4, std::vector<double>(num_rows));
  for (uint64_t r = 0; r < num_rows; ++r) {
    columns[1][r] = std::round(unit(gen) * 100000) / 1000;
    columns[2][r] = static_cast<double>(gen() % 12);
    columns[3][r] = static_cast<double>(1 + gen() % 6);
    columns[0][r] = columns[1][r] + (static_cast<uint64_t>(columns[3][r]) % 2 == 0 ? 30 : 0) + unit(gen) * 10;
  }
  return makeData(columns, 0, {3}, sort);
}

// A regression tree that lays the codes of its random trees out by position
// whatever the sample size.
class AlignedCodesTree : public TreeRegression {
 public:
  void alignAlways() { random_root.setAlignedCodesSampleSize(0); }
};

TEST(RandomTreeCodes, RandomTreesMatchTheSortingDrawInEveryDataLayout) {
  // Codes from the value index, from ranks of the bootstrap sample (low
  // memory, unsorted data), and with genotype columns; deep random trees
  // reach nodes of every size.
  std::vector<unsigned char> genotypes;
  for (bool low_memory : {false, true}) {
    for (bool with_snps : {false, true}) {
      auto data = makeGrowthData(1500, with_snps ? 8 : 9, !low_memory);
      if (with_snps) {
        const uint64_t bytes_per_column = (data->getNumRows() + 3) / 4;
        genotypes.assign(2 * bytes_per_column, 0);
        std::mt19937_64 gen(11);
        for (auto& byte : genotypes) {
          byte = static_cast<unsigned char>(gen() % 256);
        }
        data->addSnpData(genotypes.data(), 2);
        data->getIsOrderedVariable().assign(data->getNumCols(), true);
        data->getIsOrderedVariable()[3] = false;
      }
      for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "low memory " << low_memory << " snps " << with_snps << " seed " << seed);
        TreeSetup setup;
        setup.setData(data.get(), 0);
        setup.seed = seed;
        setup.low_memory_splitting = low_memory;
        setup.max_depth_root = 0;
        setup.min_node_size_root = 2;
        setup.num_root_candidates = 6;
        auto from_codes = setup.makeRegressionTree();
        AlignedCodesTree from_aligned_codes;
        setup.configure(from_aligned_codes);
        from_aligned_codes.alignAlways();
        auto by_sorting = setup.makeRegressionTree();
        A::setSortRandomSplitValues(*by_sorting, true);
        from_codes->grow(nullptr);
        from_aligned_codes.grow(nullptr);
        by_sorting->grow(nullptr);
        EXPECT_GT(A::randomSplitValues(*from_codes).size(), 50u);
        for (const Tree* tree : {static_cast<const Tree*>(from_codes.get()), static_cast<const Tree*>(&from_aligned_codes)}) {
          EXPECT_EQ(A::randomSplitVarIDs(*tree), A::randomSplitVarIDs(*by_sorting));
          EXPECT_EQ(A::randomSplitValues(*tree), A::randomSplitValues(*by_sorting));
          EXPECT_EQ(A::sampleIDs(*tree), A::sampleIDs(*by_sorting));
          EXPECT_EQ(tree->getSplitValues(), by_sorting->getSplitValues());
        }
      }
    }
  }
}

// Data of a response and one variable, and a regression tree whose node 0
// holds given samples.
struct NodeData : RegressionNodeFixture {
  NodeData(const std::vector<double>& y, const std::vector<double>& x) { build({y, x}); }
};

// The small-q search as its definition reads: per split point, the right
// sum adds the responses above it in sample order; the first largest
// decrease wins.
struct PlainSearch {
  double value = 0;
  double decrease = -1;
};

PlainSearch plainSmallQSearch(const Data& data, const std::vector<uint64_t>& samples, uint64_t varID) {
  std::vector<double> values;
  for (uint64_t s : samples) {
    values.push_back(data.get(s, varID));
  }
  std::vector<double> candidates = values;
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  double node_sum = 0;
  for (uint64_t s : samples) {
    node_sum += data.get(s, 0);
  }
  const uint64_t n = samples.size();
  PlainSearch best;
  for (uint64_t j = 0; j + 1 < candidates.size(); ++j) {
    double sum_right = 0;
    uint64_t n_right = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (values[i] > candidates[j]) {
        sum_right += data.get(samples[i], 0);
        ++n_right;
      }
    }
    const double sum_left = node_sum - sum_right;
    const double decrease = sum_left * sum_left / static_cast<double>(n - n_right)
        + sum_right * sum_right / static_cast<double>(n_right);
    if (decrease > best.decrease) {
      best.decrease = decrease;
      double midpoint = (candidates[j] + candidates[j + 1]) / 2;
      best.value = midpoint < candidates[j + 1] ? midpoint : candidates[j];
    }
  }
  return best;
}

TEST(FilteredSearch, ChoosesTheSplitOfThePlainSmallQSearchBitForBit) {
  // Responses whose sums round differently by order: huge and tiny
  // magnitudes, cancellations, and exact ties between split points.
  enum class Responses { SMOOTH, HUGE_AND_TINY, MIRRORED_TIES, CONSTANT_BLOCKS };
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> unit(0, 1);
  for (Responses kind : {Responses::SMOOTH, Responses::HUGE_AND_TINY, Responses::MIRRORED_TIES,
           Responses::CONSTANT_BLOCKS}) {
    for (uint64_t num_rows : {60, 150, 400}) {
      std::vector<double> y(num_rows), x(num_rows);
      for (uint64_t r = 0; r < num_rows; ++r) {
        x[r] = static_cast<double>(r % (num_rows / 2 + 1));
        switch (kind) {
          case Responses::SMOOTH:
            y[r] = x[r] * 0.1 + unit(gen);
            break;
          case Responses::HUGE_AND_TINY:
            y[r] = (gen() % 3 == 0 ? 1e17 : 1e-3) * (gen() % 2 == 0 ? 1 : -1) + unit(gen);
            break;
          case Responses::MIRRORED_TIES:
            y[r] = std::fabs(x[r] - static_cast<double>(num_rows / 4)) < 1e-9 ? 0 : (x[r] < num_rows / 4.0 ? 1 : -1);
            break;
          case Responses::CONSTANT_BLOCKS:
            y[r] = static_cast<double>(static_cast<uint64_t>(x[r]) / 10 % 2) * 0.1;
            break;
        }
      }
      NodeData node(y, x);
      // Bootstrap-like samples with repeats, in random order.
      std::vector<uint64_t> samples;
      for (uint64_t i = 0; i < num_rows; ++i) {
        samples.push_back(gen() % num_rows);
      }
      const PlainSearch expected = plainSmallQSearch(*node.data, samples, 1);
      TreeRegression& t = node.tree(samples);
      uint64_t best_varID = 0;
      double best_decrease = -1;
      const double value = A::searchValue(t, Search::SMALL_Q, 1, best_varID, best_decrease);
      SCOPED_TRACE(testing::Message() << "responses " << static_cast<int>(kind) << " rows " << num_rows);
      EXPECT_EQ(value, expected.value);
      EXPECT_EQ(best_decrease, expected.decrease);
    }
  }
}

TEST(FilteredSearch, BreaksNearTiesAsThePlainSearchDoes) {
  // Responses of a few inexact decimals in patterns that make the decreases
  // of several split points equal up to rounding: which one wins depends on
  // the summation order, and must be the plain search's choice.
  std::mt19937_64 gen(29);
  const double levels[] = {0.1, 0.2, 0.3, 0.7};
  for (int trial = 0; trial < 3000; ++trial) {
    const uint64_t num_values = 26 + gen() % 20;
    const uint64_t num_rows = 2 * num_values;
    std::vector<double> y(num_rows), x(num_rows);
    for (uint64_t r = 0; r < num_values; ++r) {
      // Each value twice, the second copy mirrored: many symmetric splits.
      x[r] = static_cast<double>(r);
      x[num_rows - 1 - r] = static_cast<double>(r);
      y[r] = levels[gen() % 4];
      y[num_rows - 1 - r] = y[r];
    }
    NodeData node(y, x);
    std::vector<uint64_t> samples(num_rows);
    for (uint64_t i = 0; i < num_rows; ++i) {
      samples[i] = i;
    }
    std::shuffle(samples.begin(), samples.end(), gen);
    const PlainSearch expected = plainSmallQSearch(*node.data, samples, 1);
    TreeRegression& t = node.tree(samples);
    uint64_t best_varID = 0;
    double best_decrease = -1;
    const double value = A::searchValue(t, Search::SMALL_Q, 1, best_varID, best_decrease);
    ASSERT_EQ(value, expected.value) << "trial " << trial;
    ASSERT_EQ(best_decrease, expected.decrease) << "trial " << trial;
  }
}

}  // namespace
}  // namespace quillmoor
