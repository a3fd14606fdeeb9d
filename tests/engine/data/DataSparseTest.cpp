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
  DataSparse::SparseMatrix matrix = makeSparse(7, 3, {{0, 0, 1.5}, {2, 0, 2.5}, {5, 0, 3.5}, {6, 0, 4.5}, {3, 2, -1}});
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

// Cells of a sparse matrix as the dense column-major array the other
// variants take.
std::vector<double> denseCells(const DataSparse::SparseMatrix& matrix) {
  std::vector<double> cells(static_cast<uint64_t>(matrix.rows() * matrix.cols()), 0.0);
  for (int32_t col = 0; col < matrix.outerSize(); ++col) {
    for (DataSparse::SparseMatrix::InnerIterator it(matrix, col); it; ++it) {
      cells[static_cast<uint64_t>(col * matrix.rows() + it.row())] = it.value();
    }
  }
  return cells;
}

TEST(DataSparseTest, SortIndexesEveryCellAsTheSortOfADenseCopy) {
  // Columns: no entry; entries in every row (no implicit zero); negatives
  // and positives around the zeros with repeats; a stored zero and a NaN
  // among implicit zeros; a single entry in the last row.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int32_t rows = 6;
  std::vector<Eigen::Triplet<double>> entries = {{0, 1, 4}, {1, 1, 2}, {2, 1, 4}, {3, 1, 1}, {4, 1, 3}, {5, 1, 2},
      {0, 2, -2}, {2, 2, 5}, {3, 2, -2}, {5, 2, 0.5}, {1, 3, 0}, {2, 3, nan}, {4, 3, 7}, {5, 4, -3}};
  DataSparse::SparseMatrix matrix = makeSparse(rows, 5, entries);
  const std::vector<double> cells = denseCells(matrix);
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  DataDouble dense(cells.data(), names, rows, 5);
  DataSparse sparse(matrix, names, rows, 5);
  dense.sort();
  sparse.sort();

  EXPECT_TRUE(sparse.hasEntryValueIndex());
  EXPECT_FALSE(dense.hasEntryValueIndex());
  EXPECT_EQ(sparse.getMaxUniqueCount(), dense.getMaxUniqueCount());
  for (uint64_t col = 0; col < 5; ++col) {
    SCOPED_TRACE(col);
    // No array of entries by row: the searches look entries up by row.
    EXPECT_EQ(sparse.getValueIndexColumn(col), nullptr);
    ASSERT_EQ(sparse.getNumUniqueValues(col), dense.getNumUniqueValues(col));
    for (uint64_t i = 0; i < dense.getNumUniqueValues(col); ++i) {
      const double expected = dense.getUniqueValue(col, i);
      const double value = sparse.getUniqueValue(col, i);
      EXPECT_TRUE(value == expected || (std::isnan(value) && std::isnan(expected))) << i;
    }
    for (uint64_t row = 0; row < rows; ++row) {
      EXPECT_EQ(sparse.getValueIndex(row, col), dense.getValueIndex(row, col)) << row;
    }
  }
}

TEST(DataSparseTest, SortOfEntriesSetOneByOne) {
  // The text loaders set entries one at a time, which leaves the matrix
  // uncompressed; the index then follows the packed entries.
  DataSparse::SparseMatrix matrix = makeSparse(5, 2, {});
  DataSparse loaded(matrix, {"a", "b"}, 5, 2);
  bool error = false;
  loaded.set(1, 4, 9.0, error);
  loaded.set(0, 3, -1.0, error);
  loaded.set(1, 0, 2.0, error);
  loaded.set(1, 2, 5.0, error);
  loaded.sort();
  std::vector<uint64_t> col0, col1;
  for (uint64_t r = 0; r < 5; ++r) {
    col0.push_back(loaded.getValueIndex(r, 0));
    col1.push_back(loaded.getValueIndex(r, 1));
  }
  EXPECT_EQ(col0, (std::vector<uint64_t>{1, 1, 1, 0, 1}));
  EXPECT_EQ(col1, (std::vector<uint64_t>{1, 0, 2, 0, 3}));
  EXPECT_EQ(loaded.get(4, 1), 9.0);
}

TEST(DataSparseTest, SortOfAVeryLargeSparseMatrixNeedsItsEntriesOnly) {
  // 65,535 x 32,767 cells (8.6 GB as a per-cell index) with 3 entries.
  const int32_t rows = 65535;
  const int32_t cols = 32767;
  DataSparse::SparseMatrix matrix = makeSparse(rows, cols, {{7, 3, 1.5}, {9, 3, -1}, {65534, 32766, 2}});
  std::vector<std::string> names(cols, "v");
  DataSparse data(matrix, names, rows, cols);
  data.sort();
  EXPECT_EQ(data.getNumUniqueValues(0), 1u);
  EXPECT_EQ(data.getNumUniqueValues(3), 3u);
  EXPECT_EQ(data.getMaxUniqueCount(), 3u);
  EXPECT_EQ(data.getValueIndex(9, 3), 0u);
  EXPECT_EQ(data.getValueIndex(8, 3), 1u);
  EXPECT_EQ(data.getValueIndex(7, 3), 2u);
  EXPECT_EQ(data.getValueIndex(65534, 32766), 1u);
  EXPECT_EQ(data.getValueIndex(0, 32766), 0u);
}

}  // namespace
}  // namespace quillmoor
