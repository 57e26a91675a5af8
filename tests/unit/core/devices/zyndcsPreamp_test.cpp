// The preamplifier module against the simulated board's serial bus: the
// shadow registers and what reaches the bus registers (0x20-0x27) and the
// reference converters (0x10, 0x2C), settings recorded offline and written
// at the next Enable, channel and voltage range checks that write nothing,
// a failed bus write that leaves shadow and member unchanged, the inversion,
// and both keyword tables.
#include "zyn/core/zyndcsPREAMP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbVirtualClock.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A simulating interface whose writes to one address fail.
class PreampSimIfc : public zynbIFC {
 public:
  using zynbIFC::WriteAddr;
  // The address is compared before the base class is called, so a forced failure never reaches the
  // simulator. The result pointer is written without a check and must not be null in that case.
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    if (addr == failAddr) {
      *result = 0;
      return SetErr("forced write failure");
    }
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }
  // -1 matches none of the addresses used here, so writes pass through until a test sets another
  // value.
  int failAddr = -1;
};

// The interface starts closed, and a test calls Open() at the point where it wants a connection.
// Settings made before that are the offline ones.
class PreampTest : public testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Open() { ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg(); }
  zynbSIMI2C& Bus() { return ifc_.Simulator()->I2c(); }
  int SetupKey(const char* key, int index, const char* value) {
    int found = 0;
    const int rc = pre_.SetupKey(key, &index, value, &found);
    EXPECT_EQ(found, 1) << key;
    return rc;
  }
  // Error, unknown keyword and answer are folded into one string, so that a table of cases can
  // list all three side by side.
  std::string Status(const char* key, int index = 0) {
    std::string answer;
    int found = -1;
    if (pre_.StatusKey(key, &index, answer, &found) != 0) return "error: " + pre_.ErrText();
    return found == 1 ? answer : "not found";
  }

  // Declared first, so the clock is in place before the interface and the module are built and is
  // removed after them.
  zynbScopedVirtualClock clock_;
  PreampSimIfc ifc_;
  zyndcsPREAMP pre_{&ifc_, zynb_route_t(1)};
};

TEST_F(PreampTest, OfflineSettingIsRecordedAndWrittenAtEnable) {
  // Only the low four bits of the gain are kept: 0x1A becomes 10. Each channel has four bits in
  // the register, so channel 3 starts at bit 8 and 10 << 8 gives 0xA00.
  ASSERT_EQ(SetupKey("DET.PREAMP.GAIN", 3, "0x1A"), 0) << pre_.ErrMsg();
  EXPECT_EQ(pre_.GainValue(3), 10);
  EXPECT_EQ(pre_.Reg(zyndcsPREAMP::kGainLow).value, 0xA00);
  // The flag is 1 although nothing has reached the bus yet: it marks a register that has been set,
  // and Enable writes it out.
  EXPECT_EQ(pre_.Reg(zyndcsPREAMP::kGainLow).written, 1);
  ASSERT_EQ(SetupKey("DET.PREAMP.VREF", 2, "2.5"), 0) << pre_.ErrMsg();

  Open();
  ASSERT_EQ(pre_.Enable(1), 0) << pre_.ErrMsg();
  EXPECT_EQ(Bus().Word(0x20), 0xA00);
  // Registers never set stay untouched.
  EXPECT_EQ(Bus().Word(0x21), -1);
  // -1 is the simulator's answer for a register that was never written.
  EXPECT_EQ(Bus().Word(0x22), -1);
  // 2.5 V is code 32768 (rounded from 32767.5) on channel 2.
  EXPECT_EQ(Bus().Bytes(0x10), (Bytes{0x01, 0x80, 0x00}));
  EXPECT_EQ(pre_.BusCommand(), 0x40);  // the simulated board is type 1 revision 5
}

TEST_F(PreampTest, ConnectedSettingsReachTheBusRegisters) {
  struct Case {
    const char* key;
    int index;
    const char* value;
    int device;  // bus register
    int word;
  };
  // The input registers start at 0xF0. SHORT clears a bit in the upper half: channel 2 clears
  // 0x20, leaving 0xD0. ATTN sets one in the lower half: channel 4 adds 0x08, giving 0xF8.
  // Channels 5 to 8 use the second group of registers at the same positions, so gain 7 on channel
  // 6 is 7 << 4 = 0x070 and SHORT on channel 5 clears 0x10. BW keeps four bits too: 0x1F on
  // channel 8 becomes 15 << 12 = 0xF000.
  const Case cases[] = {
      {"DET.PREAMP.SHORT", 2, "T", 0x22, 0xD0},
      {"DET.PREAMP.ATTN", 4, "T", 0x22, 0xF8},
      {"DET.PREAMP.MON", 0, "6", 0x22, 0x3F0},
      {"DET.PREAMP.GAIN", 6, "7", 0x24, 0x070},
      {"DET.PREAMP.BW", 8, "0x1F", 0x25, 0xF000},
      {"DET.PREAMP.SHORT", 5, "T", 0x26, 0xE0},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.index));
    // A new module for each case starts from the default shadow values. With a shared one, the MON
    // word would also carry the SHORT and ATTN bits of the cases before it.
    zyndcsPREAMP pre(&ifc_, zynb_route_t(1));
    // The default of four channels would refuse the cases on channels 5, 6 and 8.
    ASSERT_EQ(pre.Channels(8), 0);
    int index = c.index;
    ASSERT_EQ(pre.SetupKey(c.key, &index, c.value, nullptr), 0) << pre.ErrMsg();
    EXPECT_EQ(Bus().Word(c.device), c.word);
  }
}

TEST_F(PreampTest, ReferenceVoltagesGoToTheConverterOfTheirGroup) {
  Open();
  ASSERT_EQ(pre_.Channels(8), 0);
  // 1.0 V of 5 V is 65535 / 5 = 13107, or 0x3333, sent high byte first.
  ASSERT_EQ(SetupKey("DET.PREAMP.VREF", 1, "1.0"), 0) << pre_.ErrMsg();
  EXPECT_EQ(Bus().Bytes(0x10), (Bytes{0x00, 0x33, 0x33}));
  ASSERT_EQ(SetupKey("DET.PREAMP.VREFCMD", 0, "0x13"), 0) << pre_.ErrMsg();
  ASSERT_EQ(SetupKey("DET.PREAMP.VREF", 6, "5.0"), 0) << pre_.ErrMsg();
  // The first byte holds the command in its upper half and the channel less one in its lower half:
  // command 3 and channel 6 give 0x35. The channel number runs on across both converters and does
  // not restart at the second.
  EXPECT_EQ(Bus().Bytes(0x2C), (Bytes{0x35, 0xFF, 0xFF}));
  EXPECT_EQ(Status("DET.PREAMP.VREF", 6), "5.000");
  // Only the low four bits of the 0x13 set above were kept.
  EXPECT_EQ(Status("DET.PREAMP.VREFCMD"), "0x3");
}

TEST_F(PreampTest, RangeErrorsWriteAndChangeNothing) {
  struct Case {
    const char* key;
    int index;
    const char* value;
    std::string err;
  };
  // "nan" and "1e400" fail while the text is read, so they get the general message and not the
  // voltage range. For MON the value itself is the channel, so 6 is refused with four channels.
  // The flags take a capital T or F, which rules out "1" and "t".
  const Case cases[] = {
      {"DET.PREAMP.VREF", 1, "5.1", "reference voltage out of range [0.000, 5.000]"},
      {"DET.PREAMP.VREF", 1, "-0.1", "reference voltage out of range [0.000, 5.000]"},
      {"DET.PREAMP.VREF", 1, "nan", "invalid parameter value"},
      {"DET.PREAMP.VREF", 1, "1e400", "invalid parameter value"},
      {"DET.PREAMP.VREF", 5, "1.0", "index out of range [1, 4]"},
      {"DET.PREAMP.GAIN", 5, "1", "channel index out of range [1, 4]"},
      {"DET.PREAMP.GAIN", 0, "1", "channel index out of range [1, 4]"},
      {"DET.PREAMP.MON", 0, "6", "channel index out of range [1, 4]"},
      {"DET.PREAMP.NUMCHAN", 0, "9", "number of channels out of range [1, 8]"},
      {"DET.PREAMP.NUMCHAN", 0, "0", "number of channels out of range [1, 8]"},
      {"DET.PREAMP.SHORT", 1, "1", "invalid parameter value"},
      {"DET.PREAMP.INVERT", 0, "t", "invalid parameter value"},
      {"DET.PREAMP.GAIN", 1, "ten", "invalid parameter value"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    // Both records are emptied before each case, so anything found afterwards was caused by that
    // one call.
    Bus().ClearTransfers();
    ifc_.Simulator()->ClearJournal();
    EXPECT_EQ(SetupKey(c.key, c.index, c.value), -1);
    EXPECT_EQ(pre_.ErrText(), c.err);
    EXPECT_TRUE(Bus().Transfers().empty());
    EXPECT_TRUE(ifc_.Simulator()->Journal().empty());
    // These are the defaults of an untouched module. As one module serves the whole table, a
    // change let through by any case would also show in the later ones.
    EXPECT_EQ(pre_.Channels(), 4);
    EXPECT_EQ(pre_.VrefValue(1), 0.0);
    EXPECT_EQ(pre_.Reg(zyndcsPREAMP::kInputLow).value, 0xF0);
    EXPECT_EQ(pre_.Reg(zyndcsPREAMP::kGainLow).written, 0);
  }
  // A direct call bypasses the text reader that stopped "nan" above. Ordered comparisons with NaN
  // are false, so a plain test for below 0 or above 5 would let it pass.
  EXPECT_EQ(pre_.Vref(1, std::numeric_limits<double>::quiet_NaN()), -1);
  EXPECT_EQ(pre_.ErrText(), "reference voltage out of range [0.000, 5.000]");
}

TEST_F(PreampTest, FailedBusWriteLeavesShadowAndMember) {
  Open();
  // One successful write first gives the shadow a value other than its default, which the failure
  // must then preserve.
  ASSERT_EQ(SetupKey("DET.PREAMP.GAIN", 1, "3"), 0) << pre_.ErrMsg();
  // The address joins bus command 0x40 in the upper half with 0xC020 for bus register 0x20, as the
  // error text below shows.
  ifc_.failAddr = (0x40 << 16) | 0xC020;
  EXPECT_EQ(SetupKey("DET.PREAMP.GAIN", 2, "5"), -1);
  EXPECT_EQ(pre_.ErrText(), "write failed (0x0040c020) - forced write failure");
  EXPECT_EQ(pre_.GainValue(2), 0);
  // Had the gain of channel 2 been merged in, this would read 0x53.
  EXPECT_EQ(pre_.Reg(zyndcsPREAMP::kGainLow).value, 0x3);
  // Enable replays the register and fails with it.
  EXPECT_EQ(pre_.Enable(1), -1);
  ifc_.failAddr = -1;
  ASSERT_EQ(pre_.Enable(1), 0) << pre_.ErrMsg();
  // The refused gain is not made up for later: Enable writes the shadow as it stood, without the
  // 5.
  EXPECT_EQ(Bus().Word(0x20), 0x3);
}

TEST_F(PreampTest, InversionOnTheControlRegister) {
  // Offline only the member changes.
  ASSERT_EQ(SetupKey("DET.PREAMP.INVERT", 0, "T"), 0) << pre_.ErrMsg();
  EXPECT_EQ(pre_.InvertValue(), 1);
  // The copy follows the control register, not the member, so it stays 0 until Enable has written
  // the inversion.
  EXPECT_EQ(pre_.CtrlCopy(), 0);
  Open();
  ASSERT_EQ(pre_.Enable(1), 0) << pre_.ErrMsg();
  EXPECT_EQ(pre_.CtrlCopy(), 1);
  ifc_.Simulator()->ClearJournal();
  ASSERT_EQ(SetupKey("DET.PREAMP.INVERT", 0, "F"), 0) << pre_.ErrMsg();
  // Fatal, because the next lines read the first entry. Once connected, the setting takes effect
  // with exactly one write and needs no Enable.
  ASSERT_EQ(ifc_.Simulator()->Journal().size(), 1u);
  EXPECT_EQ(ifc_.Simulator()->Journal()[0].address, 0xC400);
  EXPECT_EQ(ifc_.Simulator()->Journal()[0].words, std::vector<int>{0});
  // A failing control register fails the setting, never the enabling.
  ifc_.failAddr = 0xC400;
  EXPECT_EQ(SetupKey("DET.PREAMP.INVERT", 0, "T"), -1);
  // The member keeps the F set before, since the write failed.
  EXPECT_EQ(pre_.InvertValue(), 0);
  EXPECT_EQ(pre_.Enable(1), 0) << pre_.ErrMsg();
}

TEST_F(PreampTest, StatusKeywords) {
  // Two channels make index 3 an error in the table below.
  ASSERT_EQ(pre_.Channels(2), 0);
  ASSERT_EQ(SetupKey("DET.PREAMP.GAIN", 2, "9"), 0);
  ASSERT_EQ(SetupKey("DET.PREAMP.SHORT", 1, "T"), 0);
  ASSERT_EQ(SetupKey("DET.PREAMP.VREF", 1, "1.23449"), 0);
  // Only the low 16 bits are kept, so 0x2345 is reported.
  ASSERT_EQ(SetupKey("DET.PREAMP.BUSCMD", 0, "0x12345"), 0);
  struct Case {
    const char* key;
    int index;
    std::string answer;
  };
  // The keywords for the whole module are answered at index 0. For other names the channel is
  // checked before the name, so the unknown FOO gives a channel error at index 0 and is "not
  // found" only at index 1.
  const Case cases[] = {
      {"DET.PREAMP.NUMCHAN", 0, "2"},
      {"DET.PREAMP.MON", 0, "1"},
      {"DET.PREAMP.REV", 0, "3.000"},
      {"DET.PREAMP.BUSCMD", 0, "0x2345"},
      {"DET.PREAMP.INVERT", 0, "F"},
      {"DET.PREAMP.GAIN", 2, "9"},
      {"DET.PREAMP.SHORT", 1, "T"},
      {"DET.PREAMP.ATTN", 1, "F"},
      {"DET.PREAMP.VREF", 1, "1.234"},
      {"DET.PREAMP.GAIN", 3, "error: preamplifier channel out of range [1, 2]"},
      {"DET.PREAMP.FOO", 0, "error: preamplifier channel out of range [1, 2]"},
      {"DET.PREAMP.FOO", 1, "not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(Status(c.key, c.index), c.answer) << c.key << c.index;
  // Starts at 1 so that the 0 below must come from the call.
  int found = 1;
  // An unknown keyword is no error when setting: the call returns 0 and reports it through found
  // alone, even with a null index.
  EXPECT_EQ(pre_.SetupKey("DET.PREAMP.FOO", nullptr, "1", &found), 0);
  EXPECT_EQ(found, 0);
}

}  // namespace
