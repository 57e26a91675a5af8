// The sensor bus simulator: the humidity sensor with its CRC, the pressure
// sensor, the supply supervisor, and how a board simulator reaches them.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zyn/dfe/zynbSVSSIM.h"
#include "zynbSimTestKit.h"

namespace {

constexpr int kHumidity = zynbSVSSIM::kAddrHumidity;
constexpr int kPressure = zynbSVSSIM::kAddrPressure;
constexpr int kSupervisor = zynbSVSSIM::kAddrSupervisor;

class SvsSimTest : public testing::Test {
 protected:
  int Write(int address, std::vector<int> words) { return svs_.Write(address, words, 0); }
  std::vector<int> Read(int address, int n) {
    std::vector<int> reply(static_cast<size_t>(n), 0);
    EXPECT_EQ(svs_.Read(address, reply, 0), 0);
    return reply;
  }
  // The 16-bit value of a supervisor command on a page.
  int Supervisor(int page, int command) {
    EXPECT_EQ(Write(kSupervisor, {2, 0x00, page}), 0);
    EXPECT_EQ(Write(kSupervisor, {1, command}), 0);
    const std::vector<int> r = Read(kSupervisor, 2);
    return r[0] | (r[1] << 8);
  }

  zynbSVSSIM svs_;
};

TEST_F(SvsSimTest, Crc8OfTheSensor) {
  EXPECT_EQ(zynbSVSSIM::CRC_(std::vector<int>{0xBE, 0xEF}), 0x92);
  EXPECT_EQ(zynbSVSSIM::CRC_(std::vector<int>{0x1BE, 0x7FFFFFEF}), 0x92);  // low bytes only
  EXPECT_EQ(zynbSVSSIM::CRC_(std::vector<int>{0, 0}), 0x81);
  EXPECT_EQ(zynbSVSSIM::CRC_(std::vector<int>{}), 0xFF);
}

TEST_F(SvsSimTest, HumiditySensorMeasuresOnCommandAndResets) {
  EXPECT_EQ(Read(kHumidity, 6), (std::vector<int>{0, 0, 0x81, 0, 0, 0x81}));
  EXPECT_EQ(Read(kHumidity, 5), std::vector<int>(5, 0));

  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Write(kHumidity, {2, 0x24, 0x00}), 0);
    const std::vector<int> r = Read(kHumidity, 6);
    const int t = (r[0] << 8) | r[1];
    const int h = (r[3] << 8) | r[4];
    EXPECT_GE(t, 24716);
    EXPECT_LE(t, 25091);
    EXPECT_GE(h, 20316);
    EXPECT_LE(h, 20971);
    EXPECT_EQ(r[2], zynbSVSSIM::CRC_(std::vector<int>{r[0], r[1]}));
    EXPECT_EQ(r[5], zynbSVSSIM::CRC_(std::vector<int>{r[3], r[4]}));
  }

  ASSERT_EQ(Write(kHumidity, {2, 0x30, 0xA2}), 0);
  EXPECT_EQ(Read(kHumidity, 6), (std::vector<int>{0, 0, 0x81, 0, 0, 0x81}));

  // Frames whose length byte does not match are refused; others accepted.
  EXPECT_EQ(Write(kHumidity, {2}), -1);
  EXPECT_EQ(Write(kHumidity, {3, 0x24, 0}), -1);
  EXPECT_EQ(Write(kHumidity, {}), -1);
  EXPECT_EQ(Write(kHumidity, {1, 0xF3}), 0);
}

TEST_F(SvsSimTest, PressureSensorAnswersOnlyWhenActiveWithDataReadyEvents) {
  EXPECT_EQ(Read(kPressure, 7), std::vector<int>(7, 0));
  EXPECT_EQ(Write(kPressure, {1, 0x13}), -1);
  EXPECT_EQ(Write(kPressure, {1, 0x26}), -1);
  ASSERT_EQ(Write(kPressure, {2, 0x26, 0x01}), 0);
  EXPECT_EQ(Read(kPressure, 7), std::vector<int>(7, 0));
  ASSERT_EQ(Write(kPressure, {2, 0x13, 0x04}), 0);

  const std::vector<int> block = Read(kPressure, 7);
  EXPECT_EQ(block[0], 0x0E);
  EXPECT_EQ(block[1], 0x4F);
  EXPECT_GE(block[2], 0x13);
  EXPECT_LE(block[2], 0x13 + 15);
  EXPECT_EQ(block[3], 0x70);
  EXPECT_EQ(block[4], 0x14);
  EXPECT_EQ(block[5], 0x50);
  EXPECT_EQ(block[6], 0x0E);

  // A register pointer selects what a one-byte read answers.
  ASSERT_EQ(Write(kPressure, {1, 5}), 0);
  EXPECT_EQ(Read(kPressure, 1), std::vector<int>{0x50});
  ASSERT_EQ(Write(kPressure, {1, 9}), 0);  // not a register: pointer kept
  EXPECT_EQ(Read(kPressure, 1), std::vector<int>{0x50});

  // With pressure and temperature events the low values vary, unreduced.
  ASSERT_EQ(Write(kPressure, {2, 0x13, 0x07}), 0);
  for (int i = 0; i < 20; ++i) {
    const std::vector<int> r = Read(kPressure, 7);
    EXPECT_EQ(r[3] % 16, 0);
    EXPECT_GE(r[3], 7 * 16);
    EXPECT_LE(r[3], 352);
    EXPECT_EQ(r[5] % 16, 0);
    EXPECT_GE(r[5], 5 * 16);
    EXPECT_LE(r[5], 320);
  }

  // Reset: zeros again, and clearing bit 0 alone does not deactivate.
  ASSERT_EQ(Write(kPressure, {2, 0x26, 0x04}), 0);
  EXPECT_EQ(svs_.Active(), 0);
  EXPECT_EQ(Read(kPressure, 7), std::vector<int>(7, 0));
  ASSERT_EQ(Write(kPressure, {2, 0x26, 0x01}), 0);
  ASSERT_EQ(Write(kPressure, {2, 0x26, 0x00}), 0);
  EXPECT_EQ(svs_.Active(), 1);
}

TEST_F(SvsSimTest, PressureSensorLongWrites) {
  // A register select with a repeated-start control write.
  EXPECT_EQ(Write(kPressure, {1, 2, 0x26, 0, 0x01}), -1);
  ASSERT_EQ(Write(kPressure, {1, 1, 0x26, 0, 0x01}), 0);
  EXPECT_EQ(svs_.Active(), 1);
  // Longer framed writes act like the short ones.
  ASSERT_EQ(Write(kPressure, {4, 0x13, 0x04, 0, 0}), 0);
  EXPECT_NE(Read(kPressure, 7)[0], 0);
  EXPECT_EQ(Write(kPressure, {5, 0x13, 0x04, 0, 0}), -1);
}

TEST_F(SvsSimTest, SupervisorAnswersItsTableByPageAndCommand) {
  EXPECT_EQ(Supervisor(4, 0x8B), 1500);
  EXPECT_EQ(Read(kSupervisor, 2), (std::vector<int>{0xDC, 0x05}));
  struct Case {
    int page;
    int command;
    int value;
  };
  for (const Case c :
       {Case{7, 0x40, 1820}, Case{8, 0xD7, 1715}, Case{9, 0x44, 1680}, Case{11, 0x5F, 250}, Case{15, 0x42, 150},
        Case{0, 0x46, 15}, Case{13, 0xE2, 2}, Case{16, 0x8D, 2000}, Case{20, 0x51, 2800}, Case{10, 0x8B, 0},
        Case{21, 0x8D, 0}, Case{4, 0x46, 0}, Case{12, 0x80, 0}}) {
    SCOPED_TRACE(testing::Message() << c.page << "/" << c.command);
    EXPECT_EQ(Supervisor(c.page, c.command), c.value);
  }
}

TEST_F(SvsSimTest, SupervisorSwitchesChannelsByPage) {
  ASSERT_EQ(Write(kSupervisor, {2, 0x00, 255}), 0);
  ASSERT_EQ(Write(kSupervisor, {2, 0x01, 0x42}), 0);
  ASSERT_EQ(Write(kSupervisor, {1, 0x80}), 0);
  for (int page = 0; page < 12; ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(Write(kSupervisor, {2, 0x00, page}), 0);
    EXPECT_EQ(Read(kSupervisor, 1), std::vector<int>{1});
  }
  ASSERT_EQ(Write(kSupervisor, {2, 0x00, 3}), 0);
  ASSERT_EQ(Write(kSupervisor, {2, 0x01, 0x82}), 0);
  EXPECT_EQ(Read(kSupervisor, 1), std::vector<int>{0});
  EXPECT_EQ(svs_.ChannelOn(2), 0);
  EXPECT_EQ(svs_.ChannelOn(3), 1);
  // Another operation value and pages beyond the channels change nothing.
  ASSERT_EQ(Write(kSupervisor, {2, 0x01, 0x00}), 0);
  ASSERT_EQ(Write(kSupervisor, {2, 0x00, 40}), 0);
  ASSERT_EQ(Write(kSupervisor, {2, 0x01, 0x42}), 0);
  EXPECT_EQ(svs_.ChannelOn(3), 1);
}

TEST_F(SvsSimTest, SupervisorIdentityTexts) {
  struct Case {
    int command;
    std::vector<int> answer;
  };
  const std::vector<Case> cases{
      {0x9B, {'A', 'B', 0}},
      {0x9C, {'K', 'E', 'L', 'D', 'R', 'A', 'S', 'T', 0}},
      {0x9D, {'0', '1', '0', '1', '2', '0', '1', '9', 0}},
      {0x9E, {'1', '2', '3', '4', '5', '6', '7', '8', 0}},
      {0xE0, {0x0D, 0x0E, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Write(kSupervisor, {1, c.command}), 0);
    EXPECT_EQ(Read(kSupervisor, static_cast<int>(c.answer.size())), c.answer);
  }
  ASSERT_EQ(Write(kSupervisor, {1, 0x9C}), 0);
  EXPECT_EQ(Read(kSupervisor, 3), (std::vector<int>{'K', 'E', 'L'}));
  // Long writes are accepted without effect, short broken ones refused.
  EXPECT_EQ(Write(kSupervisor, {9, 9, 9, 9, 9}), 0);
  EXPECT_EQ(svs_.Command(), 0x9C);
  EXPECT_EQ(Write(kSupervisor, {2, 1}), -1);
}

TEST_F(SvsSimTest, UnknownDeviceAddressIsRefused) {
  std::vector<int> reply(2, 0);
  EXPECT_EQ(svs_.Write(0x8489, std::vector<int>{1, 2}, 0), -1);
  EXPECT_EQ(svs_.Read(0x8489, reply, 0), -1);
}

TEST(SimSensorBusTest, BoardReachesTheSensorBusAfterItsFirstWrite) {
  zynbSIM sim;
  // Nothing answers on the bus before it was written.
  EXPECT_TRUE(simkit::Read(sim, 0x8488, 6).empty());
  EXPECT_TRUE(simkit::Write(sim, 0x8488, {2, 0x30, 0xA2}));
  EXPECT_EQ(simkit::Read(sim, 0x8488, 6), (std::vector<int>{0, 0, 0x81, 0, 0, 0x81}));
  // A refused bus write is acknowledged without data valid.
  EXPECT_FALSE(simkit::Write(sim, 0x84C0, {1, 0x13}));
  EXPECT_EQ(sim.Status() & simkit::kAckBits, simkit::kAck);
  // The high half of the address does not change the device.
  EXPECT_TRUE(simkit::Write(sim, 0x000184E8, {2, 0x00, 4}));
  EXPECT_TRUE(simkit::Write(sim, 0x84E8, {1, 0x8B}));
  EXPECT_EQ(simkit::Read(sim, 0x84E8, 2), (std::vector<int>{0xDC, 0x05}));
  // A board reset leaves the bus as it was.
  sim.Reset();
  EXPECT_EQ(simkit::Read(sim, 0x84E8, 2), (std::vector<int>{0xDC, 0x05}));
}

}  // namespace
