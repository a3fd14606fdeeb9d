#include <gtest/gtest.h>

#include <vector>

#include "data/DataDouble.h"
#include "data/concordanceIndex.h"

namespace quillmoor {
namespace {

// Rows hold (time, status); the sample list maps prediction positions to rows.
TEST(ConcordanceIndex, OverUsablePairs) {
  DataDouble data({"time", "status"}, 4, 2);
  const double cells[4][2] = {{2, 1}, {2, 0}, {3, 1}, {1, 1}};
  bool error = false;
  for (uint64_t row = 0; row < 4; ++row) {
    for (uint64_t col = 0; col < 2; ++col) {
      data.set(col, row, cells[row][col], error);
    }
  }
  const std::vector<double> predictions = {1, 5, 2, 3};
  // Positions -> rows 2, 3, 0, 1: five usable pairs, four concordant.
  EXPECT_DOUBLE_EQ(computeConcordanceIndex(data, predictions, 0, 1, {2, 3, 0, 1}), 0.8);
  // Positions are rows: tied times with different status count, two of five.
  EXPECT_DOUBLE_EQ(computeConcordanceIndex(data, predictions, 0, 1, {}), 0.4);
  // Equal predictions count one half.
  EXPECT_DOUBLE_EQ(computeConcordanceIndex(data, {1, 1, 1, 1}, 0, 1, {2, 3, 0, 1}), 0.5);
}

}  // namespace
}  // namespace quillmoor
