// The shared enumerations: the Merrow and impurity families of importance
// modes.

#include <sstream>

#include <gtest/gtest.h>

#include "common/Host.h"
#include "common/globals.h"

namespace quillmoor {
namespace {

TEST(GlobalsTest, MerrowAndImpurityFamilies) {
  for (uint32_t mode = 0; mode <= 9; ++mode) {
    bool merrow = mode == 2 || mode == 3 || mode == 4 || mode == 6 || mode == 7 || mode == 8;
    EXPECT_EQ(isMerrowFamily(static_cast<ImportanceMode>(mode)), merrow) << mode;
    EXPECT_EQ(isImpurityFamily(static_cast<ImportanceMode>(mode)), mode == 1 || mode == 5) << mode;
  }
}

}  // namespace
}  // namespace quillmoor
