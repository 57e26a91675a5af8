// What a program load and a setup hand on beyond the sequencer, on a server
// online on the front-end simulator: the acquisition module's window marks
// and payload from the program's keywords, and the SELEX configuration
// that a setup leaves pending.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSrvActTestKit.h"

namespace {

// The simulated system with acquisition module 1 (fed by sequencer 1).
class SeqPrgAcq : public srvact::SimSystem {
 protected:
  void SetUp() override {
    Start("DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n");
    ASSERT_EQ(srv.NumAcq(), 1);
    const zyndcs_test::CmdResult online = zyndcs_test::RunLine(srv, "online");
    ASSERT_EQ(online.result, 0) << online.reply;
    acq = srv.Acq(0);
    ASSERT_NE(acq, nullptr);
  }

  // A program whose Python script returns `results`.
  std::string Program(const std::vector<std::pair<std::string, std::string>>& results) {
    std::string text = "SCRIPT !python\n";
    for (const auto& [name, value] : results) text += "result('" + name + "', '" + value + "')\n";
    text += "SCRIPT_END\nEXIT\n";
    const std::string path = (dir.Path() / ("p" + std::to_string(++files_) + ".seq")).string();
    std::ofstream(path) << text;
    return path;
  }

  zyndcsACQ* acq = nullptr;
  int files_ = 0;
};

TEST_F(SeqPrgAcq, TheProgramsWindowAndPayloadReachTheAcquisitionModule) {
  zyndcsSEQ0* seq = srv.SeqFn(0);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> results;
    int fromSetupX, fromSetupY;
    int payload;  // -1: twice the sequencer's payload value
  };
  const std::vector<Case> cases = {
      {"payload and columns", {{"DET.ACQ1.PAYLOAD", "12"}, {"DET.ACQ1.WIN.NX", "64"}}, 0, 1, 12},
      {"rows only", {{"DET.ACQ1.WIN.STRY", "3"}}, 1, 0, -1},
      {"both by their start and size", {{"DET.ACQ1.WIN.STRX", "1"}, {"DET.ACQ1.WIN.NY", "8"}}, 0, 0, -1},
      {"nothing of the module", {}, 1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acq->payload = 99;
    acq->winFromSetupX = acq->winFromSetupY = 0;
    const int pid = acq->pid;
    ASSERT_EQ(srv.SeqPrgFile_(seq, Program(c.results).c_str()), 0) << srv.ErrMsg();
    EXPECT_EQ(acq->winFromSetupX, c.fromSetupX);
    EXPECT_EQ(acq->winFromSetupY, c.fromSetupY);
    EXPECT_EQ(acq->payload, c.payload >= 0 ? c.payload : 2 * seq->Payload(0));
    // Every case changes the payload from 99: the process is marked for a
    // relaunch, which the program's setup makes when it has keywords.
    EXPECT_TRUE(acq->pid != pid || acq->restartNeeded == 1);
    // A given payload is consumed by the module, not left to the setup.
    EXPECT_EQ(seq->DevParams().Get("DET.ACQ1.PAYLOAD"), nullptr);
  }

  // The same payload again is no change: no relaunch.
  ASSERT_EQ(srv.SeqPrgFile_(seq, Program({{"DET.ACQ1.PAYLOAD", "12"}}).c_str()), 0) << srv.ErrMsg();
  const int pid = acq->pid;
  acq->restartNeeded = 0;
  ASSERT_EQ(srv.SeqPrgFile_(seq, Program({{"DET.ACQ1.PAYLOAD", "12"}}).c_str()), 0) << srv.ErrMsg();
  EXPECT_EQ(acq->pid, pid);
  EXPECT_EQ(acq->restartNeeded, 0);

  // A payload that is not a number of 0 or more is refused and not stored.
  for (const char* bad : {"-4", "lots", "1e30"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(srv.SeqPrgFile_(seq, Program({{"DET.ACQ1.PAYLOAD", bad}}).c_str()), -1);
    EXPECT_EQ(std::string(srv.ErrMsg()), "invalid payload <" + std::string(bad) + "> for acquisition module 1");
    EXPECT_EQ(acq->payload, 12);
  }
}

// ---- SELEX configuration at the end of a setup ----

using SeqSlxSetup = srvact::SimSystem;

TEST_F(SeqSlxSetup, APendingConfigurationSetsTheWindowAndShiftsOut) {
  Start();
  auto* seq = dynamic_cast<zyndcsSEQ*>(srv.SeqFn(0));
  ASSERT_NE(seq, nullptr);

  // Offline the configuration stays pending.
  ASSERT_EQ(zyndcs_test::RunLine(srv, "setup DET.SEQ1.SLX.ENA T DET.SEQ1.SLX.MODE itr").reply, "OK");
  EXPECT_EQ(seq->SlxChanged(), 1);
  EXPECT_EQ(seq->SlxConfigured(), 0);
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();
  seq->SlxChanged(1);

  struct Case {
    const char* setup;
    int strx, stry, nx, ny;
  };
  const std::vector<Case> cases = {
      // Full frame: all ten column groups (the two reference groups too).
      {"DET.SEQ1.SLX.MODE rolling", 1, 1, 320, 256},
      // Windowed: groups 3 and 4, rows 11-30 and 41-45 (the row count is
      // that of the set rows, not their span).
      {"DET.SEQ1.SLX.WIN T DET.SEQ1.SLX.DCOL F DET.SEQ1.SLX.DCOL3 T DET.SEQ1.SLX.DCOL4 T "
       "DET.SEQ1.SLX.DROW1 11 DET.SEQ1.SLX.NDROW1 20 DET.SEQ1.SLX.DROW2 41 DET.SEQ1.SLX.NDROW2 5",
       65, 11, 64, 25},
      // Reference group 9 adds its columns; with the reference pixels off
      // the scan starts at group 2, so the window starts 32 columns less
      // far in, and group 9 still counts.
      {"DET.SEQ1.SLX.DCOL9 T", 65, 11, 96, 25},
      {"DET.SEQ1.SLX.REFPIX F", 33, 11, 96, 25},
      // Only the reference group 10 with nothing else: 32 columns behind
      // the eight groups.
      {"DET.SEQ1.SLX.REFPIX T DET.SEQ1.SLX.DCOL F DET.SEQ1.SLX.DCOL10 T", 289, 11, 32, 25},
      // Windowing on but no readout row window: the full frame again.
      {"DET.SEQ1.SLX.DCOL T DET.SEQ1.SLX.NDROW1 0 DET.SEQ1.SLX.NDROW2 0", 1, 1, 320, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    const zyndcs_test::CmdResult r = zyndcs_test::RunLine(srv, std::string("setup ") + c.setup);
    ASSERT_EQ(r.reply, "OK");
    EXPECT_EQ(seq->SlxChanged(), 0);
    EXPECT_EQ(seq->SlxConfigured(), 1);
    const zyndcs_win_t w = seq->Win();
    EXPECT_EQ(w.strx, c.strx);
    EXPECT_EQ(w.stry, c.stry);
    EXPECT_EQ(w.nx, c.nx);
    EXPECT_EQ(w.ny, c.ny);
  }

  // The last packet shifted out is the R side: 274 bits, LSB at image bit 0.
  EXPECT_NE(seq->ShiftImage()[8], 0u);

  // Nothing pending: a setup leaves the configuration alone.
  seq->SlxConfigured(0);
  ASSERT_EQ(zyndcs_test::RunLine(srv, "setup DET.SEQ1.SOFTMON F").reply, "OK");
  EXPECT_EQ(seq->SlxConfigured(), 0);
  // Disabled: a pending configuration waits.
  ASSERT_EQ(zyndcs_test::RunLine(srv, "setup DET.SEQ1.SLX.ENA F DET.SEQ1.SLX.MODE itr").reply, "OK");
  EXPECT_EQ(seq->SlxChanged(), 1);
  EXPECT_EQ(seq->SlxConfigured(), 0);
}

}  // namespace
