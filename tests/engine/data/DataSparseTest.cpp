// DataSparse: entries, implicit zeros, shadow rows and the sort.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/DataChar.h"
#include "data/DataDouble.h"
#include "data/DataFloat.h"
#include "data/DataSparse.h"

namespace quillmoor {
namespace {

DataSparse::SparseMatrix makeSparse(int32_t rows, int32_t cols, const std::vector<Eigen::Triplet<double>>& entries) {
  DataSparse::SparseMatrix matrix(rows, cols);
  matrix.setFromTriplets(entries.begin(), entries.end());
  matrix.makeCompressed();
  return matrix;
}

TEST(DataSparseTest, ReadsEntriesAndImplicitZeros) {
  // Column 0: rows 0, 2, 5, 6; column 1: empty; column 2: row 3 only.
  DataSparse::SparseMatrix matrix =
      makeSparse(7, 3, {{0, 0, 1.5}, {2, 0, 2.5}, {5, 0, 3.5}, {6, 0, 4.5}, {3, 2, -1}});
  DataSparse data(matrix, {"a", "b", "c"}, 7, 3);

  // The argument gave its storage away.
  EXPECT_EQ(matrix.nonZeros(), 0);
  EXPECT_EQ(matrix.rows(), 0);

  std::vector<double> col0, col1, col2;
  for (uint64_t r = 0; r < 7; ++r) {
    col0.push_back(data.get(r, 0));
    col1.push_back(data.get(r, 1));
    col2.push_back(data.get(r, 2));
  }
  EXPECT_EQ(col0, (std::vector<double>{1.5, 0, 2.5, 0, 0, 3.5, 4.5}));
  EXPECT_EQ(col1, (std::vector<double>(7, 0.0)));
  EXPECT_EQ(col2, (std::vector<double>{0, 0, 0, -1, 0, 0, 0}));
}

TEST(DataSparseTest, ShadowColumnReadsThePermutedRow) {
  DataSparse::SparseMatrix matrix = makeSparse(3, 2, {{0, 1, 10}, {2, 1, 30}});
  DataSparse data(matrix, {"y", "x"}, 3, 2);
  data.getNoSplitColumns() = {0};
  data.getPermutedRows() = {2, 0, 1};
  EXPECT_EQ(data.get(0, 2), 30);
  EXPECT_EQ(data.get(1, 2), 10);
  EXPECT_EQ(data.get(2, 2), 0);
}

TEST(DataSparseTest, SetInsertsAndReserveMemoryDropsEntries) {
  DataSparse::SparseMatrix matrix = makeSparse(4, 2, {{1, 0, 1}, {3, 0, 3}, {2, 1, 5}});
  DataSparse data(matrix, {"a", "b"}, 4, 2);
  bool error = false;
  data.set(0, 2, 2.0, error);  // between two entries of column 0
  data.set(1, 2, 6.0, error);  // overwrite
  data.set(1, 0, 4.0, error);  // before the only entry of column 1
  EXPECT_FALSE(error);

  std::vector<double> col0, col1;
  for (uint64_t r = 0; r < 4; ++r) {
    col0.push_back(data.get(r, 0));
    col1.push_back(data.get(r, 1));
  }
  EXPECT_EQ(col0, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(col1, (std::vector<double>{4, 0, 6, 0}));

  data.reserveMemory();
  for (uint64_t r = 0; r < 4; ++r) {
    EXPECT_EQ(data.get(r, 0), 0.0);
    EXPECT_EQ(data.get(r, 1), 0.0);
  }
}

TEST(DataSparseTest, SortSeesTheZeros) {
  DataSparse::SparseMatrix matrix = makeSparse(4, 1, {{1, 0, 2}, {3, 0, -1}});
  DataSparse data(matrix, {"a"}, 4, 1);
  data.sort();
  ASSERT_EQ(data.getNumUniqueValues(0), 3u);
  std::vector<uint64_t> index;
  for (uint64_t r = 0; r < 4; ++r) {
    index.push_back(data.getValueIndex(r, 0));
  }
  EXPECT_EQ(index, (std::vector<uint64_t>{1, 2, 1, 0}));
}

}  // namespace
}  // namespace quillmoor
