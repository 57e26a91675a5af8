// The ASIC module on a simulated board: register access, micro-code level,
// life cycle, run control and reconfiguration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsScaTestKit.h"

namespace {

using scakit::RegWrite;
using scakit::ScaFixture;

// Drives the ASIC module against a simulated board and judges it by three things: return codes
// with their error text, the status it reports, and the accesses the simulator recorded. The
// micro-code level, derived from the file name, gates the run control: below level 2 requests only
// change stored state, at level 2 they go through control register 0x6900, whose bit 1 signals
// busy. Tests clear the record between steps so that each comparison covers only the calls just
// made.
class ScaModule : public ScaFixture {};

TEST_F(ScaModule, ReadChoosesTheWidthPerCallAndKeepsTheStoredFlags) {
  struct Case {
    int reg;
    int mode;
    bool wide;
  };
  // Mode 0 forces a narrow access and 1 a wide one; -1 lets the address decide, with 0x7000 as the
  // first wide register here and 0x6FFF still narrow.
  const std::vector<Case> cases{
      {0x7000, -1, true}, {0x7000, 0, false}, {0x6FFF, -1, false}, {0x4000, 1, true}, {0x4000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reg) + " mode " + std::to_string(c.mode));
    ifc_.reads.clear();
    int v = 0;
    ASSERT_EQ(sca_.Read(c.reg, &v, 1, c.mode), sca_.Success()) << sca_.ErrMsg();
    ASSERT_EQ(ifc_.reads.size(), 1u);
    // The recorded address has bit 31 set, so it is made unsigned before shifting and masking. A
    // narrow read of 0x4000 gives 0xA0214000, a wide one 0xA0614000; they differ in bit 22 alone.
    const auto addr = static_cast<uint32_t>(ifc_.reads[0]);
    EXPECT_EQ((addr >> 22) & 1u, c.wide ? 1u : 0u);
    // 0xA0000000 | flags (2: broadcast) << 20 | id << 16 | reg
    EXPECT_EQ(addr & ~(1u << 22), 0xA0000000u | (2u << 20) | (1u << 16) | static_cast<uint32_t>(c.reg));
    // The width bit applies to the one call; if it leaked into the stored flags, later accesses
    // would inherit it.
    EXPECT_EQ(sca_.Flags(), 2);
  }
}

TEST_F(ScaModule, WritesOfDacRegistersReachTheDcTable) {
  const std::vector<int> words{0x111, 0x222, 0x333};
  // The block covers 0x6035 to 0x6037, but DAC registers sit at even addresses and end at 0x6036.
  // Only the middle word, 0x222, may therefore reach the table, as channel 27.
  ASSERT_EQ(sca_.Write(0x6035, words.data(), 3), sca_.Success()) << sca_.ErrMsg();
  const auto& dc = *sca_.DC();
  EXPECT_EQ(dc[27].dacReg, 0x222);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(dc[static_cast<size_t>(i)].dacReg, 0) << i;
  EXPECT_EQ(Reg(0x6036), 0x222);
}

TEST_F(ScaModule, CodeLevelFollowsTheMicroCodeFileName) {
  struct Case {
    const char* name;
    int level;
  };
  // Only the end of the whole name counts: ".mcd0" there means level 1, any other name that is not
  // empty level 2. The last two cases have ".mcd0" in the middle, once inside a directory name.
  for (const Case c : {Case{"", 0}, Case{"x.mcd0", 1}, Case{"/a/b.mcd0", 1}, Case{"x.mcd", 2},
                       Case{"x.mcd00", 2}, Case{"x.mcd0.old", 2}, Case{"dir.mcd0/code", 2}}) {
    SCOPED_TRACE(c.name);
    sca_.McFileName(c.name);
    EXPECT_EQ(sca_.CodeLevel_(), c.level);
  }
}

TEST_F(ScaModule, BelowLevelTwoRunControlChangesOnlyTheStatus) {
  Level(1);
  ASSERT_EQ(sca_.Start(), sca_.Success()) << sca_.ErrMsg();
  EXPECT_STREQ(sca_.StatusString(), "running");
  ASSERT_EQ(sca_.Stop(0, 0), sca_.Success());
  EXPECT_STREQ(sca_.StatusString(), "idle");
  ASSERT_EQ(sca_.Reconfigure(), sca_.Success());
  zyndcs_win_t w = sca_.Win();
  w.nx = 100;
  w.ny = 100;
  ASSERT_EQ(sca_.Window(w), sca_.Success());
  EXPECT_EQ(sca_.Win().nx, 100);
  ASSERT_EQ(sca_.Preset("DET.SCA.NRD", "4", nullptr), sca_.Success());
  ASSERT_EQ(sca_.Setup(), sca_.Success());
  // The journal must be empty too, so the calls above may not even read a register.
  EXPECT_TRUE(Sim().Journal().empty());
  EXPECT_TRUE(Asic().Record().empty());
  // Offline or below level 2 the request stays pending for a later upload.
  EXPECT_TRUE(sca_.Pending(zyndcsSCA::kNRD));
  EXPECT_EQ(sca_.Readback(zyndcsSCA::kNRD), 4);
}

TEST_F(ScaModule, RunControlAtLevelTwo) {
  Level(2);
  ASSERT_EQ(sca_.Start(), sca_.Success()) << sca_.ErrMsg();
  EXPECT_EQ(Writes(), (std::vector<RegWrite>{{0x6900, {1}}}));
  EXPECT_STREQ(sca_.StatusString(), "running");
  // A start while running does nothing.
  Clear();
  ASSERT_EQ(sca_.Start(), sca_.Success());
  EXPECT_TRUE(Asic().Record().empty());
  ASSERT_EQ(sca_.Stop(0, 0), sca_.Success());
  EXPECT_EQ(Writes(), (std::vector<RegWrite>{{0x6900, {0}}}));
  EXPECT_STREQ(sca_.StatusString(), "idle");

  // Idle and not forced: no register at all; forced: the control register
  // is read (and left alone, no start is requested).
  Clear();
  ASSERT_EQ(sca_.Stop(0, 0), sca_.Success());
  EXPECT_TRUE(Sim().Journal().empty());
  ASSERT_EQ(sca_.Stop(0, 1), sca_.Success());
  EXPECT_FALSE(Asic().Record().empty());
  EXPECT_TRUE(Writes().empty());
}

TEST_F(ScaModule, StatusFollowsTheBusyBitUnlessPaused) {
  Sim().ScaBusyReads(1);
  ASSERT_EQ(sca_.WrReg(0x6900, 2), sca_.Success());
  // The qualified call runs the base class's Pause itself, without going through any override in
  // the ASIC class.
  sca_.zyndcsSEQ0::Pause();
  int reg = 0;
  ASSERT_EQ(sca_.Status(&reg), sca_.Success());
  EXPECT_EQ(reg & 2, 2);
  EXPECT_STREQ(sca_.StatusString(), "paused");
  sca_.NewStatus(zyndcsSCA::kIdle);
  // Writing 2 again arms one more busy read, since the first Status used up the previous one. The
  // next Status therefore sees busy and reports running, and the one after it finds the bit clear
  // and falls back to idle.
  ASSERT_EQ(sca_.WrReg(0x6900, 2), sca_.Success());
  ASSERT_EQ(sca_.Status(&reg), sca_.Success());
  EXPECT_STREQ(sca_.StatusString(), "running");
  EXPECT_EQ(sca_.RunningState(), 1);
  ASSERT_EQ(sca_.Status(&reg), sca_.Success());
  EXPECT_STREQ(sca_.StatusString(), "idle");
  sca_.NewStatus(zyndcsSCA::kFailure);
  EXPECT_STREQ(sca_.StatusString(), "failure");
  EXPECT_EQ(sca_.FailureState(), 1);
  EXPECT_EQ(sca_.RunningState(), 0);
}

TEST_F(ScaModule, PacketSizeChecksItsRangeAndStoresOnlyAfterTheWrites) {
  struct Case {
    int n;
    bool ok;
    int stored;
    std::vector<int> data;  // words written to 0x3700
  };
  // The cases share one module, so their order matters. The first 0 finds nothing started and
  // writes nothing; 512 writes the reset word and then 512 | 0x1000 = 0x1200; the second 0 has a
  // running packet size to end and writes the reset word alone.
  const std::vector<Case> cases{
      {4096, false, 0, {}},
      {-1, false, 0, {}},
      {0, true, 0, {}},  // never started: only stored
      {512, true, 512, {static_cast<int>(0x80000000u), 512 | 0x1000}},
      {0, true, 0, {static_cast<int>(0x80000000u)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Clear();
    const int rc = sca_.PacketSize(c.n);
    EXPECT_EQ(rc == sca_.Success(), c.ok);
    if (!c.ok) {
      EXPECT_STREQ(sca_.ErrMsg(), "packet size out of range [0, 4095]");
    }
    EXPECT_EQ(sca_.PacketSizeValue(), c.stored);
    std::vector<int> data;
    for (const zynbSIM::AsicSideWrite& w : Sim().AsicSideWrites()) {
      if (w.address == 0x3700) data.push_back(w.value);
    }
    EXPECT_EQ(data, c.data);
  }
}

TEST_F(ScaModule, InitializeResetsTheInterfacesAndTheAsic) {
  // Both settings are made before the record is cleared, so the 7 and the 100 | 0x1000 = 0x1064
  // expected below can only come from Initialize_ applying the stored values again.
  ASSERT_EQ(sca_.PacketSize(100), sca_.Success());
  ASSERT_EQ(sca_.Delay(7), sca_.Success());
  Clear();
  ASSERT_EQ(sca_.Initialize_(), sca_.Success()) << sca_.ErrMsg();
  // The ASIC packets that follow add their own control words to 0x2700.
  std::vector<std::pair<int, int>> side;
  for (const zynbSIM::AsicSideWrite& w : Sim().AsicSideWrites()) side.emplace_back(w.address, w.value);
  ASSERT_GE(side.size(), 5u);
  // Only the first five writes have a fixed expectation; the size check above keeps this from
  // padding a shorter list with zeros.
  side.resize(5);
  EXPECT_EQ(side, (std::vector<std::pair<int, int>>{{0x2700, 0x40000000},
                                                    {0x2700, static_cast<int>(0x80000000u)},
                                                    {0x3700, static_cast<int>(0x80000000u)},
                                                    {0x2702, 7},
                                                    {0x3700, 100 | 0x1000}}));
  EXPECT_EQ(Writes(), (std::vector<RegWrite>{{0x6814, {0xFF}}, {0x6812, {1}}, {0x6811, {0x5050}}}));
}

TEST_F(ScaModule, ReconfigurePollsTheBusyBit) {
  Level(2);
  struct Case {
    int busyReads;  // reads after the write of 2 that still see bit 1
    const char* error;
  };
  // 499 busy reads leave the 500th, the last allowed, to find it ready.
  for (const Case c : {Case{0, nullptr}, Case{2, nullptr}, Case{499, nullptr},
                       Case{500, "reconfiguration timeout"}}) {
    SCOPED_TRACE(c.busyReads);
    Sim().ScaBusyReads(c.busyReads);
    Clear();
    const long long before = clock_->ElapsedMicroseconds();
    const int rc = sca_.Reconfigure();
    if (c.error == nullptr) {
      ASSERT_EQ(rc, sca_.Success()) << sca_.ErrMsg();
      // 0x1919 to both, and the simulated frame timing.
      EXPECT_EQ(WrittenRegs(), (std::vector<int>{0x6900, 0x6905, 0x6904, 0x4008, 0x4009}));
      EXPECT_EQ(sca_.ReadTime(), 64 * 2048 * 1e-5);
    } else {
      EXPECT_NE(rc, sca_.Success());
      EXPECT_STREQ(sca_.ErrMsg(), c.error);
      // After a time-out the registers that follow a finished reconfiguration must not be written.
      EXPECT_EQ(WrittenRegs(), std::vector<int>{0x6900});
    }
    // Each busy read is followed by a 10 ms wait, except the last allowed one: 2 busy reads take
    // 20000 us, and the time-out after 500 reads takes 499 * 10000 = 4990000 us.
    EXPECT_EQ(clock_->ElapsedMicroseconds() - before, std::min(c.busyReads, 499) * 10000LL);
  }
  // Busy before it starts: fails at once and writes nothing.
  Sim().ScaBusyReads(1000);
  ASSERT_EQ(sca_.WrReg(0x6900, 2), sca_.Success());
  Clear();
  EXPECT_NE(sca_.Reconfigure(), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "reconfiguration still in progress");
  EXPECT_TRUE(Writes().empty());
  // Start looks at the same busy bit and refuses with the same text.
  EXPECT_NE(sca_.Start(), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "reconfiguration still in progress");
}

TEST_F(ScaModule, OfflineAccessIsRefusedAndSettingsStay) {
  zynbIFC closed;
  scakit::TestSCA sca(&closed, zynb_route_t(1));
  // A name that gives level 2; below that level Start and Reconfigure succeed without touching the
  // board, and being offline would not show.
  sca.McFileName("code.mcd");
  int v = 0;
  struct Case {
    const char* what;
    int rc;
  };
  for (const Case c : {Case{"read", sca.Read(0x4000, &v, 1, 0)}, Case{"write", sca.WrReg(0x4000, 1)},
                       Case{"start", sca.Start()}, Case{"status", sca.Status(&v)},
                       Case{"reconfigure", sca.Reconfigure()}}) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.rc, sca.Success());
    EXPECT_STREQ(sca.ErrMsg(), "system is not online");
  }
  // Settings differ from register access: offline the size is stored and the call succeeds.
  EXPECT_EQ(sca.PacketSize(64), sca.Success());
  EXPECT_EQ(sca.PacketSizeValue(), 64);
  EXPECT_EQ(sca.Disable(), sca.Success());
}

}  // namespace
