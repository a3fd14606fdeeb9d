// DataChar: values it cannot hold are reported.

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

// Constructor and set have to agree on every case, both in the value they store and in whether
// they raise the flag.
TEST(DataCharTest, SetRaisesErrorForValuesItCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool error;
    double stored;
  };
  // Fractions are cut toward zero, so -2.7 is stored as -2. Whole numbers just outside -128 to 127
  // wrap by 256, so 128 becomes -128 and -129 becomes 127. NaN, infinity and 1e300 are stored as
  // 0.
  const std::vector<Case> cases = {
      {3.0, false, 3},
      {-128, false, -128},
      {127.0, false, 127},
      {0.0, false, 0},
      {2.5, true, 2},
      {-0.5, true, 0},
      {-2.7, true, -2},
      {128, true, -128},
      {-129, true, 127},
      {nan, true, 0},
      {inf, true, 0},
      {1e300, true, 0},
  };
  for (const Case& test_case : cases) {
    bool error = false;
    DataChar data(&test_case.value, {"a"}, 1, 1, error);
    EXPECT_EQ(error, test_case.error) << "constructor, value " << test_case.value;
    EXPECT_EQ(data.get(0, 0), test_case.stored) << "constructor, value " << test_case.value;

    error = false;
    // The 5 replaces what the constructor stored, so the check below sees only what the second set
    // wrote.
    data.set(0, 0, 5, error);
    data.set(0, 0, test_case.value, error);
    EXPECT_EQ(error, test_case.error) << "set, value " << test_case.value;
    EXPECT_EQ(data.get(0, 0), test_case.stored) << "set, value " << test_case.value;
  }
}

TEST(DataCharTest, ErrorIsNeverCleared) {
  bool error = false;
  const double values[] = {2.5, 1.0};
  DataChar two(values, {"a"}, 2, 1, error);
  EXPECT_TRUE(error);
  // An exact value leaves the raised flag alone, so one flag can gather errors over many calls.
  two.set(0, 1, 4.0, error);
  EXPECT_TRUE(error);
  EXPECT_EQ(two.get(1, 0), 4.0);
}

}  // namespace
}  // namespace quillmoor
