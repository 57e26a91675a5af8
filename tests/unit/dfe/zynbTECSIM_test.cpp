// The simulated temperature controller on raw frames: the acknowledgement
// and answer bodies with their CRCs, the refusals of a damaged, malformed or
// unknown request and of a parameter instance it does not have, silence for
// text that is no frame, and the thermal model in virtual time (the target is
// approached at the slew rate, the status turns stable within the band and
// the current falls to 0).
#include "zyn/dfe/zynbTECSIM.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zynbVirtualClock.h"

namespace {

// A request frame with sequence number 0001 around `command`.
std::string Frame(const std::string& command) {
  std::string f = "#000001" + command;
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", zynbCrc16Xmodem(f.data(), f.size()));
  return f + crc + "\r";
}

std::string Exchange(zynbTECSIM& sim, const std::string& frame) {
  sim.Request(frame);
  std::string reply;
  return sim.Reply(reply) ? reply : "<none>";
}

TEST(TecSimFrames, AnswersAndRefusals) {
  zynbScopedVirtualClock clock;
  zynbTECSIM sim("");
  const std::string set = Frame("VS07DA0100000001");
  EXPECT_EQ(Exchange(sim, set), "!000001" + set.substr(set.size() - 5)) << "acknowledged with its own CRC";

  const std::string answer = Exchange(sim, Frame("?VR00660"
                                                 "1"));
  ASSERT_EQ(answer.substr(0, 15), "!00000100001267");
  const std::string head = answer.substr(0, 15);
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", zynbCrc16Xmodem(head.data(), head.size()));
  EXPECT_EQ(answer, head + crc + "\r");

  std::string damaged = Frame("RS");
  damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == '0' ? '1' : '0';
  const struct {
    std::string frame;
    const char* code;
  } refusals[] = {
      {damaged, "+03"},
      {Frame("VS07DA01"), "+04"},
      {Frame("XX"), "+01"},
      {Frame("?VR03E803"), "+08"},
      {Frame("?VR12340"
             "1"),
       "+05"},
      {Frame("VS00640100000001"), "+06"},
      {Frame("VS0BB801FFC00000"), "+1C"},  // NaN
      {"#000001RS", "+04"},
  };
  for (const auto& r : refusals) EXPECT_EQ(Exchange(sim, r.frame).substr(7, 3), r.code) << r.frame;
  EXPECT_EQ(Exchange(sim, "garbage"), "<none>");
}

TEST(TecSimModel, ApproachesTargetAndSettles) {
  zynbScopedVirtualClock clock;
  zynbTECSIM sim("");
  Exchange(sim, Frame("VS0BB801C1200000"));  // -10.0
  Exchange(sim, Frame("VS07DA0100000001"));
  EXPECT_EQ(sim.Value(1200), 1.0);
  clock->Advance(1000000);
  Exchange(sim, Frame("?IF"));
  EXPECT_NEAR(sim.Value(1000), 25.0 - zynbTECSIM::kSlewDegPerSec, 1e-9);
  EXPECT_EQ(sim.Value(1200), 1.0);
  EXPECT_NEAR(sim.Value(1020), 15.0 * zynbTECSIM::kAmpsPerDeg, 1e-9) << "15 degrees still to go";
  clock->Advance(1000000);
  Exchange(sim, Frame("?IF"));
  EXPECT_DOUBLE_EQ(sim.Value(1000), -10.0);
  EXPECT_EQ(sim.Value(1200), 2.0);
  EXPECT_LT(sim.Value(1020), 0.05);

  // Output off: regulation ends and the object drifts back.
  Exchange(sim, Frame("VS07DA0100000000"));
  clock->Advance(1000000);
  Exchange(sim, Frame("?IF"));
  EXPECT_EQ(sim.Value(1200), 0.0);
  EXPECT_NEAR(sim.Value(1000), -10.0 + zynbTECSIM::kDriftDegPerSec, 1e-9);
}

}  // namespace
