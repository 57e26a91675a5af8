// The serial buses behind a module, reached through the interface's address
// dispatch: I2C transactions as exact state-word sequences on register
// 0xC000 and end to end against a slave model (seven- and ten-bit addresses,
// 16-bit words of devices 0x20..0x27, missing acknowledgements, the
// acknowledge check switched off, clock stretching with its give-up and
// pauses on the virtual clock, empty and negative counts, failed register
// accesses), and the analog-front-end frame on 0x8600/0x8601.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/dfe/zynbI2C.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynbDfeTestKit.h"
#include "zynbI2cBusIfc.h"
#include "zynbI2cSlave.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

constexpr int R = zynbI2cBusIfc::kRead;

// The state words of one byte sent by the master, most significant bit first.
std::vector<int> ByteWords(unsigned char b) {
  std::vector<int> words;
  for (int bit = 7; bit >= 0; --bit) {
    const int x = ((b >> bit) & 1) != 0 ? 2 : 0;
    words.insert(words.end(), {x, x | 1, x});
  }
  return words;
}

std::vector<int> I2cConcat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The master's words while receiving one byte, with its answer.
std::vector<int> RecvWords(bool last) {
  std::vector<int> words{10};
  for (int bit = 0; bit < 8; ++bit) words.insert(words.end(), {10, 11, R, 10});
  words.push_back(2);
  if (last) {
    words.insert(words.end(), {2, 3, 2});
  } else {
    words.insert(words.end(), {0, 1, 0});
  }
  return words;
}

const std::vector<int> kStart{3, 1};
const std::vector<int> kStop{1, 3};
const std::vector<int> kAckRead{2, 3, R, 2};

class I2cTest : public testing::Test {
 protected:
  I2cTest() { ifc_.slave = &slave_; }

  int Write(int addr, std::vector<int> words) {
    return ifc_.WriteAddr(route_, addr, words.data(), static_cast<int>(words.size()), &result_);
  }
  int Read(int addr, int* words, int count) { return ifc_.ReadAddr(route_, addr, words, count, &result_); }

  zynbScopedVirtualClock clock_;
  zynbI2cSlave slave_;
  zynbI2cBusIfc ifc_;
  zynb_route_t route_ = Hops({5, 2});
  int result_ = -99;
};

TEST_F(I2cTest, WriteOfOneByteGivesTheStateWordsOfTheBus) {
  ASSERT_EQ(Write(0xC050, {0x5A}), 0) << ifc_.ErrText();
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(ifc_.Trace(), I2cConcat({kStart, ByteWords(0xA0), kAckRead, ByteWords(0x5A), kAckRead, kStop}));
  EXPECT_EQ(slave_.received, std::vector<unsigned char>{0x5A});
  EXPECT_EQ(slave_.transcript, (std::vector<std::string>{"S", "W:0xa0+", "W:0x5a+", "P"}));
  for (const zynbRegAccess& a : ifc_.accesses) {
    EXPECT_EQ(a.addr, 0xC000);
    EXPECT_EQ(a.route.n, 2);
    EXPECT_EQ(a.route.hop[0], 5);
    EXPECT_EQ(a.route.hop[1], 2);
  }
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 0);  // speed 0: no pause
}

TEST_F(I2cTest, MissingAcknowledgementStopsTheBusAndFails) {
  struct Case {
    const char* what;
    int nackFromByte;
    std::vector<int> trace;
  };
  const std::vector<Case> cases{
      {"address refused", 0, I2cConcat({kStart, ByteWords(0xA0), {2, 3, R, 2}, {1, 3}})},
      {"data refused", 1, I2cConcat({kStart, ByteWords(0xA0), kAckRead, ByteWords(0x5A), {2, 3, R, 2}, {1, 3}})},
  };
  for (const Case& c : cases) {
    zynbI2cSlave slave;
    slave.nackFromByte = c.nackFromByte;
    zynbI2cBusIfc ifc;
    ifc.slave = &slave;
    int word = 0x5A;
    int result = 0;
    EXPECT_EQ(ifc.WriteAddr(route_, 0xC050, &word, 1, &result), -1) << c.what;
    EXPECT_EQ(result, 11) << c.what;
    EXPECT_EQ(ifc.ErrText(), "I2C-bus operation failed - no acknowledge from slave-device") << c.what;
    EXPECT_EQ(ifc.Trace(), c.trace) << c.what;
    EXPECT_EQ(slave.transcript.back(), "P") << c.what;  // the bus is free again
    EXPECT_EQ(ifc.ErrorState(), 0) << c.what;
  }

  // With bit 22 no acknowledgement is read and the transfer goes on.
  slave_.nackFromByte = 0;
  ASSERT_EQ(Write(0x40C050, {0x5A}), 0) << ifc_.ErrText();
  EXPECT_EQ(ifc_.Trace(), I2cConcat({kStart, ByteWords(0xA0), {2, 3, 2}, ByteWords(0x5A), {2, 3, 2}, kStop}));
}

TEST_F(I2cTest, ReadsAssembleWordsByDeviceWidth) {
  struct Case {
    const char* what;
    int addr;
    std::vector<unsigned char> bytes;
    int count;
    std::vector<int> words;
    std::vector<std::string> transcript;
  };
  const std::vector<Case> cases{
      {"16-bit word of device 0x20", 0xC020, {0x34, 0x12}, 1, {0x1234},
       {"S", "W:0x41+", "R:0x34+", "R:0x12-", "P"}},
      {"one byte of device 0x48", 0xC048, {0xC8}, 1, {0xC8}, {"S", "W:0x91+", "R:0xc8-", "P"}},
      {"two 16-bit words of device 0x27", 0xC027, {0x01, 0x80, 0xFF, 0x7F}, 2, {0x8001, 0x7FFF},
       {"S", "W:0x4f+", "R:0x01+", "R:0x80+", "R:0xff+", "R:0x7f-", "P"}},
      {"no words: address only", 0xC048, {}, 0, {}, {"S", "W:0x91+", "P"}},
  };
  for (const Case& c : cases) {
    zynbI2cSlave slave;
    slave.address = c.addr & 0x7F;
    slave.readData.assign(c.bytes.begin(), c.bytes.end());
    zynbI2cBusIfc ifc;
    ifc.slave = &slave;
    std::vector<int> words(static_cast<size_t>(c.count), -1);
    int result = -1;
    ASSERT_EQ(ifc.ReadAddr(route_, c.addr, words.data(), c.count, &result), 0) << c.what << ": " << ifc.ErrText();
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_EQ(words, c.words) << c.what;
    EXPECT_EQ(slave.transcript, c.transcript) << c.what;
  }
}

TEST_F(I2cTest, ReadOfAWordGivesTheReceiveSequence) {
  slave_.address = 0x20;
  slave_.readData = {0x34, 0x12};
  int word = 0;
  ASSERT_EQ(Read(0xC020, &word, 1), 0) << ifc_.ErrText();
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(ifc_.Trace(), I2cConcat({kStart, ByteWords(0x41), kAckRead, RecvWords(false), RecvWords(true), kStop}));
}

TEST_F(I2cTest, TenBitAddressesUseTheTwoByteHeader) {
  slave_.address = 0x2A5;
  slave_.tenBit = true;
  ASSERT_EQ(Write(0xC2A5, {0x11}), 0) << ifc_.ErrText();
  EXPECT_EQ(slave_.transcript, (std::vector<std::string>{"S", "W:0xf4+", "W:0xa5+", "W:0x11+", "P"}));
  EXPECT_EQ(slave_.received, std::vector<unsigned char>{0x11});

  // A read addresses the slave for writing, then turns the direction with a
  // repeated start and ends with not-acknowledge.
  slave_.transcript.clear();
  slave_.readData = {0x66, 0x77};
  int words[2] = {0, 0};
  ASSERT_EQ(Read(0xC2A5, words, 2), 0) << ifc_.ErrText();
  EXPECT_EQ(words[0], 0x66);
  EXPECT_EQ(words[1], 0x77);
  EXPECT_EQ(slave_.transcript,
            (std::vector<std::string>{"S", "W:0xf4+", "W:0xa5+", "Sr", "W:0xf5+", "R:0x66+", "R:0x77-", "P"}));
  EXPECT_FALSE(slave_.SdaHeldLow());
}

TEST_F(I2cTest, StretchedClockIsAwaitedAtTheSpeedsPace) {
  // Speed 2 with the wait on the master's bits: 10,000 us after every access.
  slave_.holdClockReads = 3;
  ASSERT_EQ(Write(0x0022C050, {0x5A}), 0) << ifc_.ErrText();
  EXPECT_EQ(slave_.received, std::vector<unsigned char>{0x5A});
  EXPECT_EQ(slave_.reads, 3 + 16 + 2 + 2);  // the held reads, one per raised bit clock, 2 ack clocks, 2 acks
  EXPECT_EQ(clock_->ElapsedMicroseconds(), static_cast<long long>(ifc_.accesses.size()) * 10000);

  // Held for good: 50 reads, then result 10.
  zynbI2cSlave held;
  held.holdClockReads = 1000;
  zynbI2cBusIfc ifc;
  ifc.slave = &held;
  int word = 0x5A;
  int result = 0;
  EXPECT_EQ(ifc.WriteAddr(route_, 0x0022C050, &word, 1, &result), -1);
  EXPECT_EQ(result, 10);
  EXPECT_EQ(ifc.ErrText(), "I2C-bus operation failed - clock line is forced low");
  EXPECT_EQ(held.reads, 50);
  EXPECT_EQ(ifc.Trace(), I2cConcat({kStart, {2, 3}, std::vector<int>(50, R)}));
}

TEST_F(I2cTest, SpeedBitsSetThePause) {
  const struct {
    int speed;
    long long pause;
  } cases[] = {{0, 0}, {1, 1000}, {2, 10000}, {3, 100000}};
  for (const auto& c : cases) {
    zynbScopedVirtualClock clock;
    zynbI2cSlave slave;
    zynbI2cBusIfc ifc;
    ifc.slave = &slave;
    int word = 0x01;
    int result = 0;
    ASSERT_EQ(ifc.WriteAddr(route_, 0xC050 | (c.speed << 16), &word, 1, &result), 0) << c.speed;
    EXPECT_EQ(clock->ElapsedMicroseconds(), static_cast<long long>(ifc.accesses.size()) * c.pause) << c.speed;
  }
}

TEST_F(I2cTest, BadCountsAndFailedAccesses) {
  // Negative counts are refused before any traffic.
  int word = 0x7;
  EXPECT_EQ(Read(0xC050, &word, -1), -1);
  EXPECT_EQ(result_, 6);
  EXPECT_EQ(Write(0xC050, {}), 0);  // an empty write still addresses the device
  EXPECT_EQ(ifc_.WriteAddr(route_, 0xC050, &word, -3, &result_), -1);
  EXPECT_EQ(result_, 6);
  EXPECT_EQ(word, 0x7);

  // A register access that fails in the middle ends the transaction with its
  // code and text; the caller's words are left as they were.
  for (int failAt : {0, 5, 27, 40}) {
    zynbI2cSlave slave;
    slave.address = 0x20;
    slave.readData = {0x34, 0x12};
    zynbI2cBusIfc ifc;
    ifc.slave = &slave;
    ifc.failAt = failAt;
    int data = 0x5555;
    int result = 0;
    EXPECT_EQ(ifc.ReadAddr(route_, 0xC020, &data, 1, &result), -1) << failAt;
    EXPECT_EQ(result, 0x104) << failAt;
    EXPECT_EQ(ifc.ErrText(), "I2C-bus operation failed - link down") << failAt;
    EXPECT_EQ(data, 0x5555) << failAt;
    EXPECT_EQ(static_cast<int>(ifc.accesses.size()), failAt) << failAt;
    // The interface stays usable.
    ifc.failAt = -1;
    slave.readData = {0x34, 0x12};
    ifc.accesses.clear();
  }
}

TEST_F(I2cTest, BusLogAtVerboseLevelTwo) {
  RecordingListener listener;
  ifc_.listener = &listener;
  ifc_.VerboseLevel(2);
  ASSERT_EQ(Write(0xC050, {0x5A}), 0);
  EXPECT_TRUE(listener.Saw("zynbI2C: <11>"));
  EXPECT_TRUE(listener.Saw("zynbI2C: <1>"));
  EXPECT_TRUE(listener.Saw("zynbI2C: <0>"));
  ifc_.listener = nullptr;
}

// The analog-front-end frame: 34 words with the select bits, on the register
// chosen by address bit 7, paused by address bits 16-19.
TEST(AfeTest, FrameWordsRegisterAndPause) {
  const std::vector<int> frame{0,     0,     0x300, 0x330, 0x303, 0x333, 0x300, 0x330, 0x300, 0x330, 0x303, 0x333,
                               0x300, 0x330, 0x303, 0x333, 0x300, 0x330, 0x300, 0x330, 0x303, 0x333, 0x300, 0x330,
                               0x303, 0x333, 0x303, 0x333, 0x300, 0x330, 0x303, 0x333, 0,     0};
  const struct {
    int addr;
    int reg;
  } cases[] = {{0x0002F301, 0x8600}, {0x0002F381, 0x8601}};
  for (const auto& c : cases) {
    zynbScopedVirtualClock clock;
    zynbI2cBusIfc ifc;
    int word = 0x5A5 | 0x7FFFF800;  // bits above 10 are not sent
    int result = -1;
    ASSERT_EQ(ifc.WriteAddr(Hops({2}), c.addr, &word, 1, &result), 0) << ifc.ErrText();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ifc.Trace(), frame) << std::hex << c.addr;
    for (const zynbRegAccess& a : ifc.accesses) EXPECT_EQ(a.addr, c.reg);
    EXPECT_EQ(clock->ElapsedMicroseconds(), 34 * 10000);
  }
}

TEST(AfeTest, CountsOtherThanOneAndFailedWrites) {
  for (int count : {2, 0, -1}) {
    zynbI2cBusIfc ifc;
    int words[2] = {0x5A5, 0x5A5};
    int result = 0;
    EXPECT_EQ(ifc.WriteAddr(Hops({2}), 0xF301, words, count, &result), -1) << count;
    EXPECT_EQ(result, 6) << count;
    EXPECT_NE(ifc.ErrText().find("wrong transfer size"), std::string::npos) << ifc.ErrText();
    EXPECT_TRUE(ifc.accesses.empty()) << count;
  }

  zynbI2cBusIfc ifc;
  ifc.failAt = 7;
  ifc.failCode = 0x1100;
  ifc.failText = "timeout";
  int word = 1;
  int result = 0;
  EXPECT_EQ(ifc.WriteAddr(Hops({2}), 0xF000, &word, 1, &result), -1);
  EXPECT_EQ(result, 0x1100);
  EXPECT_EQ(ifc.ErrText(), "I2C-bus operation failed - timeout");
  EXPECT_EQ(ifc.accesses.size(), 7u);
}

}  // namespace
