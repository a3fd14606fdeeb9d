// The base's part of the split searches: the choice between the small-q and
// the large-q search.

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "TreeTestAccess.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

TEST_F(NodeTest, QOfExactlyTwoPercentSelectsTheLargeQSearch) {
  // Column 1 holds 0 .. K-2 and a NaN. A node of the rows with 0 and with the
  // NaN: the large-q search walks the value index, where the NaN is the last
  // value and goes right, so it splits at 0; the small-q search counts a
  // sample right only when its value lies above a split point, which NaN
  // never does, so it finds no split and the node stays terminal.
  for (uint64_t num_unique : {100u, 101u}) {
    std::vector<double> y(num_unique), x(num_unique);
    for (uint64_t i = 0; i < num_unique; ++i) {
      y[i] = static_cast<double>(i);
      x[i] = i + 1 < num_unique ? static_cast<double>(i) : std::numeric_limits<double>::quiet_NaN();
    }
    build({y, x});
    TreeRegression& t = tree({0, num_unique - 1});  // q = 2 / K
    const bool large_q = num_unique == 100;
    EXPECT_EQ(A::splitNodeInternal(t, 0, {1}), !large_q) << "K = " << num_unique;
    if (large_q) {
      EXPECT_EQ(A::splitValue(t, 0), 0.0);
    }
  }
}

}  // namespace
}  // namespace quillmoor
