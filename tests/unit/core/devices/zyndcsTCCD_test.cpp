// The acquisition placeholder module: it keeps the last acquisition proxy it
// was connected to, succeeds without one and only logs.
#include "zyn/core/zyndcsTCCD.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A placeholder whose verbose lines are collected in `lines`.
class RecordingTCCD : public zyndcsTCCD {
 public:
  explicit RecordingTCCD(std::vector<std::string>& lines) : lines_(lines) {}
  ~RecordingTCCD() override = default;

 protected:
  void VerboseCB(const std::string& text, int /*level*/) override { lines_.push_back(text); }

 private:
  std::vector<std::string>& lines_;
};

TEST(TCCDTest, EnableSucceedsWithoutAcquisitionAndLogsItsLines) {
  std::vector<std::string> lines;
  {
    RecordingTCCD tccd(lines);
    tccd.VerboseLevel(1);
    tccd.Instance(2);
    EXPECT_EQ(tccd.Acq(), nullptr);
    EXPECT_EQ(tccd.Enable(1), 0);
    EXPECT_EQ(tccd.Disable(), 0);
    EXPECT_EQ(tccd.Selftest(), 0);
    EXPECT_EQ(tccd.Reset(), 0);
  }
  // The destructor's lines come from the placeholder's own destructor,
  // after the recording part is gone: only the lines before are seen here.
  const std::vector<std::string> expected{"zyndcsTCCD3: operational\n", "zyndcsTCCD3: reset\n"};
  EXPECT_EQ(lines, expected);
}

TEST(TCCDTest, TheLastConnectedAcquisitionStays) {
  zyndcsTCCD tccd;
  int first = 0;
  int second = 0;
  tccd.Connect(reinterpret_cast<zyndcsACQ*>(&first));
  tccd.Connect(reinterpret_cast<zyndcsACQ*>(&second));
  EXPECT_EQ(tccd.Acq(), reinterpret_cast<zyndcsACQ*>(&second));
}

}  // namespace
