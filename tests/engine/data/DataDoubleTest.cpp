// DataDouble: get, set and reserveMemory of double storage.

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

TEST(DataDoubleTest, SetAfterReserveWritesColumnMajor) {
  DataDouble data({"a", "b"}, 3, 2);
  bool error = false;
  // set takes the column first and get takes the row first, so set(1, 2) is read back by get(2,
  // 1).
  data.set(1, 2, 7.5, error);
  data.set(0, 1, -2.0, error);
  EXPECT_FALSE(error);
  EXPECT_EQ(data.get(2, 1), 7.5);
  EXPECT_EQ(data.get(1, 0), -2.0);
  // Cells that were not set read as 0.
  EXPECT_EQ(data.get(1, 1), 0.0);
  EXPECT_EQ(data.get(2, 0), 0.0);
}

TEST(DataDoubleTest, DefaultMatrixIsSizedByReserveMemory) {
  DataDouble data;
  EXPECT_EQ(data.getNumRows(), 0u);
  EXPECT_EQ(data.getNumCols(), 0u);
  // Reserving for 0 rows and 0 columns has to work without any names or values.
  data.reserveMemory();  // nothing to hold
  EXPECT_TRUE(data.getVariableNames().empty());
}

TEST(DataDoubleTest, CopiesColumnMajorValues) {
  const double values[] = {1, 2, 3, 4, 5, 6};
  DataDouble data(values, {"a", "b"}, 3, 2);
  EXPECT_EQ(data.getNumCols(), 2u);
  EXPECT_EQ(data.getNumPlainCols(), 2u);
  // Values lie column after column: row 0 of column 1 is at position 1 * 3 + 0 = 3, which holds 4.
  EXPECT_EQ(data.get(0, 1), 4);
  EXPECT_EQ(data.get(2, 0), 3);
  EXPECT_EQ(data.getVariableNames(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quillmoor
