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

#include "tree/TreeTestAccess.h"
#include "tree/roots/RandomRootState.h"
#include "tree/roots/RandomTreeCodes.h"
#include "tree/search/SamplePartition.h"
#include "tree/search/ValueMarks.h"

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
    TreeTestAccess::setAlignedCodesSampleSize(random_root, 0);
    TreeTestAccess::setShortCodes(random_root, short_codes);
  }
  void alignNever() { TreeTestAccess::setAlignedCodesSampleSize(random_root, std::numeric_limits<uint64_t>::max()); }
  void setShortCodes(RandomRootState::ShortCodes short_codes) {
    TreeTestAccess::setShortCodes(random_root, short_codes);
  }
  // Short codes that turn coarse beyond max_codes distinct codes.
  void alignCoarse(uint64_t max_codes) {
    alignAlways(RandomRootState::ShortCodes::WHERE_FIT);
    TreeTestAccess::setMaxShortCodes(random_root, max_codes);
  }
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
        // Codes aligned in 32 bits, short (whichever kernels move them), and
        // coarse: 64 buckets for about 950 distinct values, so that deep
        // nodes lie within one bucket.
        AlignedCodesTree from_aligned_codes;
        setup.configure(from_aligned_codes);
        from_aligned_codes.alignAlways(RandomRootState::ShortCodes::NEVER);
        AlignedCodesTree from_short_codes;
        setup.configure(from_short_codes);
        from_short_codes.alignAlways(RandomRootState::ShortCodes::WHERE_FIT);
        AlignedCodesTree from_coarse_codes;
        setup.configure(from_coarse_codes);
        from_coarse_codes.alignCoarse(64);
        auto by_sorting = setup.makeRegressionTree();
        A::setSortRandomSplitValues(*by_sorting, true);
        from_codes->grow(nullptr);
        from_aligned_codes.grow(nullptr);
        from_short_codes.grow(nullptr);
        from_coarse_codes.grow(nullptr);
        by_sorting->grow(nullptr);
        EXPECT_GT(A::randomSplitValues(*from_codes).size(), 50u);
        for (const Tree* tree :
            {static_cast<const Tree*>(from_codes.get()), static_cast<const Tree*>(&from_aligned_codes),
                static_cast<const Tree*>(&from_short_codes), static_cast<const Tree*>(&from_coarse_codes)}) {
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
  // the codes of the node's samples: the same counts and neighbours. The
  // orders read the conditions' codes as they are, or as short codes
  // aligned beforehand: ranks, and coarse codes of 16 buckets. Three root
  // variables, whose pairs of orders are found by their index, and 66 (the
  // columns repeated), whose pairs are too many for that; the same codes
  // prepared for a second growth on another sample must read that sample's
  // orders only.
  const std::vector<std::vector<uint64_t>> root_lists = {{1, 2, 1}, [] {
                                                           std::vector<uint64_t> many(66);
                                                           for (uint64_t i = 0; i < many.size(); ++i) {
                                                             many[i] = 1 + i % 2;
                                                           }
                                                           return many;
                                                         }()};
  // One codes object per layout and list, prepared anew for the second growth.
  std::vector<std::unique_ptr<RandomTreeCodes>> kept(6 * root_lists.size());
  for (uint64_t case_index = 0; case_index < 6 * root_lists.size() * 2; ++case_index) {
    const uint64_t layout = case_index % 6;
    const std::vector<uint64_t>& root_varIDs = root_lists[case_index / 6 % root_lists.size()];
    const uint64_t growth = case_index / (6 * root_lists.size());
    const bool sorted = layout % 2 == 0;
    const uint64_t aligned = layout / 2;
    auto data = makeGrowthData(700, 4, sorted);
    std::mt19937_64 gen(21 + growth);
    std::vector<uint32_t> sample(900);
    for (auto& row : sample) {
      row = static_cast<uint32_t>(gen() % data->getNumRows());
    }
    std::unique_ptr<RandomTreeCodes>& slot = kept[case_index % kept.size()];
    if (!slot) {
      slot = std::make_unique<RandomTreeCodes>();
    }
    RandomTreeCodes& codes = *slot;
    ASSERT_TRUE(codes.build(*data, sample, root_varIDs, sorted));
    if (aligned != 0) {
      TreeTestAccess::setMaxShortCodes(codes, aligned == 1 ? 65536 : 16);
      codes.alignCodes(sample, true);
      ASSERT_EQ(codes.hasCoarseCodes(0), aligned == 2);
    }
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
      SCOPED_TRACE(testing::Message() << "sorted " << sorted << " aligned " << aligned << " root variables "
                                      << root_varIDs.size() << " growth " << growth << " trial " << trial << " node "
                                      << node.size() << " k " << k << conds);
      // The reference counts with codes of its own: a count it does not
      // follow by a draw leaves its marks set.
      RandomTreeCodes by_marks;
      by_marks.build(*data, sample, root_varIDs, sorted);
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
      // Coarse codes with ties across buckets (the coarse column's twelve
      // values against eight buckets).
      AlignedCodesTree from_coarse_codes;
      setup.configure(from_coarse_codes);
      from_coarse_codes.alignCoarse(8);
      auto by_sorting = setup.makeRegressionTree();
      A::setSortRandomSplitValues(*by_sorting, true);
      from_codes->grow(nullptr);
      from_short_codes.grow(nullptr);
      from_coarse_codes.grow(nullptr);
      by_sorting->grow(nullptr);
      for (const Tree* tree : {static_cast<const Tree*>(from_codes.get()), static_cast<const Tree*>(&from_short_codes),
               static_cast<const Tree*>(&from_coarse_codes)}) {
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
  // ranks short codes hold) and with one more, where they become coarse;
  // and small samples with few short codes allowed, so that buckets hold
  // many codes (and, with 4, the coarse column's heavy ties too). Ties in a
  // coarse column and levels in an unordered one. Short codes give every
  // range the same distinct count, neighbours, constancy and partition
  // marks as 32-bit codes, and never order two samples against their codes.
  struct Case {
    uint64_t num_distinct;
    uint64_t max_short_codes;
  };
  for (const Case& c : {Case{65536, 65536}, Case{65537, 65536}, Case{5000, 300}, Case{5000, 4}}) {
    for (bool sorted : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.num_distinct << " distinct, " << c.max_short_codes << " short codes, sorted "
                                      << sorted);
      const uint64_t num_distinct = c.num_distinct;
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
      TreeTestAccess::setMaxShortCodes(short_codes, c.max_short_codes);
      short_codes.alignCodes(sample, true);
      full_codes.alignCodes(sample, false);
      ASSERT_TRUE(full_codes.isAligned() && !full_codes.hasShortCodes());
      ASSERT_TRUE(short_codes.isAligned() && short_codes.hasShortCodes());
      ASSERT_EQ(short_codes.hasCoarseCodes(0), num_distinct > c.max_short_codes);
      ASSERT_EQ(short_codes.hasCoarseCodes(1), c.max_short_codes < 9);
      ASSERT_FALSE(short_codes.hasCoarseCodes(2));
      SamplePartition partition;
      for (uint64_t k = 0; k < root_vars.size(); ++k) {
        const uint16_t* short_of = short_codes.alignedShortCodes(k);
        const uint32_t* column = full_codes.column(k);
        uint64_t num_refined = 0;
        for (int trial = 0; trial < 2000; ++trial) {
          const uint64_t i = gen() % sample.size();
          const uint64_t j = trial < 3 ? (trial == 0 ? 0 : sample.size() - 1) : gen() % sample.size();
          const uint32_t code_i = column[sample[i]];
          const uint32_t code_j = column[sample[j]];
          if (!short_codes.isOrdered(k)) {
            ASSERT_EQ(short_of[i], code_i);
            continue;
          }
          // Short codes never order two samples against their codes, and
          // the limit decides all but the refined ones.
          const bool same_bucket = short_codes.hasCoarseCodes(k) && short_of[i] == short_of[j];
          ASSERT_EQ(short_of[i] < short_of[j], code_i < code_j && !same_bucket);
          ASSERT_TRUE(code_i != code_j || short_of[i] == short_of[j]);
          const ShortCodeLimit short_limit = short_codes.shortLimit(k, code_j, sample.data());
          const uint16_t limit = short_limit.limit;
          const bool refine = short_limit.column != nullptr;
          num_refined += refine ? 1 : 0;
          ASSERT_FALSE(refine && !short_codes.hasCoarseCodes(k));
          if (short_of[i] != limit || !refine) {
            ASSERT_EQ(short_of[i] > limit, code_i > code_j) << k << " " << i << " " << j;
          }
        }
        if (short_codes.hasCoarseCodes(k) && c.max_short_codes < 1000) {
          EXPECT_GT(num_refined, 0u);
        }
        if (!short_codes.isOrdered(k)) {
          continue;
        }
        // Ranges of every kind of count: tiny ones sorted, dense and
        // sparse marks.
        for (uint64_t size : {2, 3, 17, 100, 1000, 9000, 70000}) {
          if (size >= sample.size()) {
            continue;
          }
          const uint64_t start = gen() % (sample.size() - size);
          ASSERT_EQ(short_codes.hasTwoCodes(k, sample.data(), start, start + size),
              full_codes.hasTwoCodes(k, sample.data(), start, start + size));
          // A count prepares one selection: first, middle and last ranks;
          // the partition by the lower neighbour marks as the codes do.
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
            partition.setRightBitsAbove(short_of + start, size,
                short_codes.shortLimit(k, lower_full, sample.data() + start));
            for (uint64_t i = 0; i < size; ++i) {
              ASSERT_EQ(((partition.rightBits()[i / 64] >> (i % 64)) & 1) != 0, column[sample[start + i]] > lower_full)
                  << size << " " << i;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmoor
