// The routing rule and the exactness of level masks (levelMasks.h).

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tree/TreeTestAccess.h"
#include "utility/sampling.h"

namespace quillmoor {
namespace {

// ---------------------------------------------------------------------------
// Routing rule

TEST(GoesRight, OrderedAndUnorderedCases) {
  struct Case {
    double value;
    double split_value;
    bool ordered;
    bool right;
  };
  const Case cases[] = {
      {1.5, 1.5, true, false},  // equal goes left
      {1.6, 1.5, true, true},
      {-3, 1.5, true, false},
      {kNaN, 1.5, true, true},  // NaN goes right
      {1, 5, false, true},      // mask 101: levels 1 and 3 right
      {2, 5, false, false},
      {3, 5, false, true},
      {3.7, 5, false, true},                   // level is floor(x)
      {40, std::ldexp(1.0, 39), false, true},  // level 40 tests bit 39
      {39, std::ldexp(1.0, 39), false, false},
      {64, std::ldexp(1.0, 63), false, true},
      {0, 5, false, false},  // levels outside 1 .. 64 test no bit
      {65, std::ldexp(1.0, 63), false, false},
      {-1, 5, false, false},
      {kNaN, 5, false, false},
      {1, -1, false, false},  // a value that is no mask is the empty mask
      {1, kNaN, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(goesRight(c.value, c.split_value, c.ordered), c.right)
        << "value " << c.value << " split " << c.split_value << " ordered " << c.ordered;
  }
}

TEST(GoesRight, MaskExactnessFollowsTheSpanOfSetBits) {
  EXPECT_TRUE(isExactLevelMask(0));
  EXPECT_TRUE(isExactLevelMask(uint64_t(1) << 62));
  EXPECT_TRUE(isExactLevelMask((uint64_t(1) << 52) | 1));   // 53 positions
  EXPECT_FALSE(isExactLevelMask((uint64_t(1) << 53) | 1));  // 54 positions
  EXPECT_TRUE(isExactLevelMask((uint64_t(1) << 62) | (uint64_t(1) << 10)));
  const uint64_t inexact = (uint64_t(1) << 59) | 1;
  EXPECT_NE(static_cast<uint64_t>(static_cast<double>(inexact)), inexact);
}

}  // namespace
}  // namespace quillmoor
