// The setup transaction's hand-over to the installed exposure driver: the
// keywords of the driver's configuration go to it in one Configure call
// and count as taken; a setup that names none of them leaves the driver
// alone (a running sequence refuses configuration); the driver's refusal
// fails the setup with its text; without a driver the same keyword is not
// defined.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// A driver whose configuration is LOOPS and TARGET; it records what it is
// given and refuses a negative LOOPS.
class RecordingDriver : public zyndcsEXPDRV {
 public:
  explicit RecordingDriver(std::vector<std::string>& seen) : zyndcsEXPDRV(zynb_fb_t{}), seen_(seen) {}
  int Configure(zynbPARAM_LIST* list) override {
    std::string call;
    for (const zynbPARAM& entry : *list) call += entry.Name() + "=" + entry.Get() + " ";
    seen_.push_back(call);
    int loops = 0;
    if (list->ValInt("LOOPS", loops) == 0 && loops < 0) return ErrMsg("loop count %d out of range", loops);
    return Success();
  }
  void CfgStatus(zynbPARAM_LIST* list) override {
    list->Add("LOOPS", 1);
    list->Add("TARGET", "none");
  }

 private:
  std::vector<std::string>& seen_;
};

class SrvSetupExpDrv : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(srv_)); }
  void Install() { srv_.ExpDrv(std::make_unique<RecordingDriver>(seen_)); }

  ServerEnv env_;
  RecordingServer srv_;
  std::vector<std::string> seen_;
};

TEST_F(SrvSetupExpDrv, DriverKeywordsGoToTheDriverInOneCall) {
  Install();
  EXPECT_EQ(RunLine(srv_, "setup LOOPS 5 DET.TEST hello TARGET t.fits").reply, "OK");
  EXPECT_EQ(seen_, (std::vector<std::string>{"LOOPS=5 TARGET=t.fits "}));
  EXPECT_EQ(RunLine(srv_, "status DET.TEST").reply, "DET.TEST \"hello\"");

  // No driver keyword: the driver is not asked.
  EXPECT_EQ(RunLine(srv_, "setup DET.TEST again").reply, "OK");
  EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(SrvSetupExpDrv, RefusalAndMissingDriverFailTheSetup) {
  Install();
  const CmdResult refused = RunLine(srv_, "setup LOOPS -1");
  EXPECT_NE(refused.result, 0);
  EXPECT_NE(refused.reply.find("loop count -1 out of range"), std::string::npos) << refused.reply;

  srv_.ExpDrv(nullptr);
  const CmdResult unknown = RunLine(srv_, "setup LOOPS 5");
  EXPECT_NE(unknown.result, 0);
  EXPECT_NE(unknown.reply.find("parameter LOOPS is not defined"), std::string::npos) << unknown.reply;
}

}  // namespace
}  // namespace zyndcs_test
