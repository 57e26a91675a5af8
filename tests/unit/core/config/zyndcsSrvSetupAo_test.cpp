// The AO camera's image size in the setup transaction: the camera of
// sequencer 1 takes the sequencer's window divided by the binning when the
// setup changes either, a size named for the camera stands against it, and
// a window that a program reload moves (the marks the program compiler
// leaves in the sequencer's window) reaches the camera in the same setup.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyndcsSrvActTestKit.h"

namespace srvact {
namespace {

// A sequencer whose program, once loaded, reads a window of its own, as
// the program compiler records it: each field it changes is marked.
class ProgSeq : public Seq {
 public:
  using Seq::Seq;
  int LoadPrgFile(const char* file) override {
    const int result = Seq::LoadPrgFile(file);
    if (result != 0 || programNx < 0) return result;
    zyndcs_win_t w = Win();
    if (w.nx != programNx) w.nx = programNx, w.nxGiven = 1;
    Win(w);
    return result;
  }
  int programNx = -1;  // below 0: the program leaves the window alone
};

class SrvSetupAo : public ActFixture {
 protected:
  void SetUp() override {
    Ifc* dev = Device();
    seq = static_cast<ProgSeq*>(ctrl.seq.Add(std::make_unique<ProgSeq>(calls, "seq1", dev)));
    seq->Instance(0);
    seq->PrgFileName("readout.seq");
    srv.Counts(1, 0);
    // The head is offline: it keeps the sizes it is given.
    Ifc* headDev = Device();
    headDev->connected = 0;
    ao = static_cast<zyndcsAO*>(ctrl.ao.Add(std::make_unique<zyndcsAO>(headDev, zynb_route_t(1))));
    // The binning as the build-up defines it for AO systems; the program
    // of sequencer 1 reads it.
    for (const char* key : {"DET.BINX", "DET.BINY"}) srv.ParamList()->Add(key, "1")->SeqMask(1U);
    Reset();
  }
  // Sequencer window 240 x 120 without marks, head 240 x 240, binning 1.
  void Reset() {
    zyndcs_win_t w;
    w.nx = 240;
    w.ny = 120;
    seq->Win(w);
    seq->programNx = -1;
    ASSERT_EQ(ao->Dim(240, 240), ao->Success());
    // The int form writes the same "1": GCC 12 at -O3 reports a false
    // -Wrestrict overlap when a one-character literal is assigned to a string.
    for (const char* key : {"DET.BINX", "DET.BINY"}) srv.ParamList()->Get(key)->Set(1);
  }
  int Apply(const std::vector<std::pair<std::string, std::string>>& pairs) {
    zynbPARAM_LIST list;
    for (const auto& [key, value] : pairs) list.Add(key, value);
    return srv.SetupList(&list);
  }
  std::pair<int, int> Size() const { return {ao->Width(), ao->Height()}; }
  bool Marked() const {
    const zyndcs_win_t& w = seq->Win();
    return w.strxGiven || w.stryGiven || w.nxGiven || w.nyGiven || w.rotGiven;
  }

  ProgSeq* seq = nullptr;
  zyndcsAO* ao = nullptr;
};

struct SizeCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::pair<int, int> size;
};

TEST_F(SrvSetupAo, SequencerWindowDividedByTheBinningUnlessTheCameraIsNamed) {
  const SizeCase cases[] = {
      {"binning in x only", {{"DET.BINX", "2"}}, {120, 240}},
      {"both binnings", {{"DET.BINX", "2"}, {"DET.BINY", "4"}}, {120, 30}},
      {"requested window, binning in force", {{"DET.SEQ1.WIN.NX", "100"}}, {100, 240}},
      {"named size stands", {{"DET.BINX", "2"}, {"DET.AO1.NX", "64"}}, {64, 240}},
      {"full-frame request names no size", {{"DET.SEQ1.WIN.NX", "0"}}, {240, 240}},
      {"unrelated keyword", {{"DET.CON.VERBOSE", "1"}}, {240, 240}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    ASSERT_EQ(Apply(c.pairs), 0) << Text();
    EXPECT_EQ(Size(), c.size);
    EXPECT_FALSE(Marked());
  }
}

TEST_F(SrvSetupAo, WindowMovedByTheProgramReloadReachesTheCamera) {
  // The binning reloads the program, which reads 200 columns: the camera
  // follows the reloaded window, not the one the setup began with (120).
  seq->programNx = 200;
  ASSERT_EQ(Apply({{"DET.BINX", "2"}}), 0) << Text();
  EXPECT_EQ(calls.Count("seq1 LoadPrgFile (null)"), 1);
  EXPECT_EQ(seq->Win().nx, 200);
  EXPECT_EQ(Size(), std::make_pair(100, 240));
  EXPECT_FALSE(Marked()) << "the change marks are used up";

  // A program that reads the full frame puts the window there; the camera
  // keeps the size the window had when the setup began (200 / 1).
  seq->programNx = 0;
  ASSERT_EQ(Apply({{"DET.BINX", "1"}}), 0) << Text();
  const zyndcs_win_t& w = seq->Win();
  EXPECT_EQ(std::vector<int>({w.strx, w.stry, w.nx, w.ny}), std::vector<int>({1, 1, 0, 0}));
  EXPECT_EQ(Size(), std::make_pair(200, 240));

  // Marks left by a load outside any setup are taken by the next one.
  zyndcs_win_t moved = seq->Win();
  moved.nx = 64;
  moved.nxGiven = 1;
  seq->Win(moved);
  ASSERT_EQ(Apply({{"DET.CON.VERBOSE", "1"}}), 0) << Text();
  EXPECT_EQ(Size(), std::make_pair(64, 240));
}

TEST_F(SrvSetupAo, RefusedSizeFailsTheSetupOnce) {
  seq->programNx = 20000000;
  EXPECT_EQ(Apply({{"DET.BINX", "1"}}), -1);
  EXPECT_EQ(Text(), "AO camera 1 - image dimension out of range (20000000x240)");
  EXPECT_EQ(Size(), std::make_pair(240, 240)) << "nothing stored";
  EXPECT_FALSE(Marked());

  seq->programNx = -1;
  EXPECT_EQ(Apply({{"DET.CON.VERBOSE", "1"}}), 0) << "the refused window is not offered again: " << Text();
  EXPECT_EQ(Apply({{"DET.AO1.NX", "wide"}}), -1);
  EXPECT_EQ(Text(), "AO camera 1 - invalid parameter value");
}

}  // namespace
}  // namespace srvact
