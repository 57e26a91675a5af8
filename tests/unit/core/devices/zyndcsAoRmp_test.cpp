// Readout map, delays and image dimension of the AO camera head, checked
// on the simulated ADC chips and registers: the split of map values into
// low and shared high-bit registers and the rollback of a refused write,
// the order of the map initialisation, the delay registers of both
// variants with their ranges and the 0x8304 extension, the ADC command
// interface, the shaper-width resend and the dimension register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsAoTestKit.h"

namespace {

using aotest::AoFixture;

// Also the default select of Adc(), so its register checks look at what a broadcast left behind.
constexpr int kAll = 15;  // select of a broadcast

class AoMap : public AoFixture {
 protected:
  // The journal is cleared after the head is made, so anything written while setting it up does
  // not count in the tests.
  void SetUp() override {
    AoFixture::SetUp();
    Head(zyndcsAO::kKindVidar);
    Clear();
  }
  // The register numbers sent to ADC `adc` since the last Clear, in order.
  std::vector<int> Sent(int adc) const {
    std::vector<int> regs;
    // Each chip has its own command address, going down by 0x100: chip 0 is 0xA701, chip 3 is
    // 0xA401. The low byte of a command word is the register number.
    for (const auto& e : ifc_.Simulator()->Journal())
      if (e.address == 0xA701 - 0x100 * adc && !e.words.empty()) regs.push_back(e.words[0] & 0xFF);
    return regs;
  }
  int Adc(int reg, int adc = 0, int select = kAll) const { return ifc_.Simulator()->AoAdcReg(adc, select, reg); }
};

TEST_F(AoMap, SettersSendLowBitsThenTheSharedHighBits) {
  std::vector<int> idx{9};
  // Keyword numbers start at 1 while the setters called directly below start at 0, so
  // RcpStartX_(2, ...) is region 3.
  ASSERT_EQ(ao_->SetupKey("DET.AO.RCPENDY", idx, "9000", nullptr), 0) << ao_->ErrMsg();
  EXPECT_EQ(ao_->Rmp().region[6].endY, 8191) << "region 9 is region 7, 9000 is 8191";
  EXPECT_EQ(Sent(0), (std::vector<int>{102, 103}));
  // 9000 is limited to 8191 = 0x1FFF: the low twelve bits, 4095, go to register 102 and bit 12
  // goes to region 7's place in the shared register 103.
  EXPECT_EQ(Adc(102), 4095);
  EXPECT_EQ(Adc(103), 1 << 6 | 1 << 0) << "region 1's default end row 8191 too";
  for (int adc = 1; adc < 4; ++adc) EXPECT_EQ(Adc(103, adc), 0x41) << "broadcast to every chip";

  Clear();
  ASSERT_EQ(ao_->RcpStartX_(2, 0x1234), 0) << ao_->ErrMsg();
  EXPECT_EQ(Sent(0), (std::vector<int>{108, 121}));
  EXPECT_EQ(Adc(108), 0x234);
  // Columns have four high bits each, packed three to a register from 120 on. Region 3's start
  // column is value 2*2 = 4, and 4 / 3 gives register 121 with remainder 1, hence the shift by 4.
  EXPECT_EQ(Adc(121), 1 << 4) << "value number 4: register 121, position 1";

  Clear();
  ASSERT_EQ(ao_->RcpTC_(6, 40), 0);
  EXPECT_EQ(ao_->Rmp().region[6].tc, 31);
  EXPECT_EQ(Adc(129), 31);
  ASSERT_EQ(ao_->RcpTC_(3, 5), 0);
  // TC values sit two to a register from 126 on, five bits each. Region index 3 takes the upper
  // half of 127, and its neighbour must be sent again unchanged.
  EXPECT_EQ(Adc(127), 9 | 5 << 5) << "region 3's TC value 9 in bits 0-4";

  Clear();
  ASSERT_EQ(ao_->MaskEndY_(1, 0x1005), 0);
  ASSERT_EQ(ao_->PatEndX_(0x3007), 0);
  ASSERT_EQ(ao_->MaskPol_(2, 0), 0);
  EXPECT_EQ(Adc(133), 5);
  // Mask index 1's end row is the fourth row value of the masks, so its high bit is bit 3.
  EXPECT_EQ(Adc(136), 1 << 3);
  EXPECT_EQ(Adc(138), 7);
  EXPECT_EQ(Adc(141), 3 << 4);
  EXPECT_EQ(Adc(143), 0x7F | 1 << 7 | 1 << 8 | 1 << 9 | 1 << 10) << "mask 3's polarity bit 11 cleared";
}

TEST_F(AoMap, RefusedWritesRollTheStoredValueBack) {
  // The low-bit broadcast fails on chip 3: the old value comes back.
  ifc_.failWrites = {0xA401};
  EXPECT_EQ(ao_->RcpEndY_(0, 100), -1);
  EXPECT_EQ(ao_->Rmp().region[0].endY, 8191);
  EXPECT_EQ(ao_->RcpTC_(1, 3), -1);
  EXPECT_EQ(ao_->Rmp().region[1].tc, 9);
  EXPECT_EQ(ao_->PatPol_(0), -1);
  EXPECT_EQ(ao_->Rmp().pat.pol, 1);

  // The high-bit broadcast fails: the new low bits stay with the old high
  // bits, which is what the chip holds.
  ifc_.failWrites.clear();
  // Lets one write through to chip 3 and fails the next: the low bits arrive and the shared high
  // bits do not. It is set again before the second case because the first one uses it up.
  ifc_.passBefore = {{0xA401, 1}};
  EXPECT_EQ(ao_->RcpEndY_(0, 100), -1);
  // The old 8191 leaves its high bit 0x1000 beside the new low bits 100; below, 0xFFFF and 0x2345
  // likewise give 0xF345.
  EXPECT_EQ(ao_->Rmp().region[0].endY, 0x1000 | 100);
  ifc_.passBefore = {{0xA401, 1}};
  EXPECT_EQ(ao_->RcpEndX_(0, 0x2345), -1);
  EXPECT_EQ(ao_->Rmp().region[0].endX, 0xF345);
}

TEST_F(AoMap, MapInitialisationSendsEveryRegisterInOrder) {
  ASSERT_EQ(ao_->AlInitRMP_(), 0) << ao_->ErrMsg();
  std::vector<int> order{76};
  // The low parts go out region by region, and the shared registers follow once each. Fourteen
  // column values at three per register need the five registers 120 to 124, seven TC values at two
  // per register the four from 126.
  for (int r = 0; r < 7; ++r) order.insert(order.end(), {96 + r, 104 + 2 * r, 105 + 2 * r});
  order.insert(order.end(), {103, 120, 121, 122, 123, 124, 126, 127, 128, 129});
  for (int m = 0; m < 3; ++m) order.insert(order.end(), {130 + 2 * m, 131 + 2 * m});
  order.insert(order.end(), {136, 137, 138, 141, 143});
  EXPECT_EQ(Sent(0), order);
  EXPECT_EQ(Sent(3), order);
  EXPECT_EQ(Adc(105), 0xFFF);
  EXPECT_EQ(Adc(120), 0xF << 4) << "region 1's end column 65535";
  EXPECT_EQ(Adc(126), 9 | 9 << 5);
}

TEST_F(AoMap, AdcCommandInterface) {
  EXPECT_EQ(ao_->WrAdc_(4, 0, 1, 1), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "invalid ADC (4)");
  EXPECT_EQ(ao_->WrAdc_(-1, 0, 1, 1), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "invalid ADC (-1)");

  ASSERT_EQ(ao_->WrAdc_(2, 1, 0x90, 0x1ABC), 0);
  // The command word is the value shifted up by eight bits plus the register number, and it must
  // be written before the word to 0xA500. The chip keeps twelve bits, so 0x1ABC reads back as
  // 0xABC.
  EXPECT_EQ(Journal(), (aotest::Writes{{0xA501, {0x1ABC90}}, {0xA500, {2}}}));
  EXPECT_EQ(Adc(0x90, 2, 1), 0xABC);

  Clear();
  ao_->VidarFlag(0);
  EXPECT_EQ(ao_->WrAdc_(0, 0, 1, 1), 0);
  // The setting is still stored although nothing goes out.
  EXPECT_EQ(ao_->RcpEndY_(1, 5), 0);
  EXPECT_EQ(Journal(), aotest::Writes{}) << "without the VIDAR flag nothing is sent";
  EXPECT_EQ(ao_->Rmp().region[1].endY, 5);
}

TEST_F(AoMap, VidarDelays) {
  ASSERT_EQ(ao_->Delay(4, 20), 0);
  Clear();
  // Delays 3 and 4 share one register, so setting 3 must carry the stored 4 along: 20 = 0x14 in
  // the upper half, 10 = 0x0A in the lower.
  ASSERT_EQ(ao_->Delay(3, 10), 0) << ao_->ErrMsg();
  EXPECT_EQ(Journal(), (aotest::Writes{{0xA201, {0x0014000A}}}));
  EXPECT_EQ(Read(0xA201), 0x0014000A) << "the delay registers read back";

  ASSERT_EQ(ao_->Delay(26, 3), 0);
  Clear();
  ASSERT_EQ(ao_->Delay(27, 5), 0) << ao_->ErrMsg();
  EXPECT_EQ(Sent(0), (std::vector<int>{0x90, 0x95, 0x91}));
  // Both delays of the pair are packed in six bits each: 3 | 5 << 6 = 0x143. Register 0x91 has the
  // second delay in the same place, with the shaper width in its low bits.
  EXPECT_EQ(Adc(0x90, 0, 0), 0x143);
  EXPECT_EQ(Adc(0x95, 0, 0), 0x143);
  EXPECT_EQ(Adc(0x91, 0, 0), 0x149);

  struct Case {
    int n, value, stored;
  };
  // This head limits a value to the range of its delay instead of refusing it; only a bad delay
  // number is an error.
  const Case clamps[] = {{1, 5000, 4095}, {25, 9, 7}, {40, 64, 63}, {42, 100, 63}, {2, -3, 0}};
  for (const Case& c : clamps) {
    ASSERT_EQ(ao_->Delay(c.n, c.value), 0);
    EXPECT_EQ(ao_->DelayValue(c.n), c.stored) << c.n;
  }
  EXPECT_EQ(ao_->Delay(43, 1), -1);
  EXPECT_STREQ(ao_->ErrMsg(), "delay index out of range [1, 42]");

  ifc_.failWrites = {0xA700};
  EXPECT_EQ(ao_->Delay(29, 9), -1);
  EXPECT_EQ(ao_->DelayValue(29), 0) << "a refused command stores nothing";

  // A new shaper width on a connected head resends the eight pairs.
  ifc_.failWrites.clear();
  Clear();
  ASSERT_EQ(ao_->ShaperWidth(70), 0);
  EXPECT_EQ(ao_->ShpWidth(), 63);
  // Eight pairs at three registers each make 24 commands, spread over the four chips.
  EXPECT_EQ(Sent(0).size() + Sent(1).size() + Sent(2).size() + Sent(3).size(), 24u);
  EXPECT_EQ(Adc(0x91, 0, 0), 63 | 5 << 6);

  Clear();
  ASSERT_EQ(ao_->CalibDelays_(), 0);
  // The 7 is delay 25 as limited by the clamp cases above, so this check depends on them.
  EXPECT_EQ(Journal(), (aotest::Writes{{0xA20C, {7 | 0x100}}}));
}

TEST_F(AoMap, StandardDelays) {
  zyndcsAO& ao = Head(zyndcsAO::kKind);
  Clear();
  ASSERT_EQ(ao.Delay(5, 150), 0) << ao.ErrMsg();
  // A delay above 63 is split into steps of at most 63: 150 = 63 + 63 + 24. The first goes to
  // 0x8301, the others to two fields of 0x8304, which is why the limit is 3 * 63 = 189.
  EXPECT_EQ(Journal(), (aotest::Writes{{0x8301, {63}}, {0x8304, {0x3F | 24 << 16}}}));
  EXPECT_EQ(ao.DelayValue(5), 150);

  ASSERT_EQ(ao.Delay(6, 100), 0);
  EXPECT_EQ(LastWrite(0x8301), 63 | 63 << 8);
  // Delay 6 adds 100 - 63 = 37 in its own field, and the fields of delay 5 must survive.
  EXPECT_EQ(LastWrite(0x8304), 0x3F | 37 << 8 | 24 << 16);

  ifc_.failWrites = {0x8304};
  ASSERT_EQ(ao.Delay(6, 120), 0) << "the extension is optional";
  // Only the 63 in the base register took effect, so that is what is stored, not 120. A failing
  // base register is an error and leaves the old value.
  EXPECT_EQ(ao.DelayValue(6), 63);
  ifc_.failWrites = {0x8302};
  EXPECT_EQ(ao.Delay(10, 4), -1);
  EXPECT_EQ(ao.DelayValue(10), 0);
  ifc_.failWrites.clear();

  Clear();
  ASSERT_EQ(ao.Delay(16, 5), 0);
  ASSERT_EQ(ao.Delay(15, 33), 0);
  EXPECT_EQ(Journal(), (aotest::Writes{{0x8202, {5}}, {0x8303, {33 << 16}}}));

  struct Case {
    int n, value;
    const char* err;
  };
  // Unlike the VIDAR head, this one refuses values out of range, and the limit depends on the
  // delay number.
  const Case bad[] = {{0, 5, "delay index out of range [1, 16]"},
                      {17, 5, "delay index out of range [1, 16]"},
                      {16, 8, "parallel-phases delay out of range [0, 7]"},
                      {5, 190, "delay out of range [0, 189]"},
                      {1, 64, "delay out of range [0, 63]"},
                      {2, -1, "delay out of range [0, 63]"}};
  for (const Case& c : bad) {
    EXPECT_EQ(ao.Delay(c.n, c.value), -1);
    EXPECT_STREQ(ao.ErrMsg(), c.err) << c.n << "=" << c.value;
  }
}

TEST_F(AoMap, ImageDimension) {
  zyndcsAO& ao = Head(zyndcsAO::kKind);
  Clear();
  EXPECT_EQ(ao.Dim(241, 241), -1);
  EXPECT_STREQ(ao.ErrMsg(), "number of pixels is not a multiple of 2");
  EXPECT_EQ(ao.Width(), 240);
  ASSERT_EQ(ao.Dim(240, 240), 0);
  // The register holds half the pixel count less one: 240 * 240 / 2 - 1 = 28799. An odd count such
  // as 241 * 241 cannot be expressed that way.
  EXPECT_EQ(Journal(), (aotest::Writes{{0x8500, {28799}}}));
  ASSERT_EQ(ao.DimX(120), 0);
  EXPECT_EQ(LastWrite(0x8500), 120 * 240 / 2 - 1);
  ASSERT_EQ(ao.DimY(10), 0);
  EXPECT_EQ(ao.Height(), 10);
  EXPECT_EQ(ao.Dim(0, 10), -1) << "a size the head cannot take is refused";
  // 65536 * 65536 is 2^32, more than 32 bits hold. The width of 120 afterwards shows that refused
  // sizes store nothing.
  EXPECT_EQ(ao.Dim(65536, 65536), -1);
  EXPECT_EQ(ao.Width(), 120);

  zynbIFC offline;
  zyndcsAO away(&offline, aotest::First());
  // Without a connection the size is just stored, and the even-count rule is not applied.
  ASSERT_EQ(away.Dim(241, 241), 0);
  EXPECT_EQ(away.Width(), 241);

  zyndcsAO& vidar = Head(zyndcsAO::kKindVidar);
  Clear();
  ASSERT_EQ(vidar.Dim(241, 241), 0) << "the VIDAR head has no dimension register";
  EXPECT_EQ(Journal(), aotest::Writes{});
}

}  // namespace
