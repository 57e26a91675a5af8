// The "sensrst" command handler on a ZODU head of the in-process front-end
// simulator, in virtual time: a humidity/temperature pair marked failed
// after repeated read failures stays failed through the reset of another
// sensor and answers again after "sensrst rhum" (temperature after
// "sensrst temp"); the camera number and the function are checked first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "boards/zyndcsCldcTestKit.h"
#include "zyn/core/zyndcsZODU.h"
#include "zyndcsSrvActTestKit.h"
#include "zynbVirtualClock.h"

namespace {

class SensRst : public srvact::ActFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
    const int identity = 0x0106;  // the ZODU head
    ASSERT_EQ(ifc.zynbIFC::WriteAddr(zynb_route_t(1), 0x1002, &identity, 1), 0);
    ifc.Simulator()->SensorWords(0x8400, {(1024 << 16) | 6465});
    head = static_cast<zyndcsZODU*>(ctrl.zodu.Add(std::make_unique<zyndcsZODU>(&ifc, zynb_route_t(1), 0.0)));
    ASSERT_NE(head, nullptr);
    head->Instance(0);
    int found = 0;
    ASSERT_EQ(head->SetupKey("DET.ZODU.SENSTIM", nullptr, "0", &found), 0);
    ASSERT_EQ(head->Enable(0), 0) << head->ErrMsg();
  }
  void TearDown() override { ctrl.zodu.Clear(); }

  // The status text of `key`, or "error: <text>".
  std::string Status(const char* key) {
    std::string out;
    int found = 0;
    if (head->StatusKey(key, nullptr, out, &found) != 0) return std::string("error: ") + head->ErrMsg();
    return out;
  }
  // The reply of the command's handler to the argument text.
  std::string Run(const std::string& args) {
    zynb_cmd_handle_t handle;
    handle.args = args;
    zynbReply reply(zyndcsSRV::kReplySize);
    srv.ExecSensReset_(handle, reply);
    return reply.Text();
  }

  zynbScopedVirtualClock clock;
  cldc_test::SimIfc ifc;
  zyndcsZODU* head = nullptr;
};

TEST_F(SensRst, AFailedPairAnswersAgainAfterItsOwnReset) {
  ifc.Simulator()->SensorReadFailures(0x8400, 11);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(head->Update(zyndcsZODU::kMaskAll, 0), 0);
  EXPECT_EQ(Status("DET.ZODU.RHUM"), "error: humidity sensor error");
  EXPECT_EQ(Status("DET.ZODU.TEMP"), "error: temperature sensor error");

  struct Step {
    const char* args;
    const char* reply;
    bool rhumFailed;
    bool tempFailed;
  };
  const Step steps[] = {
      {"2 rhum", "camera index out of range [0,1]", true, true},
      {"dew", "function not available", true, true},
      {"ovrillum", "OK", true, true},
      {"pressure", "OK", true, true},
      {"rhum", "OK", false, true},
      {"-module 1 temp", "OK", false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    EXPECT_EQ(Run(s.args), s.reply);
    ASSERT_EQ(head->Update(zyndcsZODU::kMaskAll, 0), 0);
    EXPECT_EQ(Status("DET.ZODU.RHUM").rfind("error:", 0) == 0, s.rhumFailed) << Status("DET.ZODU.RHUM");
    EXPECT_EQ(Status("DET.ZODU.TEMP").rfind("error:", 0) == 0, s.tempFailed) << Status("DET.ZODU.TEMP");
  }
}

}  // namespace
