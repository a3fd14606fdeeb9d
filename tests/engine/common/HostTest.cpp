// The host interface: an installed host receives the output, the plain one
// comes back.

#include <sstream>

#include <gtest/gtest.h>

#include "common/Host.h"
#include "common/globals.h"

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

}  // namespace
}  // namespace quillmoor
