#include <gtest/gtest.h>

#include <sstream>

#include "Host.h"
#include "globals.h"

namespace quillmoor {
namespace {

class RecordingHost : public Host {
 public:
  std::ostream& console() override { return out; }
  std::ostream& errorConsole() override { return err; }
  bool interruptRequested() override { return true; }
  std::ostringstream out;
  std::ostringstream err;
};

TEST(HostTest, InstalledHostReceivesOutputAndPlainHostIsRestored) {
  RecordingHost recording;
  setHost(&recording);
  host().console() << "progress";
  host().errorConsole() << "problem";
  EXPECT_TRUE(host().interruptRequested());
  EXPECT_EQ(recording.out.str(), "progress");
  EXPECT_EQ(recording.err.str(), "problem");

  setHost(nullptr);
  EXPECT_NE(&host(), &recording);
  EXPECT_FALSE(host().interruptRequested());
}

TEST(GlobalsTest, MerrowAndImpurityFamilies) {
  for (uint32_t mode = 0; mode <= 9; ++mode) {
    bool merrow = mode == 2 || mode == 3 || mode == 4 || mode == 6 || mode == 7 || mode == 8;
    EXPECT_EQ(isMerrowFamily(static_cast<ImportanceMode>(mode)), merrow) << mode;
    EXPECT_EQ(isImpurityFamily(static_cast<ImportanceMode>(mode)), mode == 1 || mode == 5) << mode;
  }
}

}  // namespace
}  // namespace quillmoor
