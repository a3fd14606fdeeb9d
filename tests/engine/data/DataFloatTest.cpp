// DataFloat: values narrowed to float.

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

TEST(DataFloatTest, StoresNarrowedToFloat) {
  const double values[] = {0.1, 1e10, -3.25, 2};
  DataFloat data(values, {"a", "b"}, 2, 2);
  // 0.1 has no exact float form, so get returns the float widened to double, which differs from
  // the double 0.1. -3.25 fits exactly and comes back unchanged.
  EXPECT_EQ(data.get(0, 0), static_cast<double>(0.1f));
  EXPECT_NE(data.get(0, 0), 0.1);
  EXPECT_EQ(data.get(1, 0), static_cast<double>(1e10f));
  EXPECT_EQ(data.get(0, 1), -3.25);

  bool error = false;
  data.set(1, 1, 0.2, error);
  // Unlike in DataChar, lost precision is not reported as an error.
  EXPECT_FALSE(error);
  EXPECT_EQ(data.get(1, 1), static_cast<double>(0.2f));
}

}  // namespace
}  // namespace quillmoor
