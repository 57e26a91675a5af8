// Server actions of the sequencer commands on a sequencer module of the
// in-process board simulator: the trigger-period check at its edges, the
// program listing with its execution time, and the server's emulator
// binding.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "zyndcsSrvActTestKit.h"
#include "zyndcsSeqTestKit.h"
#include "zyndcsSeqWords.h"

namespace {

// The kit's words, unqualified in this file's own namespace only: declared
// in the anonymous namespace they would reach every file of the unity batch.
namespace srv_seq_cmd_test {

using seqwords::DefinePattern;
using seqwords::End;
using seqwords::Exec;
using seqwords::Exit;
using seqwords::Loop;
using seqwords::LoopInf;
using seqwords::Prg;

class SrvSeqCmd : public srvact::ActFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
    auto module = std::make_unique<seqkit::TestSeq>(&ifc, zynb_route_t(1));
    seq = static_cast<seqkit::TestSeq*>(ctrl.seq.Add(std::move(module)));
    seq->Instance(0);
    srv.Counts(1, 0);
  }

  // Sync pattern S (one state of `syncTicks`) and idle pattern I (50000
  // ticks): LOOP 3 { S; I x 1999 } puts syncTicks + 1999 x 50000 ticks
  // between two rising edges of the synchronisation bit.
  void Program(int syncTicks) {
    DefinePattern(*seq, 1, 0, {{0, zyndcs_pat_st_t::kSync, syncTicks}});
    DefinePattern(*seq, 2, 10, {{0, 0, 50000}});
    ASSERT_EQ(seq->SetPrg(Prg({Loop(3), Exec(0, 1), Exec(10, 1999), End(), Exit()})), 0) << seq->ErrMsg();
  }

  zynbIFC ifc;
  seqkit::TestSeq* seq = nullptr;
};

TEST_F(SrvSeqCmd, TriggerPeriodsAreComparedInWholeNanoseconds) {
  struct Case {
    int syncTicks;  // interval = syncTicks + 99,950,000 ticks of 10 ns
    double period;
    const char* error;  // null: accepted
  };
  const std::vector<Case> cases = {
      {49900, 1.0, nullptr},                    // 999,999,000 ns
      {49950, 1.0, "TIM period is too small"},  // 999,999,500 ns
      {49900, 0.999999, "TIM period is too small"},
  };
  ASSERT_EQ(srv.CheckTriggerPeriod(1, 1.0), -1);
  EXPECT_EQ(Text(), "sequencer is not in trigger mode");
  ASSERT_EQ(seq->TriggerOn(1), 0) << seq->ErrMsg();
  for (const Case& c : cases) {
    Program(c.syncTicks);
    const int rc = srv.CheckTriggerPeriod(1, c.period);
    if (c.error == nullptr) {
      EXPECT_EQ(rc, 0) << c.syncTicks << " " << c.period << ": " << Text();
    } else {
      EXPECT_EQ(rc, -1) << c.syncTicks << " " << c.period;
      EXPECT_EQ(Text(), c.error);
    }
  }
  // Periods that are no time are refused before anything is compared.
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(srv.CheckTriggerPeriod(1, bad), -1) << bad;
    EXPECT_EQ(Text().rfind("invalid TIM period", 0), 0u) << Text();
  }
  EXPECT_EQ(srv.CheckTriggerPeriod(2, 1.0), -1);
  EXPECT_EQ(Text(), "sequencer module index out of range [1,1]");

  // No synchronisation point at all.
  DefinePattern(*seq, 1, 0, {{0, 0, 100}});
  ASSERT_EQ(seq->SetPrg(Prg({Exec(0, 1), Exit()})), 0);
  EXPECT_EQ(srv.CheckTriggerPeriod(1, 1.0), -1);
  EXPECT_EQ(Text(), "sequencer program has no synchronization point!");
}

TEST_F(SrvSeqCmd, ProgramListingEndsWithItsExecutionTime) {
  DefinePattern(*seq, 1, 0, {{0, 0, 250}});
  ASSERT_EQ(seq->SetPrg(Prg({Loop(4), Exec(0, 100), End(), Exit()})), 0) << seq->ErrMsg();
  std::string out;
  ASSERT_EQ(srv.GetPrg(1, -1, out), 0) << Text();
  // The whole program: the main part, the (empty) subroutine part, the time.
  EXPECT_EQ(out, "# Main Program:\nLOOP 4\n  EXEC 1 100\nEND\nEXIT\n\n\n# Program Execution Time: 0.001000 s\n");

  ASSERT_EQ(seq->SetPrg(Prg({LoopInf(), Exec(0, 1), End(), Exit()})), 0) << seq->ErrMsg();
  ASSERT_EQ(srv.GetPrg(1, 0, out), 0) << Text();
  EXPECT_EQ(out.substr(out.rfind("\n#")), "\n# Program Execution Time: infinite\n");

  ASSERT_EQ(srv.GetPat(1, 1, out), 0) << Text();
  EXPECT_NE(out.find("^   ^   ^   ^   ^   ^   ^   ^    ^   ^   ^   ^   ^   ^   ^   ^  ^\n64  60"),
            std::string::npos)
      << out;
  EXPECT_EQ(srv.GetPrg(2, -1, out), -1);
  EXPECT_EQ(Text(), "sequencer module index out of range [1,1]");
}

}  // namespace srv_seq_cmd_test
}  // namespace
