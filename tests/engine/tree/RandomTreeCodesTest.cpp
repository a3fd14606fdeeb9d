// The codes of the random trees against the draw by sorting, in every data
// layout.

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

}  // namespace
}  // namespace quillmoor
