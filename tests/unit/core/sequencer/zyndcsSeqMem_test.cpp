// The sequencer module's program RAM on a simulated board: writing
// programs of every size, the checks that refuse bad records, reading back,
// the comparison with what the module wrote, clearing, and that the RAM is
// never rewritten under a running program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

constexpr int kWords = 2048;
constexpr int kSeqMemExit = 0x70000000;
constexpr int kSeqMemReturn = 0x60000000;

// A recognisable EXEC word for position i.
int SeqMemExec(int i) { return 0x10000800 | (i & 0x7FF); }

// Marks every RAM word with its own garbage value, so that words the
// module does not write stay recognisable.
int Garbage(int i) { return static_cast<int>(0x0BAD0000u) | i; }

class SeqMem : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    Board(seqkit::kBoardSim);
    FillGarbage();
  }

  void FillGarbage() {
    std::vector<int> words(kWords);
    for (int i = 0; i < kWords; ++i) words[static_cast<size_t>(i)] = Garbage(i);
    ASSERT_EQ(ifc.zynbIFC::WriteAddr(zynb_route_t(1), zyndcsSEQ::kRegPrgRam, words.data(), kWords), 0);
    ifc.Clear();
  }

  static zyndcs_seqp_t Program(int length) {
    zyndcs_seqp_t prg;
    for (int i = 0; i < length; ++i) prg.code[static_cast<size_t>(i)] = static_cast<uint32_t>(SeqMemExec(i));
    prg.length = length;
    return prg;
  }

  // A main program of 10 words ending in EXIT and a subroutine of 5 words
  // at address 20 ending in RETURN.
  static zyndcs_seqp_t WithSubroutine() {
    zyndcs_seqp_t prg = Program(10);
    prg.code[9] = kSeqMemExit;
    for (int i = 20; i < 25; ++i) prg.code[static_cast<size_t>(i)] = static_cast<uint32_t>(SeqMemExec(i));
    prg.code[24] = kSeqMemReturn;
    prg.subrt[0].address = 20;
    prg.subrt[0].length = 5;
    prg.nsubrt = 1;
    return prg;
  }

  // Starts the simulated board on a program of its own while the module
  // believes it is idle (a start without a loaded program).
  void BoardRunsBehindTheModulesBack() {
    PokeRam(0, SeqMemExec(1));
    ASSERT_EQ(seq.Start(), 0);
    ASSERT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
    int word = 0;
    ASSERT_EQ(ifc.zynbIFC::ReadAddr(zynb_route_t(1), zyndcsSEQ::kRegCtrl, &word, 1), 0);
    ASSERT_NE(word & 0x2, 0) << "the simulated board runs";
    ifc.Clear();
  }

  // Position of the first write to `addr` in the log, or -1.
  int FirstWrite(int addr) const {
    for (size_t i = 0; i < ifc.log.size(); ++i) {
      if (ifc.log[i].write && ifc.log[i].addr == addr) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(SeqMem, WritePrgLaysOutProgramsOfEverySize) {
  struct Case {
    const char* what;
    zyndcs_seqp_t prg;
    // Expected RAM words at some offsets (Garbage(i): not written).
    std::vector<std::pair<int, int>> ram;
  };
  const std::vector<Case> cases = {
      {"empty", Program(0), {{0, 0}, {1, kSeqMemExit}, {2, kSeqMemExit}, {3, Garbage(3)}}},
      {"10 words and a subroutine",
       WithSubroutine(),
       {{0, SeqMemExec(0)},
        {9, kSeqMemExit},
        {10, Garbage(10)},
        {19, Garbage(19)},
        {20, SeqMemExec(20)},
        {24, kSeqMemReturn},
        {25, kSeqMemExit},
        {26, Garbage(26)}}},
      {"2047 words", Program(2047), {{0, SeqMemExec(0)}, {2046, SeqMemExec(2046)}, {2047, kSeqMemExit}}},
      {"2048 words", Program(2048), {{0, SeqMemExec(0)}, {2047, SeqMemExec(2047)}}},
  };
  for (const Case& c : cases) {
    FillGarbage();
    seqkit::TestSeq s(&ifc, zynb_route_t(1));
    ASSERT_EQ(s.WritePrg_(c.prg), 0) << c.what << ": " << s.ErrMsg();
    const std::vector<int> ram = RamWords(0, kWords);
    for (const auto& [offset, word] : c.ram) {
      EXPECT_EQ(ram[static_cast<size_t>(offset)], word) << c.what << " word " << offset;
    }
    EXPECT_EQ(s.CheckSeqRam(), 0) << c.what << ": " << s.ErrMsg();
  }
}

TEST_F(SeqMem, TheMainProgramGoesInOneBlock) {
  ASSERT_EQ(seq.WritePrg_(Program(2048)), 0);
  const std::vector<seqkit::Access> writes = ifc.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].addr, 0x4000);
  EXPECT_EQ(writes[0].words.size(), 2048u);
}

TEST_F(SeqMem, BadProgramRecordsAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    zyndcs_seqp_t prg;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({"too long", Program(2049 - 1), "sequencer program length out of range"});
  cases.back().prg.length = 2049;
  cases.push_back({"negative subroutine", WithSubroutine(), "subroutine [0] address/size out of range"});
  cases.back().prg.subrt[0].address = -1;
  cases.push_back({"subroutine past the end", WithSubroutine(), "subroutine [1] address/size out of range"});
  cases.back().prg.subrt[1].address = 2040;
  cases.back().prg.subrt[1].length = 9;
  cases.back().prg.nsubrt = 2;
  cases.push_back({"negative subroutine length", WithSubroutine(), "subroutine [0] address/size out of range"});
  cases.back().prg.subrt[0].length = -3;
  cases.push_back({"subroutine count", WithSubroutine(), "number of subroutines out of range (65)"});
  cases.back().prg.nsubrt = 65;

  ASSERT_EQ(seq.SetPrg(Program(3)), 0);
  ifc.Clear();
  for (const Case& c : cases) {
    EXPECT_NE(seq.SetPrg(c.prg), 0) << c.what;
    EXPECT_STREQ(seq.ErrMsg(), c.text) << c.what;
    EXPECT_NE(seq.WritePrg_(c.prg), 0) << c.what;
    EXPECT_TRUE(ifc.Writes().empty()) << c.what;
    EXPECT_EQ(seq.Prg().length, 3) << c.what;
  }
}

TEST_F(SeqMem, SetPrgKeepsTheProgramOnlyWhenItWasWritten) {
  ASSERT_EQ(seq.SetPrg(WithSubroutine()), 0);
  EXPECT_EQ(seq.PrgValid(), 1);
  EXPECT_EQ(seq.Prg().nsubrt, 1);

  // A write that fails half way: the words before it stay, the loaded
  // program does not change and the image holds only what reached the RAM.
  zyndcs_seqp_t longer = WithSubroutine();
  longer.length = 12;
  ifc.failWriteAt = zyndcsSEQ::kRegPrgRam + 20;
  EXPECT_NE(seq.SetPrg(longer), 0);
  EXPECT_NE(std::string(seq.ErrMsg()).find("write failed (0x00004014)"), std::string::npos) << seq.ErrMsg();
  EXPECT_EQ(seq.Prg().length, 10);
  ifc.failWriteAt = -1;
  EXPECT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();
}

TEST_F(SeqMem, CheckSeqRamFindsACorruptedWord) {
  ASSERT_EQ(seq.SetPrg(WithSubroutine()), 0);
  ASSERT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();
  PokeRam(22, 0x12345678);
  EXPECT_NE(seq.CheckSeqRam(), 0);
  EXPECT_STREQ(seq.ErrMsg(), "program RAM mismatch at offset 22 (exp:0x10000816, got:0x12345678)");
}

TEST_F(SeqMem, CheckSeqRamJudgesOnlyWordsTheModuleWrote) {
  // Words 10 to 19 hold whatever the board had: no false failure.
  ASSERT_EQ(seq.SetPrg(WithSubroutine()), 0);
  EXPECT_EQ(RamWords(15, 1)[0], Garbage(15));
  EXPECT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();

  // The comparison ends with the second EXIT: the main program's and the
  // closing one at word 25.
  PokeRam(30, 0x5555);
  EXPECT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();

  // After clearing, words 0 to 2 are compared and nothing behind them.
  ASSERT_EQ(seq.ClearPrgFile(), 0);
  PokeRam(3, 0x7777);
  EXPECT_EQ(seq.CheckSeqRam(), 0) << seq.ErrMsg();
  PokeRam(1, 0);
  EXPECT_NE(seq.CheckSeqRam(), 0);
  EXPECT_STREQ(seq.ErrMsg(), "program RAM mismatch at offset 1 (exp:0x70000000, got:0x00000000)");
}

TEST_F(SeqMem, GetPrgReadsTheWholeRam) {
  ASSERT_EQ(seq.SetPrg(Program(5)), 0);
  zyndcs_seqp_t out;
  out.nsubrt = 3;
  ASSERT_EQ(seq.GetPrg(&out), 0);
  EXPECT_EQ(out.length, 2048);
  EXPECT_EQ(out.nsubrt, 0);
  EXPECT_EQ(out.code[4], static_cast<uint32_t>(SeqMemExec(4)));
  EXPECT_EQ(out.code[5], static_cast<uint32_t>(kSeqMemExit));

  // A first word 0 means no program; while active the read goes in short
  // packets (bit 31 of the address).
  ASSERT_EQ(seq.ClearPrgFile(), 0);
  seq.PrgFileName("prog.seq");
  seq.NewStatus(zyndcsSEQ0::kRunning);
  ifc.Clear();
  ASSERT_EQ(seq.GetPrg(&out), 0);
  EXPECT_EQ(out.length, 0);
  ASSERT_FALSE(ifc.log.empty());
  EXPECT_EQ(static_cast<unsigned>(ifc.log[0].addr), 0x80004000u);
}

TEST_F(SeqMem, ClearPrgFileForgetsTheProgram) {
  zynbPARAM_LIST params;
  params.Add("DET.CHOP.TIM", 2.5);
  zynbPARAM* dit = params.Add("DET.SEQ1.DIT", 1.0);
  dit->SeqMask(0x1);
  seqkit::TestSeq s(&ifc, zynb_route_t(1), &params);
  s.LogLevel(1);
  s.PrgFileName("prog.seq");
  s.PrgFileMark(1);
  s.RealDit(3.0);
  s.PulseTime(0.5);
  s.PrgParams().Add("DET.X", "1");
  ASSERT_EQ(s.SetPrg(Program(4)), 0);

  ASSERT_EQ(s.ClearPrgFile(), 0) << s.ErrMsg();
  EXPECT_EQ(s.PrgFileName(), "");
  EXPECT_EQ(s.PrgFileMark(), 0);
  EXPECT_EQ(s.NotStarted(), 1);
  EXPECT_EQ(s.BreakTmoCache(), 0);
  EXPECT_EQ(s.BreakTmoInvalid(), 0);
  EXPECT_DOUBLE_EQ(s.RealDit(), 0.0);
  EXPECT_DOUBLE_EQ(s.PulseTime(), 0.0);
  EXPECT_TRUE(s.PrgParams().Empty());
  double chop = -1.0;
  ASSERT_EQ(params.ValDouble("DET.CHOP.TIM", chop), 0);
  EXPECT_DOUBLE_EQ(chop, 0.0);
  EXPECT_EQ(dit->SeqMask(), 0u);
  EXPECT_EQ(RamWords(0, 4), (std::vector<int>{0, kSeqMemExit, kSeqMemExit, SeqMemExec(3)}));
  EXPECT_TRUE(s.Logged("zyndcsSEQ1: clearing program RAM\n"));

  // Offline: only the program is forgotten.
  ifc.Close();
  ifc.Clear();
  EXPECT_EQ(s.ClearPrgFile(), 0);
  EXPECT_TRUE(ifc.log.empty());
}

// The RAM never changes under a running program, also when the module's
// status code says idle but the board runs.
TEST_F(SeqMem, ProgramRamIsNeverRewrittenUnderARunningSequencer) {
  struct Case {
    const char* what;
    std::function<int(zyndcsSEQ&)> op;
  };
  const std::vector<Case> cases = {
      {"SetPrg", [](zyndcsSEQ& s) { return s.SetPrg(Program(4)); }},
      {"WritePrg_", [](zyndcsSEQ& s) { return s.WritePrg_(Program(4)); }},
      {"ClearPrgFile", [](zyndcsSEQ& s) { return s.ClearPrgFile(); }},
  };
  for (const Case& c : cases) {
    BoardRunsBehindTheModulesBack();
    ASSERT_EQ(c.op(seq), 0) << c.what << ": " << seq.ErrMsg();
    const int stop = FirstWrite(zyndcsSEQ::kRegCtrl);
    const int ram = FirstWrite(zyndcsSEQ::kRegPrgRam);
    ASSERT_GE(stop, 0) << c.what;
    ASSERT_GT(ram, stop) << c.what;
    EXPECT_EQ(ifc.log[static_cast<size_t>(stop)].words, std::vector<int>{0x8000}) << c.what;
  }

  // A running status code is enough, whatever the board says.
  seq.PrgFileName("prog.seq");
  seq.NewStatus(zyndcsSEQ0::kRunning);
  ifc.Clear();
  ASSERT_EQ(seq.SetPrg(Program(4)), 0);
  ASSERT_GE(FirstWrite(zyndcsSEQ::kRegCtrl), 0);
  EXPECT_LT(FirstWrite(zyndcsSEQ::kRegCtrl), FirstWrite(zyndcsSEQ::kRegPrgRam));
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);

  // An idle board is not stopped.
  ifc.Clear();
  ASSERT_EQ(seq.SetPrg(Program(4)), 0);
  EXPECT_EQ(FirstWrite(zyndcsSEQ::kRegCtrl), -1);
}

}  // namespace
