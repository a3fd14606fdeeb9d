// The base's part of the split searches: the choice between the small-q and
// the large-q search.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "TreeTestAccess.h"

namespace quillmoor {
namespace {

using A = TreeTestAccess;

TEST_F(NodeTest, QOfExactlyTwoPercentSelectsTheLargeQSearch) {
  // Column 1 holds 0 .. K-1. After sorting, one node value is overwritten:
  // the large-q search still reads the old value through the index, the
  // small-q search reads the new one, so the split value shows which ran.
  for (uint64_t num_unique : {100u, 101u}) {
    std::vector<double> y(num_unique), x(num_unique);
    for (uint64_t i = 0; i < num_unique; ++i) {
      y[i] = static_cast<double>(i);
      x[i] = static_cast<double>(i);
    }
    build({y, x});
    bool error = false;
    data->set(1, 1, 50.0, error);
    TreeRegression& t = tree({0, 1});  // q = 2 / K
    EXPECT_FALSE(A::splitNodeInternal(t, 0, {1}));
    EXPECT_EQ(A::splitValue(t, 0), num_unique == 100 ? 0.5 : 25.0) << "K = " << num_unique;
  }
}

}  // namespace
}  // namespace quillmoor
