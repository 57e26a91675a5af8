// The clock/bias reports: the exact lines of Voltages, Snapshot and
// Telemetry, the 20-line limit of the standard board, a module without
// clocks, a board that measures currents, the firmware board's telemetry
// description (RpcTranslate) and a reply buffer too small for the report.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvActTestKit.h"

namespace {

// A voltage module whose snapshot "measures" its set values plus 0.01 V,
// and whose DC current i reads (i + 1) mA when it measures currents.
class CldcReportsBoard : public zyndcsCLDC0 {
 public:
  // Route 1 is the channel number that the firmware board test later finds in lastChannel.
  CldcReportsBoard(zynbIFC* ifc, int nclk, int ndc, int kind) : zyndcsCLDC0(ifc, zynb_route_t(1), nclk, ndc) {
    ModKind(kind);
  }
  int Snapshot() override {
    // Counted before the failure check, so a failed read counts too and a count of 0 proves that a
    // report never came here.
    ++snapshots;
    if (fail) return ErrMsg("telemetry read failed");
    // Both levels of each clock are filled without a look at `used`, so an unconnected clock with
    // set value 0 still measures 0.010.
    for (int c = 0; c < NumClk(); ++c)
      for (int l = 0; l < 2; ++l)
        (*ClkTel())[static_cast<size_t>(c)][static_cast<size_t>(l)] =
            (*Clk())[static_cast<size_t>(c)].level[static_cast<size_t>(l)].value + 0.01;
    for (int d = 0; d < NumDC(); ++d) (*DcTel())[static_cast<size_t>(d)] = (*DC())[static_cast<size_t>(d)].value + 0.01;
    return Success();
  }
  // The result is in amperes: channel 0 gives 0.001, which the report prints as 1.000 mA.
  double TelCurrent(int chan) override { return (chan + 1) / 1000.0; }
  void MeasuresCurrents() { current_ = 1; }

  int snapshots = 0;
  bool fail = false;
};

// An interface on a real link whose procedure 0x20001 answers `reply`.
class RpcIfc : public srvact::Ifc {
 public:
  explicit RpcIfc(srvact::Calls& calls) : Ifc(calls, "rpc") {}
  int RPC(int, int channel, int code, void* payload, unsigned int size, unsigned int* status) override {
    lastChannel = channel;
    lastCode = code;
    // Copies no more than the caller's buffer holds and returns the number of bytes copied, so a
    // short `reply` reaches the caller as a short answer.
    const size_t n = std::min<size_t>(size, reply.size());
    std::memcpy(payload, reply.data(), n);
    if (status != nullptr) *status = 0;
    return static_cast<int>(n);
  }
  std::vector<unsigned char> reply;
  int lastChannel = -1;
  int lastCode = 0;
};

std::string Pad(size_t n) { return std::string(n, ' '); }
const std::string kRule58(58, '-');
const std::string kRule73(73, '-');

class CldcReports : public srvact::ActFixture {
 protected:
  // Hands the module to ctrl.cldc, which owns it from then on; the returned pointer is borrowed
  // and dies with ctrl.cldc.Clear(). Without an interface of its own the module gets one from
  // Device().
  CldcReportsBoard* Add(int nclk, int ndc, int kind, zynbIFC* ifc = nullptr) {
    if (ifc == nullptr) ifc = Device();
    auto* b = static_cast<CldcReportsBoard*>(ctrl.cldc.Add(std::make_unique<CldcReportsBoard>(ifc, nclk, ndc, kind)));
    // Instance is the index from 0, whereas the commands count from 1: the first module added has
    // instance 0 and is addressed as module 1. The server's counts are renewed after each
    // addition.
    b->Instance(ctrl.cldc.Count() - 1);
    srv.Counts(0, ctrl.cldc.Count());
    return b;
  }
  // A board of one connected clock, one unconnected clock, a DC entry in
  // use, one not in use and one without telemetry channel.
  CldcReportsBoard* Small(int kind = 3) {
    CldcReportsBoard* b = Add(2, 3, kind);
    auto& clk = *b->Clk();
    clk[0].level[0].value = 0.5;
    clk[0].level[0].name = "IMAGE LOW";
    clk[0].level[1].value = 4.5;
    clk[0].level[1].name = "IMAGE HIGH";
    // The reports treat this flag differently: Voltages prints "not connected!" for an unused
    // entry, while Telemetry still prints its measured value and puts dashes in place of the set
    // value.
    clk[1].used = 0;
    auto& dc = *b->DC();
    dc[0].name = "VDD";
    dc[0].value = 12.0;
    dc[1].name = "SPARE";
    dc[1].used = 0;
    dc[2].name = "VSUB";
    // Without a telemetry channel there is nothing to measure, so Telemetry and Snapshot call this
    // entry not connected; Voltages still lists its set value of 0.000.
    dc[2].telChan = -1;
    return b;
  }
};

TEST_F(CldcReports, VoltagesListsTheSetValues) {
  CldcReportsBoard* b = Small();
  zynbReply out(zyndcsSRV::kReplySize);
  srv.Voltages(b, out);
  // Names fill 27 columns, hence the differing pads: "IMAGE LOW" has 9 characters and gets 18
  // blanks, "VDD" has 3 and gets 24. A changed column width must be followed in each of these
  // pads.
  const std::string expected = "\n " + Pad(9) + "Name" + Pad(26) + "Low" + Pad(8) + "High\n " + kRule58 + "\n" +
                               " clk[ 1]: IMAGE LOW" + Pad(18) + "   0.500      4.500\n" +
                               " clk[ 2]: not connected!\n"
                               "\n " + Pad(9) + "Name" + Pad(26) + "Value\n " + kRule58 + "\n" +
                               " dc[ 1]:  VDD" + Pad(24) + "  12.000\n" +
                               " dc[ 2]:  not connected!\n" +
                               " dc[ 3]:  VSUB" + Pad(23) + "   0.000\n";
  EXPECT_EQ(out.Text(), expected);
  EXPECT_EQ(b->snapshots, 0);  // no hardware access

  // The buffer still holds the first report here, so the empty text shows that a null module also
  // discards earlier content.
  srv.Voltages(nullptr, out);
  EXPECT_EQ(out.Text(), "");
}

TEST_F(CldcReports, TelemetryListsMeasuredAgainstSetValues) {
  CldcReportsBoard* b = Small();
  // Sets the change mark beforehand, as otherwise the check for 0 at the end would prove nothing.
  b->VoltChanged(1);
  zynbReply out(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv.Telemetry(1, out), 0) << Text();
  // Each measured value is the set value plus 0.01, for example 12.010 against 12.000. Clock 2 was
  // given no name by the fixture and appears under its default one.
  const std::string expected =
      "\n " + Pad(9) + "Name" + Pad(26) + "Low   (Set Val.)" + Pad(2) + "High  (Set Val.)\n " + kRule73 + "\n" +
      " clk[ 1]: IMAGE LOW" + Pad(18) + "   0.510 (  0.500)   4.510 (  4.500)\n" + " clk[ 2]: CLOCK_2_L0" + Pad(17) +
      "   0.010 (   -.--)   0.010 (   -.--)\n"
      "\n " + Pad(9) + "Name" + Pad(26) + "Value  (Set Val.)\n " + kRule73 + "\n" +
      " dc[ 1]:  VDD" + Pad(24) + "  12.010  ( 12.000)\n" +
      " dc[ 2]:  SPARE" + Pad(22) + "   0.010  (  -.---)\n" +
      " dc[ 3]:  not connected!\n";
  EXPECT_EQ(out.Text(), expected);
  EXPECT_EQ(b->VoltChanged(), 0);  // the change mark is cleared
}

TEST_F(CldcReports, SnapshotListsTheMeasuredDcValues) {
  CldcReportsBoard* b = Small();
  b->VoltChanged(1);
  zynbReply out(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv.Snapshot(1, out), 0) << Text();
  // Snapshot prints six decimals and separates its entries by newlines, with none after the last.
  EXPECT_EQ(out.Text(), "VDD: 12.010000 V (flags=0x00000000)\nSPARE: 0.010000 V (flags=0x00000000)\ndc[ 3]: not connected!");
  EXPECT_EQ(b->VoltChanged(), 0);

  // Both commands read through the board's Snapshot(), so this one switch makes both fail, and
  // each must pass on the board's own error text.
  b->fail = true;
  EXPECT_EQ(srv.Snapshot(1, out), -1);
  EXPECT_EQ(Text(), "telemetry read failed");
  EXPECT_EQ(srv.Telemetry(1, out), -1);
  EXPECT_EQ(Text(), "telemetry read failed");
}

TEST_F(CldcReports, AStandardBoardShowsTwentyDcEntriesOthersAll) {
  // 0x10003 has the low 16 bits of the standard board, kind 3, and must therefore be limited in
  // the same way.
  for (const int kind : {3, 0x10003, 9}) {
    SCOPED_TRACE(kind);
    // Removes the previous round's module, so that the new one is again module 1 for the commands
    // below.
    ctrl.cldc.Clear();
    CldcReportsBoard* b = Add(0, 24, kind);
    const int shown = (kind & 0xffff) == 3 ? 20 : 24;
    zynbReply out(zyndcsSRV::kReplySize);
    srv.Voltages(b, out);
    // Entry `shown` must be present and the one after it absent, which pins the limit from both
    // sides: 20 and 21, or 24 and 25.
    EXPECT_NE(out.Text().find(" dc[" + std::to_string(shown) + "]:"), std::string::npos);
    EXPECT_EQ(out.Text().find(" dc[" + std::to_string(shown + 1) + "]:"), std::string::npos);
    ASSERT_EQ(srv.Telemetry(1, out), 0) << Text();
    EXPECT_NE(out.Text().find(" dc[" + std::to_string(shown) + "]:"), std::string::npos);
    EXPECT_EQ(out.Text().find(" dc[" + std::to_string(shown + 1) + "]:"), std::string::npos);
    ASSERT_EQ(srv.Snapshot(1, out), 0) << Text();
    if (kind == 9) continue;  // a bias board, not the standard one
    // The last entry has no newline behind it, so 20 entries hold 19 newlines and the count starts
    // at 1.
    size_t lines = 1;
    for (const char c : out.Text()) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 20u);
  }
}

TEST_F(CldcReports, AModuleWithoutClocksStartsWithTheDcTable) {
  Add(0, 1, 9);
  zynbReply out(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv.Telemetry(1, out), 0) << Text();
  // rfind with position 0 can match only at the very start, so a clock table printed ahead of the
  // DC table would fail here.
  EXPECT_EQ(out.Text().rfind("\n " + Pad(9) + "Name" + Pad(26) + "Value  (Set Val.)\n", 0), 0u) << out.Text();
  srv.Voltages(ctrl.cldc[0], out);
  EXPECT_EQ(out.Text().rfind("\n " + Pad(9) + "Name" + Pad(26) + "Value\n", 0), 0u) << out.Text();
}

TEST_F(CldcReports, CurrentsAreShownInMilliamperes) {
  CldcReportsBoard* b = Add(0, 2, 9);
  b->MeasuresCurrents();
  (*b->DC())[1].used = 0;
  zynbReply out(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv.Telemetry(1, out), 0) << Text();
  // The current column is filled for the unused second entry as well. Entries 1 and 2 read
  // channels 0 and 1, hence 1.000 and 2.000 mA.
  const std::string expected = "\n " + Pad(9) + "Name" + Pad(26) + "Value  (Set Val.)" + Pad(1) + "Current (mA)\n " +
                               kRule73 + "\n" + " dc[ 1]:  DC-1" + Pad(23) + "   0.010  (  0.000)    1.000\n" +
                               " dc[ 2]:  DC-2" + Pad(23) + "   0.010  (  -.---)    2.000\n";
  EXPECT_EQ(out.Text(), expected);
}

TEST_F(CldcReports, ModuleChecks) {
  zynbReply out(zyndcsSRV::kReplySize);
  // With no module at all the answer names that condition instead of an index range, which would
  // be empty.
  EXPECT_EQ(srv.Telemetry(1, out), -1);
  EXPECT_EQ(Text(), "no CLDC module configured");
  Small();
  Small();
  // The two numbers just outside the valid range for two modules.
  for (const int n : {0, 3}) {
    EXPECT_EQ(srv.Snapshot(n, out), -1);
    EXPECT_EQ(Text(), "CLDC module index out of range [1,2]");
  }
  // A server without a controller must report that before it looks at any module.
  srvact::Server bare(nullptr);
  EXPECT_EQ(bare.Snapshot(1, out), -1);
  EXPECT_STREQ(bare.ErrMsg(), "no controller instance");
}

TEST_F(CldcReports, AReportLongerThanTheReplyBufferIsCutAtALine) {
  // 24 clocks and 128 DC entries need far more than the 600 bytes given below.
  CldcReportsBoard* b = Add(24, 128, 9);
  zynbReply small(600);
  srv.Voltages(b, small);
  EXPECT_LE(small.Size(), small.Capacity());
  EXPECT_TRUE(small.Truncated());
  // The newline directly before the mark shows that the last line kept is a whole one.
  EXPECT_TRUE(small.Text().ends_with(std::string("\n") + std::string(zynbReply::kTruncatedMark)));
}

// One telemetry item of procedure 0x20001 in the given byte order.
void PutItem(std::vector<unsigned char>& out, const char* name, const char* unit, float value, uint32_t flags,
             bool swap) {
  // An item has 48 bytes: name from 0, unit from 32, value at 40 and flags at 44. The zero fill
  // terminates the texts, so a name must stay below 32 characters and a unit below 8.
  std::vector<unsigned char> item(48, 0);
  std::memcpy(item.data(), name, std::strlen(name));
  std::memcpy(item.data() + 32, unit, std::strlen(unit));
  uint32_t bits = 0;
  // The float is handled as raw bits, so that its bytes can be reversed without any numeric
  // conversion.
  std::memcpy(&bits, &value, 4);
  if (swap) {
    bits = __builtin_bswap32(bits);
    flags = __builtin_bswap32(flags);
  }
  std::memcpy(item.data() + 40, &bits, 4);
  std::memcpy(item.data() + 44, &flags, 4);
  out.insert(out.end(), item.begin(), item.end());
}

// Two items follow whatever `count` says, giving 4 + 2 * 48 = 100 bytes; callers pass another
// count to make the header disagree with the content.
std::vector<unsigned char> TelCfg(uint32_t count, bool swap) {
  std::vector<unsigned char> out(4);
  const uint32_t word = swap ? __builtin_bswap32(count) : count;
  std::memcpy(out.data(), &word, 4);
  PutItem(out, "VCC", "V", 3.25f, 0x1, swap);
  PutItem(out, "TEMP", "degC", -12.5f, 0x80000000u, swap);
  return out;
}

TEST_F(CldcReports, RpcTranslateShowsOnlyWholeItems) {
  zynbReply out(zyndcsSRV::kReplySize);
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    const std::vector<unsigned char> reply = TelCfg(2, swap);
    // The fourth argument tells the translation that the words are in the opposite byte order;
    // both orders must give the same text.
    srv.RpcTranslate(reply.data(), reply.size(), 0x20001, swap ? 1 : 0, out);
    EXPECT_EQ(out.Text(), "VCC: 3.250000 V (flags=0x00000001)\nTEMP: -12.500000 degC (flags=0x80000000)");
  }
  // The count claims more than the reply holds, the second item is cut.
  std::vector<unsigned char> reply = TelCfg(5, false);
  // 99 bytes leave the second item one byte short, so only the first is shown despite the claimed
  // five.
  srv.RpcTranslate(reply.data(), reply.size() - 1, 0x20001, 0, out);
  EXPECT_EQ(out.Text(), "VCC: 3.250000 V (flags=0x00000001)");
  // Three bytes cannot even hold the count word.
  srv.RpcTranslate(reply.data(), 3, 0x20001, 0, out);
  EXPECT_EQ(out.Text(), "");
  reply = TelCfg(0, false);
  srv.RpcTranslate(reply.data(), reply.size(), 0x60004, 0, out);
  EXPECT_EQ(out.Text(), "");
}

TEST_F(CldcReports, AFirmwareBoardOnARealLinkAnswersItsTelemetryDescription) {
  ifcs_.push_back(std::make_unique<RpcIfc>(calls));
  // ifcs_ keeps ownership; the raw pointer serves to set the reply and to inspect the recorded
  // call.
  auto* ifc = static_cast<RpcIfc*>(ifcs_.back().get());
  ASSERT_EQ(ctrl.AddDev(ifc), 0) << ctrl.ErrMsg();
  ifc->reply = TelCfg(2, false);
  CldcReportsBoard* b = Add(0, 2, 19, ifc);
  zynbReply out(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv.Snapshot(1, out), 0) << Text();
  EXPECT_EQ(out.Text(), "VCC: 3.250000 V (flags=0x00000001)\nTEMP: -12.500000 degC (flags=0x80000000)");
  EXPECT_EQ(ifc->lastCode, 0x20001);
  EXPECT_EQ(ifc->lastChannel, 1);
  // The board's own measurement was not used, so the text came from the procedure's reply alone.
  EXPECT_EQ(b->snapshots, 0);
}

}  // namespace
