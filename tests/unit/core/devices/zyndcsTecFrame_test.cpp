// The thermo-electric cooler module on its loop-back transport (a connected
// interface that does not simulate): the CRC against the published check
// value, the request frame of a real-valued write, sequence numbers from
// 0001 through the wrap, the refusal of a command that does not fit a frame
// (no frame, no sequence number), the offline refusal, the error-code texts,
// the loop-back's empty answers, the action texts and their refusals, and the
// setup and status keywords.
#include <gtest/gtest.h>

#include <string>

#include "zyn/core/zyndcsTEC.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynbProcIfcDouble.h"

namespace {

// Drives a cooler module through commands, parameter writes, actions and keywords, and judges each
// by the request frame the module keeps, its sequence number and its error text. RequestFrame()
// holds just the last request, so a multi-step action shows only its final step here. A frame is
// "#00", four hex digits of sequence number, the command and four hex digits of CRC, so commands
// start at offset 7. Each fixture test starts with a fresh module whose first request carries
// 0001.
class TecFrameTest : public testing::Test {
 protected:
  // Must stay declared before tec_, which is constructed with its address and destroyed first.
  zynbProcIfcDouble ifc_;
  zyndcsTEC tec_{&ifc_, zynb_route_t(1)};
};

TEST_F(TecFrameTest, CrcIsXmodem) {
  EXPECT_EQ(zyndcsTEC::CRC16_("123456789", 9), 0x31C3);
  // An empty buffer leaves the start value, 0, which is also where the running form below begins.
  EXPECT_EQ(zyndcsTEC::CRC16_("", 0), 0);
  uint16_t running = 0;
  // This overload folds one byte into an earlier CRC, so feeding the result back in must equal the
  // one-pass value.
  for (const char c : std::string("123456789")) running = zyndcsTEC::CRC16_(running, static_cast<uint8_t>(c));
  EXPECT_EQ(running, 0x31C3) << "byte by byte gives the buffer's value";
}

TEST_F(TecFrameTest, RealWriteIsFramedWithSequenceAndCrc) {
  ASSERT_EQ(tec_.SetParam(3000, 25.0, 1), 0) << tec_.ErrMsg();
  // 3000 is 0BB8, instance 1 is 01 and 25.0 is the 32-bit float 41C80000; CC93 is the CRC. The
  // acknowledgement repeats the sequence number after "!" and has no payload.
  EXPECT_EQ(tec_.RequestFrame(), "#000001VS0BB80141C80000CC93");
  EXPECT_EQ(tec_.ReplyFrame(), "!000001CC93") << "the loop-back acknowledges with the request's CRC";
  // An integer argument is sent as a plain 32-bit number, 00000001, where 1.0 would be 3F800000.
  // The 23 characters compared are the 7 of the header and the 16 of the command, without the CRC.
  ASSERT_EQ(tec_.SetParam(2010, 1, 1), 0) << tec_.ErrMsg();
  EXPECT_EQ(tec_.RequestFrame().substr(0, 23), "#000002VS07DA0100000001");
}

TEST_F(TecFrameTest, SequenceNumberWrapsAfterFFFF) {
  // The first request uses 0001, so 65535 requests end exactly at FFFF; the next one takes 0000,
  // not 0001.
  for (int i = 1; i <= 0xFFFF; ++i) ASSERT_EQ(tec_.Command("RS"), 0) << i;
  EXPECT_EQ(tec_.RequestFrame().substr(0, 7), "#00FFFF");
  ASSERT_EQ(tec_.Command("RS"), 0);
  EXPECT_EQ(tec_.RequestFrame().substr(0, 7), "#000000");
  // The number is raised before it is used: after the reset to 0 the next frame carries 0001.
  tec_.ResetSeqNr();
  ASSERT_EQ(tec_.Command("RS"), 0);
  EXPECT_EQ(tec_.RequestFrame().substr(0, 7), "#000001");
}

TEST_F(TecFrameTest, OverlongCommandIsRefusedWithoutAFrame) {
  ASSERT_EQ(tec_.Command("RS"), 0);
  const std::string before = tec_.RequestFrame();
  EXPECT_NE(tec_.Command(std::string(300, 'A').c_str()), 0);
  EXPECT_STREQ(tec_.ErrMsg(), "command too long (at most 255 characters)");
  EXPECT_EQ(tec_.SeqNr(), 1) << "no sequence number is used";
  EXPECT_EQ(tec_.RequestFrame(), before) << "no frame is sent";
  // 256 is the shortest refused length and 255 below the longest accepted one. The count of 2 at
  // the end shows that neither refusal used a number.
  EXPECT_NE(tec_.Command(std::string(256, 'A').c_str()), 0);

  const std::string longest(255, 'A');
  ASSERT_EQ(tec_.Command(longest.c_str()), 0) << tec_.ErrMsg();
  EXPECT_EQ(tec_.RequestFrame().substr(7, 255), longest);
  EXPECT_EQ(tec_.SeqNr(), 2);
}

TEST_F(TecFrameTest, OfflineModuleSendsNothing) {
  // Never opened, so the module has an interface object but no connection.
  zynbIFC closed;
  zyndcsTEC offline(&closed, zynb_route_t(1));
  EXPECT_NE(offline.Command("RS"), 0);
  EXPECT_STREQ(offline.ErrMsg(), "device is not online");
  EXPECT_EQ(offline.SeqNr(), 0);
  EXPECT_EQ(offline.Update(), 0) << "an offline update reads nothing and succeeds";
  // The set-point is kept for the next online.
  ASSERT_EQ(offline.SetTemp(-5.0), 0);
  EXPECT_DOUBLE_EQ(offline.SetPoint(), -5.0);
}

TEST(TecErrText, CodesAndUnknownCodes) {
  const struct {
    unsigned code;
    const char* text;
  } cases[] = {
      {0, "error 0 - no error"},
      {1, "error 1 - MCU system malfunction - comand not available"},
      {10, "error 10 - MCU system malfunction"},
      {22, "error 22 - parameter set corrupt (confgi-flash empty or defect)"},
      {28, "error 28 - parameter write value out of range"},
      {165, "error 165 - interboard connection error - slave is in error mode due to master device error"},
      {183, "error 183 - communication watchdog"},
      {13, "error 13 - unknown error"},
      {184, "error 184 - unknown error"},
      {255, "error 255 - unknown error"},
  };
  // The match is exact, so rewording a text in the module means changing it here. Code 13 lies
  // between known codes, 184 and 255 above the last one listed here.
  for (const auto& c : cases) EXPECT_EQ(zyndcsTEC::Err2String(c.code), c.text) << c.code;
}

TEST_F(TecFrameTest, LoopBackAnswersEveryReadWithZero) {
  std::string reply;
  ASSERT_EQ(tec_.Action("get 1000", &reply), 0) << tec_.ErrMsg();
  EXPECT_EQ(reply, "0");
  ASSERT_EQ(tec_.Action("getf 1000", &reply), 0) << tec_.ErrMsg();
  EXPECT_EQ(reply, "0.000");
  // 1000 is 03E8, and the second read carries number 2. Integer and real reads differ in how the
  // zero is printed.
  EXPECT_EQ(tec_.RequestFrame().substr(0, 14), "#000002?VR03E8");
  zyndcs_tec_info info;
  ASSERT_EQ(tec_.Info(&info), 0) << tec_.ErrMsg();
  EXPECT_EQ(info.type, 0);
  EXPECT_EQ(info.text, "");
}

TEST_F(TecFrameTest, ActionRefusals) {
  // Parameter numbers fill four hex digits, so 70000 exceeds the largest, 65535. 1e300 is finite
  // as a double but does not fit the 32-bit float a frame carries.
  const struct {
    const char* action;
    const char* text;
  } cases[] = {
      {"set 2010", "missing parameter/value"},
      {"setf", "missing parameter/value"},
      {"get", "missing parameter"},
      {"getf x", "missing parameter"},
      {"gets 2010", "invalid TEC command"},
      {"", "invalid TEC command"},
      {"cool", "invalid TEC command"},
      {"set 2010 abc", "invalid parameter value"},
      {"setf 3000 nan", "invalid parameter value"},
      {"setf 3000 1e300", "invalid parameter value"},
      {"get 70000", "invalid parameter value"},
      {"get -1", "invalid parameter value"},
  };
  for (const auto& c : cases) {
    std::string reply;
    const int before = tec_.SeqNr();
    EXPECT_NE(tec_.Action(c.action, &reply), 0) << c.action;
    EXPECT_STREQ(tec_.ErrMsg(), c.text) << c.action;
    EXPECT_EQ(tec_.SeqNr(), before) << c.action << ": nothing is sent";
  }
}

TEST_F(TecFrameTest, ActionsSendTheirCommands) {
  // Cooldown ends by switching the output on (2010 = 1), warmup by sending the set-point 25.0
  // (3000). -12.5 is the float C1480000.
  const struct {
    const char* action;
    const char* command;  // of the last request
  } cases[] = {
      {"reset", "RS"},
      {"stop", "ES"},
      {"set 2010 1", "VS07DA0100000001"},
      {"setf 3000 -12.5", "VS0BB801C1480000"},
      {"cooldown", "VS07DA0100000001"},
      {"warmup", "VS0BB80141C80000"},
  };
  for (const auto& c : cases) {
    std::string reply;
    ASSERT_EQ(tec_.Action(c.action, &reply), 0) << c.action << ": " << tec_.ErrMsg();
    EXPECT_EQ(reply, "OK") << c.action;
    const std::string frame = tec_.RequestFrame();
    // Dropping 11 characters removes the 7 of the header and the 4 of the CRC.
    EXPECT_EQ(frame.substr(7, frame.size() - 11), c.command) << c.action;
  }
  std::string reply;
  ASSERT_EQ(tec_.Action("errno", &reply), 0);
  EXPECT_EQ(reply, "instance 0, param 0, error 0 - no error");
}

TEST_F(TecFrameTest, SetupAndStatusKeywords) {
  auto status = [this](const char* key) {
    std::string answer;
    // Starting at -1 proves that StatusKey itself set the flag to 1.
    int found = -1;
    EXPECT_EQ(tec_.StatusKey(key, nullptr, answer, &found), 0) << key;
    EXPECT_EQ(found, 1) << key;
    return answer;
  };
  int found = -1;
  // 30 is accepted but limited: 25.0 is what is stored and sent.
  ASSERT_EQ(tec_.SetupKey("DET.TEC.TEMPSET", nullptr, "30", &found), 0) << tec_.ErrMsg();
  EXPECT_EQ(status("DET.TEC.TEMPSET"), "25.000");
  EXPECT_EQ(tec_.RequestFrame().substr(7, 16), "VS0BB80141C80000") << "25.0 is sent";
  ASSERT_EQ(tec_.SetupKey("DET.TEC.TEMPSET", nullptr, "-12.34567", &found), 0) << tec_.ErrMsg();
  EXPECT_EQ(status("DET.TEC.TEMPSET"), "-12.346");
  // C1458937 is -12.346: the value is rounded to three decimals before it is sent, not just when
  // it is shown.
  EXPECT_EQ(tec_.RequestFrame().substr(7, 16), "VS0BB801C1458937");

  const int sent = tec_.SeqNr();
  ASSERT_EQ(tec_.SetupKey("DET.TEC.COLDTEMP", nullptr, "-50.00049", &found), 0);
  ASSERT_EQ(tec_.SetupKey("DET.TEC.WARMTEMP", nullptr, "20", &found), 0);
  EXPECT_EQ(tec_.SeqNr(), sent) << "targets wait for their action";
  EXPECT_EQ(status("DET.TEC.COLDTEMP"), "-50.000");
  EXPECT_EQ(status("DET.TEC.WARMTEMP"), "20.000");

  for (const char* bad : {"abc", "", "nan", "inf", "1e300"}) {
    EXPECT_NE(tec_.SetupKey("DET.TEC.TEMPSET", nullptr, bad, &found), 0) << bad;
    EXPECT_STREQ(tec_.ErrMsg(), "invalid parameter value") << bad;
    // The cold target refuses the same values even though setting it sends nothing.
    EXPECT_NE(tec_.SetupKey("DET.TEC.COLDTEMP", nullptr, bad, &found), 0) << bad;
  }
  EXPECT_EQ(status("DET.TEC.TEMPSET"), "-12.346") << "refused values change nothing";
  EXPECT_EQ(status("DET.TEC.COLDTEMP"), "-50.000");

  tec_.Name("Cooler");
  EXPECT_EQ(status("DET.TEC.NAME"), "\"Cooler\"");
  EXPECT_EQ(status("DET.TEC.STATUS"), "\"warm\"");
  EXPECT_EQ(status("DET.TEC.TEMP"), "25.000");
  EXPECT_EQ(status("DET.TEC.ROUTE"), "\"2\"");
  EXPECT_EQ(status("DET.TEC.BOARDID"), "0");

  std::string answer;
  // With a found pointer an unknown keyword is no error: the call returns 0 and clears the flag,
  // so the caller must check it. Without the pointer the same keyword fails.
  EXPECT_EQ(tec_.StatusKey("DET.TEC.FOO", nullptr, answer, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(tec_.SetupKey("DET.TEC.FOO", nullptr, "1", &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_NE(tec_.StatusKey("DET.TEC.FOO", nullptr, answer, nullptr), 0);
  EXPECT_STREQ(tec_.ErrMsg(), "invalid keyword");
}

TEST(TecCoolingState, Names) {
  zynbProcIfcDouble ifc;
  zyndcsTEC tec(&ifc, zynb_route_t(1));
  // The index is the state number, so the order matters; 4 and -1 test both sides of the valid
  // range 0 to 3.
  const char* names[] = {"warm", "cooling down", "cold", "warming up", "unknown"};
  for (int s = 0; s < 5; ++s) {
    tec.CoolingState(s);
    EXPECT_EQ(tec.StatusString(), names[s]);
  }
  tec.CoolingState(-1);
  EXPECT_EQ(tec.StatusString(), "unknown");
}

}  // namespace
