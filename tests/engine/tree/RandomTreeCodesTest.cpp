// The codes of the random trees against the draw by sorting, in every data
// layout.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "RandomRootState.h"
#include "RandomTreeCodes.h"
#include "SamplePartition.h"
#include "TreeTestAccess.h"
#include "ValueMarks.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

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
  void alignAlways(RandomRootState::ShortCodes short_codes) {
    random_root.setAlignedCodesSampleSize(0);
    random_root.setShortCodes(short_codes);
  }
  void alignNever() { random_root.setAlignedCodesSampleSize(std::numeric_limits<uint64_t>::max()); }
  void setShortCodes(RandomRootState::ShortCodes short_codes) { random_root.setShortCodes(short_codes); }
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
        // Codes aligned in 32 bits, and short (whichever kernels move them).
        AlignedCodesTree from_aligned_codes;
        setup.configure(from_aligned_codes);
        from_aligned_codes.alignAlways(RandomRootState::ShortCodes::NEVER);
        AlignedCodesTree from_short_codes;
        setup.configure(from_short_codes);
        from_short_codes.alignAlways(RandomRootState::ShortCodes::WHERE_FIT);
        auto by_sorting = setup.makeRegressionTree();
        A::setSortRandomSplitValues(*by_sorting, true);
        from_codes->grow(nullptr);
        from_aligned_codes.grow(nullptr);
        from_short_codes.grow(nullptr);
        by_sorting->grow(nullptr);
        EXPECT_GT(A::randomSplitValues(*from_codes).size(), 50u);
        for (const Tree* tree : {static_cast<const Tree*>(from_codes.get()), static_cast<const Tree*>(&from_aligned_codes),
                 static_cast<const Tree*>(&from_short_codes)}) {
          EXPECT_EQ(A::randomSplitVarIDs(*tree), A::randomSplitVarIDs(*by_sorting));
          EXPECT_EQ(A::randomSplitValues(*tree), A::randomSplitValues(*by_sorting));
          EXPECT_EQ(A::sampleIDs(*tree), A::sampleIDs(*by_sorting));
          EXPECT_EQ(tree->getSplitValues(), by_sorting->getSplitValues());
        }
      }
    }
  }
}

TEST(RandomTreeCodes, CountsByOrdersAsByTheNodesOwnCodes) {
  // Nodes given by up to three splits on ordered root variables (ties in
  // two of them), counted by the orders of the distinct rows and by marking
  // the codes of the node's samples: the same counts and neighbours.
  for (bool sorted : {true, false}) {
    auto data = makeGrowthData(700, 4, sorted);
    std::mt19937_64 gen(21);
    std::vector<uint32_t> sample(900);
    for (auto& row : sample) {
      row = static_cast<uint32_t>(gen() % data->getNumRows());
    }
    RandomTreeCodes codes;
    ASSERT_TRUE(codes.build(*data, sample, {1, 2, 1}, sorted));
    codes.buildOrders(sample.data(), sample.size());
    for (int trial = 0; trial < 300; ++trial) {
      RandomTreeCodes::Condition conditions[3];
      const uint64_t num_conditions = gen() % 4;
      for (uint64_t c = 0; c < num_conditions; ++c) {
        const uint32_t k = static_cast<uint32_t>(gen() % 3);
        conditions[c] = {k, codes.column(k)[sample[gen() % sample.size()]], gen() % 2 == 0};
      }
      std::vector<uint32_t> node;
      for (uint32_t row : sample) {
        bool meets = true;
        for (uint64_t c = 0; c < num_conditions; ++c) {
          meets = meets && (codes.column(conditions[c].k)[row] > conditions[c].limit) == conditions[c].right;
        }
        if (meets) {
          node.push_back(row);
        }
      }
      const uint64_t k = gen() % 3;
      testing::Message conds;
      for (uint64_t c = 0; c < num_conditions; ++c) {
        conds << " (" << conditions[c].k << " " << conditions[c].limit << " " << conditions[c].right << ")";
      }
      SCOPED_TRACE(testing::Message() << "sorted " << sorted << " trial " << trial << " node " << node.size() << " k " << k << conds);
      // The reference counts with codes of its own: a count it does not
      // follow by a draw leaves its marks set.
      RandomTreeCodes by_marks;
      by_marks.build(*data, sample, {1, 2, 1}, sorted);
      const uint64_t expected = node.empty() ? 0 : by_marks.countDistinct(k, node.data(), 0, node.size());
      std::vector<std::pair<uint64_t, uint64_t>> expected_neighbours;
      for (uint64_t t = 0; t + 1 < expected; ++t) {
        if (t > 0) {
          by_marks.countDistinct(k, node.data(), 0, node.size());
        }
        uint64_t lower = 0;
        uint64_t upper = 0;
        by_marks.selectNeighbours(t, lower, upper);
        expected_neighbours.emplace_back(lower, upper);
      }
      ASSERT_EQ(codes.countDistinctByOrders(k, conditions, num_conditions), expected);
      for (uint64_t t = 0; t + 1 < expected; ++t) {
        uint64_t lower = 0;
        uint64_t upper = 0;
        codes.selectNeighbours(t, lower, upper);
        ASSERT_EQ(std::make_pair(lower, upper), expected_neighbours[t]) << "rank " << t;
      }
    }
  }
}

TEST(RandomTreeCodes, DepthThreeRootsMatchTheSortingDraw) {
  // The default roots, whose nodes below the top are counted by the orders.
  for (bool sorted : {true, false}) {
    auto data = makeGrowthData(3000, 12, sorted);
    for (uint32_t seed : {3u, 4u, 5u}) {
      TreeSetup setup;
      setup.setData(data.get(), 0);
      setup.seed = seed;
      setup.low_memory_splitting = !sorted;
      setup.num_root_candidates = 40;
      auto from_codes = setup.makeRegressionTree();
      AlignedCodesTree from_short_codes;
      setup.configure(from_short_codes);
      from_short_codes.alignAlways(RandomRootState::ShortCodes::WHERE_FIT);
      auto by_sorting = setup.makeRegressionTree();
      A::setSortRandomSplitValues(*by_sorting, true);
      from_codes->grow(nullptr);
      from_short_codes.grow(nullptr);
      by_sorting->grow(nullptr);
      for (const Tree* tree : {static_cast<const Tree*>(from_codes.get()), static_cast<const Tree*>(&from_short_codes)}) {
        EXPECT_EQ(A::rootSplitValues(*tree), A::rootSplitValues(*by_sorting)) << seed;
        EXPECT_EQ(A::sampleIDs(*tree), A::sampleIDs(*by_sorting)) << seed;
        EXPECT_EQ(tree->getSplitValues(), by_sorting->getSplitValues()) << seed;
      }
    }
  }
}

TEST(RandomTreeCodes, LargeSamplesGrowTheSameTreeWithCodesAlignedOrNot) {
  // A sample beyond the size from which codes are aligned by default:
  // short codes (as the CPU allows), 32-bit ones, and none.
  auto data = makeGrowthData(kAlignedCodesSampleSize + 4000, 14, true);
  TreeSetup setup;
  setup.setData(data.get(), 0);
  setup.seed = 6;
  setup.num_root_candidates = 30;
  std::vector<std::unique_ptr<AlignedCodesTree>> trees;
  for (int way = 0; way < 3; ++way) {
    trees.push_back(std::make_unique<AlignedCodesTree>());
    setup.configure(*trees.back());
    if (way == 1) {
      trees.back()->setShortCodes(RandomRootState::ShortCodes::NEVER);
    } else if (way == 2) {
      trees.back()->alignNever();
    }
    trees.back()->grow(nullptr);
  }
  for (int way = 1; way < 3; ++way) {
    EXPECT_EQ(A::rootSplitValues(*trees[way]), A::rootSplitValues(*trees[0])) << way;
    EXPECT_EQ(A::sampleIDs(*trees[way]), A::sampleIDs(*trees[0])) << way;
    EXPECT_EQ(trees[way]->getSplitValues(), trees[0]->getSplitValues()) << way;
  }
}

TEST(RandomTreeCodes, ShortCodesCountDrawAndSplitAsTheirCodes) {
  // A continuous column with 65,536 distinct values in the sample (the most
  // short codes hold) and with one more; ties in a coarse column and levels
  // in an unordered one. Short codes, where they fit, give every range the
  // same distinct count and neighbours as 32-bit codes, and compare with
  // every limit as the codes do.
  for (uint64_t num_distinct : {uint64_t(65536), uint64_t(65537)}) {
    for (bool sorted : {true, false}) {
      SCOPED_TRACE(testing::Message() << num_distinct << " distinct, sorted " << sorted);
      std::mt19937_64 gen(31);
      std::vector<std::vector<double>> columns(4, std::vector<double>(num_distinct));
      for (uint64_t r = 0; r < num_distinct; ++r) {
        columns[0][r] = static_cast<double>(gen() % 100);
        columns[1][r] = static_cast<double>(r) * 0.25 - 1000.0;
        columns[2][r] = static_cast<double>(gen() % 9);
        columns[3][r] = static_cast<double>(1 + gen() % 6);
      }
      auto data = makeData(columns, 0, {3}, sorted);
      // Every row once, then repeats, shuffled.
      std::vector<uint32_t> sample(num_distinct + 5000);
      for (uint64_t i = 0; i < sample.size(); ++i) {
        sample[i] = static_cast<uint32_t>(i < num_distinct ? i : gen() % num_distinct);
      }
      std::shuffle(sample.begin(), sample.end(), gen);
      const std::vector<uint64_t> root_vars{1, 2, 3};
      RandomTreeCodes short_codes;
      RandomTreeCodes full_codes;
      ASSERT_TRUE(short_codes.build(*data, sample, root_vars, sorted));
      ASSERT_TRUE(full_codes.build(*data, sample, root_vars, sorted));
      short_codes.alignCodes(sample, true);
      full_codes.alignCodes(sample, false);
      ASSERT_TRUE(full_codes.isAligned() && !full_codes.hasShortCodes());
      ASSERT_TRUE(short_codes.isAligned());
      ASSERT_EQ(short_codes.hasShortCodes(), num_distinct <= 65536);
      if (!short_codes.hasShortCodes()) {
        continue;
      }
      for (uint64_t k = 0; k < root_vars.size(); ++k) {
        const uint16_t* ranks = short_codes.alignedShortCodes(k);
        const uint32_t* column = full_codes.column(k);
        for (int trial = 0; trial < 2000; ++trial) {
          const uint64_t i = gen() % sample.size();
          const uint64_t j = trial < 3 ? (trial == 0 ? 0 : sample.size() - 1) : gen() % sample.size();
          const uint32_t code_i = column[sample[i]];
          const uint32_t code_j = column[sample[j]];
          if (short_codes.isOrdered(k)) {
            ASSERT_EQ(ranks[i] > short_codes.shortLimit(k, code_j), code_i > code_j) << k << " " << i << " " << j;
            ASSERT_EQ(ranks[i] == ranks[j], code_i == code_j);
          } else {
            ASSERT_EQ(ranks[i], code_i);
          }
        }
        if (!short_codes.isOrdered(k)) {
          continue;
        }
        // Ranges of every kind of count: tiny ones sorted, dense and
        // sparse marks.
        for (uint64_t size : {2, 3, 17, 100, 1000, 9000, 70000}) {
          const uint64_t start = gen() % (sample.size() - size);
          // A count prepares one selection: first, middle and last ranks.
          for (int pick = 0; pick < 3; ++pick) {
            const uint64_t n_short = short_codes.countDistinct(k, sample.data(), start, start + size);
            const uint64_t n_full = full_codes.countDistinct(k, sample.data(), start, start + size);
            ASSERT_EQ(n_short, n_full) << size;
            if (n_full < 2) {
              break;
            }
            const uint64_t t = pick == 0 ? 0 : pick == 1 ? n_full / 2 - 1 : n_full - 2;
            uint64_t lower_short, upper_short, lower_full, upper_full;
            short_codes.selectNeighbours(t, lower_short, upper_short);
            full_codes.selectNeighbours(t, lower_full, upper_full);
            ASSERT_EQ(lower_short, lower_full) << size << " " << t;
            ASSERT_EQ(upper_short, upper_full) << size << " " << t;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmoor
