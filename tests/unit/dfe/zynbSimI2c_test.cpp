// The serial bus of a simulated board behind 0xC000, driven through the
// interface's bus master as the preamplifier drives it: 16-bit registers of
// devices 0x20-0x27 (low byte first), the byte devices such as the reference
// converters, reads answered from what was written, the idle lines, and a
// reserved address left unacknowledged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbVirtualClock.h"

namespace {

constexpr int kBus = 0x40 << 16;  // the preamplifier's bus command in bits 16-31

class SimI2cTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg(); }
  zynbSIMI2C& Bus() { return ifc_.Simulator()->I2c(); }
  int Write(int addr, std::vector<int> words) {
    return ifc_.WriteAddr(zynb_route_t(1), addr, words.data(), static_cast<int>(words.size()));
  }
  int Read(int addr, std::vector<int>& words) {
    return ifc_.ReadAddr(zynb_route_t(1), addr, words.data(), static_cast<int>(words.size()));
  }

  zynbScopedVirtualClock clock_;
  zynbIFC ifc_;
};

TEST_F(SimI2cTest, IdleBusShowsBothLinesHigh) {
  int idle = 0;
  ASSERT_EQ(ifc_.ReadAddr(zynb_route_t(1), static_cast<int>(0x8000C000u), &idle, 1), 0) << ifc_.ErrMsg();
  EXPECT_EQ(idle, 7);
}

TEST_F(SimI2cTest, WordAndByteDevicesKeepWhatIsWrittenAndAnswerReads) {
  struct Case {
    int reg;
    std::vector<int> words;
    int device;
    std::vector<unsigned char> bytes;  // on the bus, address excluded
  };
  const Case cases[] = {
      {0x22, {0x3F0}, 0x22, {0xF0, 0x03}},
      {0x27, {0x1234, 0xBEEF}, 0x27, {0x34, 0x12, 0xEF, 0xBE}},
      {0x10, {0x00, 0x33, 0x33}, 0x10, {0x00, 0x33, 0x33}},
      {0x2C, {0x05, 0xFF, 0xFF}, 0x2C, {0x05, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    Bus().ClearTransfers();
    ASSERT_EQ(Write(kBus | 0xC000 | c.reg, c.words), 0) << ifc_.ErrMsg();
    ASSERT_EQ(Bus().Transfers().size(), 1u);
    EXPECT_EQ(Bus().Transfers()[0].device, c.device);
    EXPECT_FALSE(Bus().Transfers()[0].read);
    EXPECT_EQ(Bus().Transfers()[0].bytes, c.bytes);
    const bool word = c.device >= 0x20 && c.device <= 0x27;
    if (word) {
      EXPECT_EQ(Bus().Word(c.device), c.words.back());
    } else {
      EXPECT_EQ(Bus().Bytes(c.device), c.bytes);
    }
    // A read answers the register (word devices) or the bytes in order.
    std::vector<int> back(word ? 1 : c.words.size(), -1);
    ASSERT_EQ(Read(kBus | 0xC000 | c.reg, back), 0) << ifc_.ErrMsg();
    EXPECT_EQ(back, word ? std::vector<int>{c.words.back()} : c.words);
  }
}

TEST_F(SimI2cTest, UnwrittenDevicesReadAsOnes) {
  std::vector<int> word(1, 0);
  ASSERT_EQ(Read(kBus | 0xC021, word), 0) << ifc_.ErrMsg();
  EXPECT_EQ(word[0], 0xFFFF);
  EXPECT_EQ(Bus().Word(0x21), -1);
}

TEST_F(SimI2cTest, ReservedAddressIsNotAcknowledged) {
  // Without bit 22 the master checks the acknowledgement.
  EXPECT_EQ(Write(0xC078, {1}), -1);
  EXPECT_NE(std::string(ifc_.ErrMsg()).find("no acknowledge"), std::string::npos) << ifc_.ErrMsg();
  EXPECT_TRUE(Bus().Transfers().empty());
  // The bus is free again for the next transfer.
  ASSERT_EQ(Write(0xC020, {0x0A00}), 0) << ifc_.ErrMsg();
  EXPECT_EQ(Bus().Word(0x20), 0x0A00);
}

}  // namespace
