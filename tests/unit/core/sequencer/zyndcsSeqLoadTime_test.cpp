// The time a loaded program runs: the execution time computed from the
// program words, and programs (the demonstration program of config/ among
// them) loaded into the simulated board, read back and run there for that
// time (virtual time).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

constexpr uint32_t kSeqLoadRunReturn = 0x60000000u;
constexpr uint32_t kSeqLoadRunExit = 0x70000000u;

constexpr uint32_t SeqLoadRunExec(int address, int count) {
  return 0x10000000u | (static_cast<uint32_t>(count) << 11) | static_cast<uint32_t>(address);
}
constexpr uint32_t SeqLoadRunJsr(int address) { return 0x50000800u | static_cast<uint32_t>(address); }

class SeqLoadTime : public SeqFixture {
 protected:
  double Seconds() { return clock->ElapsedMicroseconds() / 1e6; }
};

TEST_F(SeqLoadTime, SubroutinesThatCallEachOtherAreTimedByTheirSize) {
  // Pattern 1 at RAM address 0: 250 ticks.
  zyndcs_pat_ld_t pat;
  pat.address = 0;
  pat.nstates = 1;
  pat.states[0].dwell = 250;
  ASSERT_EQ(seq.SetPat(1, pat), 0) << seq.ErrMsg();

  // Forty routines, each calling the next one twice: 2^40 pattern runs,
  // which a walk of every call would never finish.
  constexpr int kLevels = 40;
  zyndcs_seqp_t prg;
  prg.code[0] = SeqLoadRunJsr(10);
  prg.code[1] = kSeqLoadRunExit;
  for (int level = 0; level < kLevels; ++level) {
    const size_t at = static_cast<size_t>(10 + 3 * level);
    prg.code[at] = SeqLoadRunJsr(10 + 3 * (level + 1));
    prg.code[at + 1] = SeqLoadRunJsr(10 + 3 * (level + 1));
    prg.code[at + 2] = kSeqLoadRunReturn;
  }
  const size_t last = static_cast<size_t>(10 + 3 * kLevels);
  prg.code[last] = SeqLoadRunExec(0, 1);
  prg.code[last + 1] = kSeqLoadRunReturn;
  prg.length = static_cast<int>(last) + 2;

  double t = 0.0;
  ASSERT_EQ(seq.ExecTime(&t, prg.code.data(), 0, prg.length), 0) << seq.ErrMsg();
  EXPECT_DOUBLE_EQ(t, std::ldexp(250 * 1e-8, kLevels));
}

// ---- a loaded program runs on the simulated board for its time ----

class SeqLoadRun : public SeqLoadTime {
 protected:
  void SetUp() override {
    SeqLoadTime::SetUp();
    ASSERT_EQ(seq.Enable(0), 0) << seq.ErrMsg();
    // The board simulator runs a program for the time the module computes.
    seq.TimeSim(1);
    ifc.Clear();
  }

  // Loads `program` (with the patterns of `clk`), reads the program RAM
  // back and runs the program to its end: the board takes the time that
  // ExecTime gives, within one polling period of Wait.
  void LoadReadBackAndRun(const std::string& clk, const std::string& program) {
    ASSERT_EQ(seq.LoadClkFile(clk.c_str()), 0) << clk << ": " << seq.ErrMsg();
    ASSERT_EQ(seq.LoadPrgFile(program.c_str()), 0) << program << ": " << seq.ErrMsg();
    EXPECT_EQ(seq.PrgValid(), 1);
    EXPECT_GT(seq.Prg().length, 0);
    ASSERT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();

    double expected = 0.0;
    ASSERT_EQ(seq.ExecTime(&expected), 0) << seq.ErrMsg();
    ASSERT_GT(expected, 0.0) << "the program must end by itself";
    // The board is told the time as a 32-bit float.
    const double told = static_cast<double>(static_cast<float>(expected));

    constexpr int kPeriodMs = 1;
    const double start = Seconds();
    ASSERT_EQ(seq.Start(), 0) << seq.ErrMsg();
    EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kRunning);
    ASSERT_EQ(seq.Wait(zyndcsSEQ0::kEvtEnd, static_cast<int>(expected) + 10, kPeriodMs), 0) << seq.ErrMsg();
    const double ran = Seconds() - start;
    EXPECT_GE(ran, told - 1e-6) << "ExecTime " << expected;
    EXPECT_LE(ran, told + kPeriodMs / 1000.0 + 1e-6) << "ExecTime " << expected;
    EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  }

  seqkit::TempDir dir;
};

TEST_F(SeqLoadRun, TheDemoProgramLoadsReadsBackAndRunsForItsExecTime) {
  const std::string config = std::string(ZYN_SOURCE_DIR) + "/config/";
  LoadReadBackAndRun(config + "zyndcsDemo.clk", config + "zyndcsDemo.seq");
}

TEST_F(SeqLoadRun, AProgramWithLoopsAndASubroutineRunsForItsExecTime) {
  const std::string clk = dir.Write("run.clk",
                                    "DET.CLK.NUM 2\n"
                                    "DET.PAT1.NAME fast\n"
                                    "DET.PAT1.NSTAT 2\n"
                                    "DET.PAT1.CLK1 \"10\"\n"
                                    "DET.PAT1.DTV \"100,150\"\n"
                                    "DET.PAT2.NAME slow\n"
                                    "DET.PAT2.NSTAT 1\n"
                                    "DET.PAT2.CLK2 \"1\"\n"
                                    "DET.PAT2.DTV \"60000\"\n");
  const std::string program = dir.Write("run.seq",
                                        "SUBRT row\n"
                                        "LOOP 50\n"
                                        "  EXEC 1 20\n"
                                        "  JSR row 3\n"
                                        "END\n"
                                        "EXEC 2 0\n"
                                        "RETURN\n"
                                        "row:\n"
                                        "  EXEC 2 40\n"
                                        "RETURN\n");
  LoadReadBackAndRun(clk, program);
}

TEST_F(SeqLoadRun, TheBoardGetsTheTimeOnlyWithTimingSimulationOn) {
  const std::string clk = dir.Write("t.clk",
                                    "DET.CLK.NUM 1\n"
                                    "DET.PAT1.NSTAT 1\n"
                                    "DET.PAT1.CLK1 \"1\"\n"
                                    "DET.PAT1.DTV \"250\"\n");
  ASSERT_EQ(seq.LoadClkFile(clk.c_str()), 0) << seq.ErrMsg();
  const std::string program = dir.Write("t.seq", "EXEC 1 100\nRETURN\n");
  struct Case {
    int timeSim;
    float seconds;  // first word written to the timing register
  };
  for (const Case& c : {Case{1, 2.5e-4f}, Case{0, 0.0f}}) {
    seq.TimeSim(c.timeSim);
    ifc.Clear();
    seq.lines.clear();
    ASSERT_EQ(seq.LoadPrgFile(program.c_str()), 0) << seq.ErrMsg();
    const std::vector<int> first = ifc.WordsTo(zyndcsSEQ::kRegSimTiming);
    ASSERT_EQ(first.size(), 1u) << c.timeSim;
    EXPECT_EQ(std::bit_cast<float>(first[0]), c.seconds) << c.timeSim;
    EXPECT_TRUE(seq.Logged("zyndcsSEQ1: exec-time = 0.000250 s, break = -1.000000 s, wait = 0\n")) << c.timeSim;
  }
}

}  // namespace
