// Column mapping, genotype columns, sorting and the value queries of the
// data matrix, exercised through DataDouble.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/DataDouble.h"

namespace quillmoor {
namespace {

// A matrix whose cell (r, c) holds 10 * c + r, so that a value names the
// cell it came from.
DataDouble makeLabelledMatrix(uint64_t num_rows, uint64_t num_cols) {
  std::vector<double> values(num_rows * num_cols);
  for (uint64_t c = 0; c < num_cols; ++c) {
    for (uint64_t r = 0; r < num_rows; ++r) {
      values[c * num_rows + r] = 10.0 * c + r;
    }
  }
  std::vector<std::string> names;
  for (uint64_t c = 0; c < num_cols; ++c) {
    names.push_back("v" + std::to_string(c));
  }
  return DataDouble(values.data(), names, num_rows, num_cols);
}

std::vector<double> column(const Data& data, uint64_t col) {
  std::vector<double> result;
  for (uint64_t r = 0; r < data.getNumRows(); ++r) {
    result.push_back(data.get(r, col));
  }
  return result;
}

TEST(DataSnp, ColumnsArePaddedToWholeBytesAndDecodedMostSignificantFirst) {
  // Five rows: each genotype column takes 8 positions (2 bytes).
  // Column 0: codes 1 2 3 0 | 3 -> genotypes 0 1 2 0 | 2.
  // Column 1: codes 2 2 2 2 | 1 -> genotypes 1 1 1 1 | 0.
  const unsigned char bytes[] = {0b01101100, 0b11000000, 0b10101010, 0b01000000};
  std::vector<double> y = {1, 2, 3, 4, 5};
  DataDouble data(y.data(), {"y"}, 5, 1);
  data.addSnpData(bytes, 2);

  EXPECT_EQ(data.getNumCols(), 3u);
  EXPECT_EQ(data.getNumRowsPadded(), 8u);
  EXPECT_EQ(column(data, 0), y);
  EXPECT_EQ(column(data, 1), (std::vector<double>{0, 1, 2, 0, 2}));
  EXPECT_EQ(column(data, 2), (std::vector<double>{1, 1, 1, 1, 0}));
}

TEST(DataSnp, FourRowsFillExactlyOneBytePerColumn) {
  // Column 0: codes 1 2 3 0; column 1: codes 3 2 1 0.
  const unsigned char bytes[] = {0b01101100, 0b11100100};
  DataDouble data({"y"}, 4, 1);
  data.addSnpData(bytes, 2);

  EXPECT_EQ(data.getNumRowsPadded(), 4u);
  EXPECT_EQ(column(data, 1), (std::vector<double>{0, 1, 2, 0}));
  EXPECT_EQ(column(data, 2), (std::vector<double>{2, 1, 0, 0}));
}

TEST(DataSnp, IndexQueriesUseTheGenotypeItself) {
  const unsigned char bytes[] = {0b01101100};
  DataDouble data({"y"}, 4, 1);
  data.addSnpData(bytes, 1);
  data.sort();

  EXPECT_EQ(data.getNumUniqueValues(1), 3u);
  EXPECT_EQ(data.getUniqueValue(1, 2), 2.0);
  std::vector<uint64_t> indices;
  for (uint64_t r = 0; r < 4; ++r) {
    indices.push_back(data.getValueIndex(r, 1));
  }
  EXPECT_EQ(indices, (std::vector<uint64_t>{0, 1, 2, 0}));
}

TEST(DataColumnMapping, ShadowColumnsSkipNoSplitColumns) {
  struct Case {
    std::vector<uint64_t> no_split;
    std::vector<uint64_t> shadow_cols;
    std::vector<uint64_t> expected_cols;
  };
  const std::vector<Case> cases = {
      {{0}, {4, 5, 6}, {1, 2, 3}},
      {{1, 2}, {4, 5}, {0, 3}},
      {{}, {4, 7}, {0, 3}},
      {{3}, {4, 6}, {0, 2}},
  };
  for (const Case& test_case : cases) {
    DataDouble data = makeLabelledMatrix(3, 4);
    data.getNoSplitColumns() = test_case.no_split;
    data.getPermutedRows() = {2, 0, 1};
    for (size_t i = 0; i < test_case.shadow_cols.size(); ++i) {
      uint64_t shadow = test_case.shadow_cols[i];
      uint64_t target = test_case.expected_cols[i];
      EXPECT_EQ(data.mapColumnIndex(shadow), target) << "shadow " << shadow;
      // The shadow column reads its column in permuted row order.
      EXPECT_EQ(column(data, shadow), (std::vector<double>{10.0 * target + 2, 10.0 * target, 10.0 * target + 1}))
          << "shadow " << shadow;
    }
    // Ordinary columns are untouched by the permutation.
    EXPECT_EQ(column(data, 1), (std::vector<double>{10, 11, 12}));
  }
}

TEST(DataColumnMapping, IsOrderedFollowsTheMappedColumn) {
  DataDouble data = makeLabelledMatrix(2, 3);
  data.getNoSplitColumns() = {0};
  data.getPermutedRows() = {1, 0};
  data.getIsOrderedVariable() = {true, false, true};
  EXPECT_FALSE(data.isOrderedColumn(1));
  EXPECT_FALSE(data.isOrderedColumn(3));  // shadow of column 1
  EXPECT_TRUE(data.isOrderedColumn(4));   // shadow of column 2
}

TEST(DataColumnMapping, ShadowSnpColumnsUseTheirOwnLevelOrder) {
  // Plain columns y, x; genotype columns g0, g1; y is never split on, so the
  // shadow columns 4, 5, 6 copy x, g0, g1.
  // g0 codes 1 2 3 0 -> 0 1 2 0; g1 codes 3 3 2 1 -> 2 2 1 0.
  const unsigned char bytes[] = {0b01101100, 0b11111001};
  std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
  DataDouble data(values.data(), {"y", "x"}, 4, 2);
  data.addSnpData(bytes, 2);
  data.getNoSplitColumns() = {0};
  data.getPermutedRows() = {3, 2, 1, 0};
  data.getSnpOrder() = {{0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  data.setSnpLevelsOrdered(true);

  EXPECT_EQ(column(data, 2), (std::vector<double>{0, 1, 2, 0}));
  EXPECT_EQ(column(data, 3), (std::vector<double>{2, 2, 1, 0}));
  EXPECT_EQ(column(data, 4), (std::vector<double>{8, 7, 6, 5}));
  // Shadow of g0: rows 3 2 1 0 give 0 2 1 0, translated through {2, 1, 0}.
  EXPECT_EQ(column(data, 5), (std::vector<double>{2, 0, 1, 2}));
  // Shadow of g1: rows 3 2 1 0 give 0 1 2 2, translated through {1, 2, 0}.
  EXPECT_EQ(column(data, 6), (std::vector<double>{1, 2, 0, 0}));
  EXPECT_EQ(data.getValueIndex(0, 6), 1u);
  EXPECT_EQ(data.getValueIndex(2, 6), 0u);
}

TEST(DataSort, BuildsDistinctValuesAndIndexPerColumn) {
  std::vector<double> values = {3, 1, 3, 2, 0.5, 0.5, 0.5, 0.5, -1, 7, 4, 9};
  DataDouble data(values.data(), {"a", "b", "c"}, 4, 3);
  data.getNoSplitColumns() = {1};
  data.getPermutedRows() = {1, 2, 3, 0};
  data.sort();

  ASSERT_EQ(data.getNumUniqueValues(0), 3u);
  EXPECT_EQ(data.getUniqueValue(0, 0), 1);
  EXPECT_EQ(data.getUniqueValue(0, 1), 2);
  EXPECT_EQ(data.getUniqueValue(0, 2), 3);
  EXPECT_EQ(data.getNumUniqueValues(1), 1u);
  EXPECT_EQ(data.getNumUniqueValues(2), 4u);
  EXPECT_EQ(data.getMaxUniqueCount(), 4u);

  std::vector<uint64_t> index_a, index_c, index_shadow_c;
  for (uint64_t r = 0; r < 4; ++r) {
    index_a.push_back(data.getValueIndex(r, 0));
    index_c.push_back(data.getValueIndex(r, 2));
    index_shadow_c.push_back(data.getValueIndex(r, 4));  // shadow of column 2
  }
  EXPECT_EQ(index_a, (std::vector<uint64_t>{2, 0, 2, 1}));
  EXPECT_EQ(index_c, (std::vector<uint64_t>{0, 2, 1, 3}));
  EXPECT_EQ(index_shadow_c, (std::vector<uint64_t>{2, 1, 3, 0}));
  // Every index leads back to the cell's value.
  for (uint64_t r = 0; r < 4; ++r) {
    EXPECT_EQ(data.getUniqueValue(2, data.getValueIndex(r, 2)), data.get(r, 2));
  }
}

TEST(DataSort, NanBecomesOneLastDistinctValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {2, nan, 1, nan, 2};
  DataDouble data(values.data(), {"a"}, 5, 1);
  data.sort();

  ASSERT_EQ(data.getNumUniqueValues(0), 3u);
  EXPECT_TRUE(std::isnan(data.getUniqueValue(0, 2)));
  std::vector<uint64_t> index;
  for (uint64_t r = 0; r < 5; ++r) {
    index.push_back(data.getValueIndex(r, 0));
  }
  EXPECT_EQ(index, (std::vector<uint64_t>{1, 2, 0, 2, 1}));
}

TEST(DataValues, AllRawAndMinMaxOverASampleRange) {
  std::vector<double> values = {5, 3, 5, 1, 3, 9};
  DataDouble data(values.data(), {"a"}, 6, 1);
  std::vector<uint64_t> sampleIDs = {5, 0, 1, 4, 2, 3};

  std::vector<double> all;
  data.getAllValues(all, sampleIDs, 0, 1, 5);  // rows 0 1 4 2
  EXPECT_EQ(all, (std::vector<double>{3, 5}));

  std::vector<double> raw;
  data.getRawValues(raw, sampleIDs, 0, 1, 5);
  EXPECT_EQ(raw, (std::vector<double>{5, 3, 3, 5}));

  double min = 0;
  double max = 0;
  data.getMinMaxValues(min, max, sampleIDs, 0, 0, 6);
  EXPECT_EQ(min, 1);
  EXPECT_EQ(max, 9);

  // A node whose samples share one value: the other samples do not count.
  data.getMinMaxValues(min, max, sampleIDs, 0, 2, 4);  // rows 1 and 4, both 3
  EXPECT_EQ(min, 3);
  EXPECT_EQ(max, 3);

  // An empty range keeps what the caller put there.
  min = -7;
  max = 7;
  data.getMinMaxValues(min, max, sampleIDs, 0, 3, 3);
  EXPECT_EQ(min, -7);
  EXPECT_EQ(max, 7);
}

TEST(DataValues, SnpColumnOffersAllThreeGenotypes) {
  const unsigned char bytes[] = {0b10101010};  // every row genotype 1
  DataDouble data({"y"}, 4, 1);
  data.addSnpData(bytes, 1);
  std::vector<uint64_t> sampleIDs = {0, 1, 2, 3};

  std::vector<double> all;
  data.getAllValues(all, sampleIDs, 1, 0, 4);
  EXPECT_EQ(all, (std::vector<double>{0, 1, 2}));

  std::vector<double> raw;
  data.getRawValues(raw, sampleIDs, 1, 1, 3);
  EXPECT_EQ(raw, (std::vector<double>{1, 1}));
}

TEST(DataVariableID, FirstMatchOrExactError) {
  DataDouble data({"a", "b", "a"}, 1, 3);
  EXPECT_EQ(data.getVariableID("a"), 0u);
  EXPECT_EQ(data.getVariableID("b"), 1u);
  try {
    data.getVariableID("zz");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Variable zz not found.");
  }
}

TEST(DataOrderSnpLevels, OrdersGenotypesByMeanResponse) {
  // Genotypes by row: 0 1 2 0 | 1 2 -> means 5.0 (g0), 1.0 (g1), 3.0 (g2).
  const unsigned char bytes[] = {0b01101101, 0b10110000};
  std::vector<double> y = {4, 0, 3, 6, 2, 3};
  DataDouble data(y.data(), {"y"}, 6, 1);
  data.addSnpData(bytes, 1);
  ASSERT_EQ(column(data, 1), (std::vector<double>{0, 1, 2, 0, 1, 2}));

  data.orderSnpLevels("y", false);

  EXPECT_TRUE(data.areSnpLevelsOrdered());
  ASSERT_EQ(data.getSnpOrder().size(), 1u);
  EXPECT_EQ(data.getSnpOrder()[0], (std::vector<uint64_t>{1, 2, 0}));
  EXPECT_EQ(column(data, 1), (std::vector<double>{1, 2, 0, 1, 2, 0}));
}

TEST(DataOrderSnpLevels, ShadowOrdersReadGenotypesInPermutedRowOrder) {
  // Genotypes 0 1 2 0 | 1 2. The permutation pairs the response of row j
  // with the genotype of row 5 - j: 2 1 0 2 | 1 0.
  const unsigned char bytes[] = {0b01101101, 0b10110000};
  std::vector<double> y = {4, 0, 3, 6, 2, 3};
  DataDouble data(y.data(), {"y"}, 6, 1);
  data.addSnpData(bytes, 1);
  data.getPermutedRows() = {5, 4, 3, 2, 1, 0};

  data.orderSnpLevels("y", true);

  ASSERT_EQ(data.getSnpOrder().size(), 2u);
  EXPECT_EQ(data.getSnpOrder()[0], (std::vector<uint64_t>{1, 2, 0}));
  // Shadow means: g0 (rows 2, 5) 3.0, g1 (rows 1, 4) 1.0, g2 (rows 0, 3) 5.0.
  EXPECT_EQ(data.getSnpOrder()[1], (std::vector<uint64_t>{1, 0, 2}));
}

TEST(DataOrderSnpLevels, UnknownResponseAndMissingGenotypes) {
  const unsigned char bytes[] = {0b01101100};
  DataDouble with_snp({"y"}, 4, 1);
  with_snp.addSnpData(bytes, 1);
  EXPECT_THROW(with_snp.orderSnpLevels("nope", false), std::runtime_error);

  // Without genotype columns nothing happens, not even the name lookup.
  DataDouble plain({"y"}, 4, 1);
  plain.orderSnpLevels("nope", true);
  EXPECT_TRUE(plain.getSnpOrder().empty());
  EXPECT_FALSE(plain.areSnpLevelsOrdered());
}

}  // namespace
}  // namespace quillmoor
