// The control words the sequencer module writes (register 0x6000) for each
// operation, by board revision and generation, and the settings behind
// them: which boards have the trigger-mode bit and register, and how the
// run-control setters, trigger mode and start behave.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

// Every setting that shows in the flag bits switched to its non-default
// value: run control, external convert and sync off, trigger mode and
// break mode on.
void AllFlags(zyndcsSEQ& seq) {
  ASSERT_EQ(seq.RunCtrl(0), 0);
  ASSERT_EQ(seq.CvtExt(0), 0);
  ASSERT_EQ(seq.SyncExt(0), 0);
  ASSERT_EQ(seq.TriggerOn(1), 0);
  seq.BreakFlag(1);
}

struct SeqCtrlWordsBoard {
  const char* name;
  int id;
  int kind;
};

// First generation on an old board (no trigger-mode bit), first and second
// generation on a current board.
const SeqCtrlWordsBoard kOld1{"rev3_gen1", seqkit::kBoardRev3, 2};
const SeqCtrlWordsBoard kNew1{"rev5_gen1", seqkit::kBoardSim, 2};
const SeqCtrlWordsBoard kNew2{"rev5_gen2", seqkit::kBoardSim, 0x10002};

struct Op {
  const char* name;
  int status;       // status code before the operation (with a program loaded)
  int boardStatus;  // status word the board answers (-1: the simulator's)
  std::function<int(zyndcsSEQ&)> run;
};

const std::vector<Op> kOps = {
    {"Start", 0, -1, [](zyndcsSEQ& s) { return s.Start(); }},
    {"Step", 0, -1, [](zyndcsSEQ& s) { return s.Step(); }},
    {"Pause", 2, -1, [](zyndcsSEQ& s) { return s.Pause(); }},
    {"Trigger1", 1, -1, [](zyndcsSEQ& s) { return s.Trigger(1); }},
    {"Trigger0", 1, -1, [](zyndcsSEQ& s) { return s.Trigger(0); }},
    {"Break1", 2, 0x2, [](zyndcsSEQ& s) { return s.Break(1); }},
    {"Break0", 2, 0x2, [](zyndcsSEQ& s) { return s.Break(0); }},
    {"Align", 0, -1, [](zyndcsSEQ& s) { return s.Align(); }},
    {"Disarm", 0, -1, [](zyndcsSEQ& s) { return s.Disarm(); }},
    {"Stop11", 2, -1, [](zyndcsSEQ& s) { return s.Stop(1, 1); }},
    {"Stop01", 2, -1, [](zyndcsSEQ& s) { return s.Stop(0, 1); }},
};

struct SeqCtrlWordsRow {
  const SeqCtrlWordsBoard* board;
  bool allFlags;
  const char* op;
  std::vector<int> words;
};

// clang-format off
const std::vector<SeqCtrlWordsRow> kTable = {
    // Default settings: no flag bit anywhere.
    {&kNew1, false, "Start",    {0x0001}},
    {&kNew1, false, "Step",     {0x0009}},
    {&kNew1, false, "Pause",    {0x0010}},
    {&kNew1, false, "Trigger1", {0x0080}},
    {&kNew1, false, "Break1",   {0x000A}},
    {&kNew2, false, "Break1",   {0x0008}},
    {&kNew1, false, "Align",    {0x0000}},
    {&kNew1, false, "Disarm",   {0x0002}},
    {&kNew2, false, "Disarm",   {}},
    {&kNew1, false, "Stop11",   {0x8000}},
    {&kNew1, false, "Stop01",   {0x8000, 0x0002}},
    {&kNew2, false, "Stop01",   {0x8000}},

    // Old first-generation board: flags 0x26 (no trigger-mode bit).
    {&kOld1, true, "Start",    {0x0027}},
    {&kOld1, true, "Step",     {0x002F}},
    {&kOld1, true, "Pause",    {0x0036}},
    {&kOld1, true, "Trigger1", {0x00A6}},
    {&kOld1, true, "Trigger0", {0x00A4}},
    {&kOld1, true, "Break1",   {0x0024, 0x00A4, 0x002E}},
    {&kOld1, true, "Break0",   {0x002E}},
    {&kOld1, true, "Align",    {0x0026}},
    {&kOld1, true, "Disarm",   {0x0026}},
    {&kOld1, true, "Stop11",   {0x8000, 0x0026}},
    {&kOld1, true, "Stop01",   {0x8000, 0x0002}},

    // Current first-generation board: flags 0x66.
    {&kNew1, true, "Start",    {0x0067}},
    {&kNew1, true, "Step",     {0x006F}},
    {&kNew1, true, "Pause",    {0x0076}},
    {&kNew1, true, "Trigger1", {0x00E6}},
    {&kNew1, true, "Trigger0", {0x00A4}},
    {&kNew1, true, "Break1",   {0x0024, 0x00A4, 0x002E}},
    {&kNew1, true, "Break0",   {0x002E}},
    {&kNew1, true, "Align",    {0x0066}},
    {&kNew1, true, "Disarm",   {0x0026}},
    {&kNew1, true, "Stop11",   {0x8000, 0x0066}},
    {&kNew1, true, "Stop01",   {0x8000, 0x0002}},

    // Second generation: flags 0x76 (break mode in every word), no pause,
    // no disarm, no trigger before a break.
    {&kNew2, true, "Start",    {0x0077}},
    {&kNew2, true, "Step",     {0x007F}},
    {&kNew2, true, "Pause",    {}},
    {&kNew2, true, "Trigger1", {0x00F6}},
    {&kNew2, true, "Trigger0", {0x00B4}},
    {&kNew2, true, "Break1",   {0x003C}},
    {&kNew2, true, "Break0",   {0x003C}},
    {&kNew2, true, "Align",    {0x0076}},
    {&kNew2, true, "Disarm",   {}},
    {&kNew2, true, "Stop11",   {0x8010, 0x0076}},
    {&kNew2, true, "Stop01",   {0x8010}},
};
// clang-format on

class SeqCtrlWords : public SeqFixture {};

TEST_F(SeqCtrlWords, TableByBoardRevisionAndGeneration) {
  for (const SeqCtrlWordsRow& row : kTable) {
    const auto op =
        std::find_if(kOps.begin(), kOps.end(), [&](const Op& o) { return std::string(o.name) == row.op; });
    ASSERT_NE(op, kOps.end()) << row.op;
    const std::string what = std::string(row.board->name) + (row.allFlags ? " all flags " : " defaults ") + row.op;

    Board(row.board->id);
    seqkit::TestSeq s(&ifc, zynb_route_t(1));
    ASSERT_EQ(s.Initialize(), 0) << s.ErrMsg();
    s.ModKind(row.board->kind);
    if (row.allFlags) AllFlags(s);
    s.PrgFileName("prog.seq");
    s.NewStatus(op->status);
    if (op->boardStatus >= 0) {
      ifc.status = op->boardStatus;
    } else {
      ifc.status.reset();
    }
    ifc.Clear();

    EXPECT_EQ(op->run(s), 0) << what << ": " << s.ErrMsg();
    EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl), row.words) << what;
  }
}

// The flag bits of each setting, one at a time, on a board with and one
// without the trigger-mode bit.
TEST_F(SeqCtrlWords, EachSettingWritesItsBitWhileConnected) {
  struct Case {
    const char* what;
    int board;
    std::function<int(zyndcsSEQ&)> set;
    std::vector<int> words;
  };
  const std::vector<Case> cases = {
      {"RunCtrl(0)", seqkit::kBoardSim, [](zyndcsSEQ& s) { return s.RunCtrl(0); }, {0x02}},
      {"CvtExt(0)", seqkit::kBoardSim, [](zyndcsSEQ& s) { return s.CvtExt(0); }, {0x04}},
      {"SyncExt(0)", seqkit::kBoardSim, [](zyndcsSEQ& s) { return s.SyncExt(0); }, {0x20}},
      {"TriggerOn(1)", seqkit::kBoardSim, [](zyndcsSEQ& s) { return s.TriggerOn(1); }, {0x40}},
      {"TriggerOn(1) old board", seqkit::kBoardRev3, [](zyndcsSEQ& s) { return s.TriggerOn(1); }, {}},
      {"RunCtrl(0) old board, trigger on", seqkit::kBoardRev3,
       [](zyndcsSEQ& s) { s.TriggerOn(1); return s.RunCtrl(0); }, {0x02}},
      {"RunCtrl(0) trigger on", seqkit::kBoardSim,
       [](zyndcsSEQ& s) { s.TriggerOn(1); return s.RunCtrl(0); }, {0x40, 0x42}},
  };
  for (const Case& c : cases) {
    Board(c.board);
    seqkit::TestSeq s(&ifc, zynb_route_t(1));
    ASSERT_EQ(s.Initialize(), 0);
    ifc.Clear();
    EXPECT_EQ(c.set(s), 0) << c.what;
    EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl), c.words) << c.what;
  }
}

TEST_F(SeqCtrlWords, SettingIsKeptOnlyWhenItsWriteWorked) {
  Board(seqkit::kBoardSim);
  ifc.failWriteAt = zyndcsSEQ::kRegCtrl;
  EXPECT_NE(seq.RunCtrl(0), 0);
  EXPECT_NE(std::string(seq.ErrMsg()).find("write failed (0x00006000)"), std::string::npos) << seq.ErrMsg();
  EXPECT_EQ(seq.RunCtrlFlag(), 1);
  EXPECT_NE(seq.TriggerOn(1), 0);
  EXPECT_EQ(seq.TriggerFlag(), 0);
  EXPECT_EQ(seq.ReloadMark(), 0);

  // Without a connection the setting is only stored, for the next Enable.
  ifc.failWriteAt = -1;
  ifc.Close();
  ifc.Clear();
  EXPECT_EQ(seq.RunCtrl(0), 0);
  EXPECT_EQ(seq.RunCtrlFlag(), 0);
  EXPECT_TRUE(ifc.log.empty());
}

TEST_F(SeqCtrlWords, TriggerOnMarksTheProgramForReloadOnlyWhenItChanges) {
  Board(seqkit::kBoardSim);
  EXPECT_EQ(seq.TriggerOn(0), 0);
  EXPECT_EQ(seq.ReloadMark(), 0);
  EXPECT_EQ(seq.TriggerOn(1), 0);
  EXPECT_EQ(seq.ReloadMark(), 1);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: trigger-mode on\n"));
}

// Which boards have the trigger-mode bit and the trigger-mode register.
TEST_F(SeqCtrlWords, BoardRevisionDecidesTriggerModeBitAndRegister) {
  struct Case {
    int id;
    int bit;
    int reg;
  };
  const Case cases[] = {
      {0x00001, 0, 0},  // type 1, revision 0
      {seqkit::kBoardRev3, 0, 0},
      {0x00401, 1, 0},  // 4.0.0
      {seqkit::kBoardRev563, 1, 0},
      {seqkit::kBoardRev564, 1, 1},
      {0x07501, 1, 1},  // 5.7.0
      {0x00601, 1, 1},  // 6.0.0
      {seqkit::kBoardSim, 1, 1},
      {seqkit::kBoardType2, 1, 0},
      {0x00302, 1, 0},  // type 2, revision 3: the rule is for type-1 boards
  };
  for (const Case& c : cases) {
    Board(c.id);
    EXPECT_EQ(seq.HasTrigModeBit(), c.bit) << std::hex << c.id;
    EXPECT_EQ(seq.HasTrigModeReg(), c.reg) << std::hex << c.id;
  }
}

TEST_F(SeqCtrlWords, TriggerModeWritesTheRegisterWhereTheBoardHasIt) {
  struct Case {
    int board;
    int protocol;
    int mode;
    std::vector<int> words;  // to 0xE006
    const char* line;
  };
  const std::vector<Case> cases = {
      {seqkit::kBoardSim, 0, 0x200, {0x200}, "zyndcsSEQ1: shutter mode\n"},
      {seqkit::kBoardSim, 0, 1, {0x200}, "zyndcsSEQ1: shutter mode\n"},
      {seqkit::kBoardSim, 0, 0x33, {0x33}, "zyndcsSEQ1: trigger mode 0x00000033\n"},
      {seqkit::kBoardSim, 0, 0, {0}, "zyndcsSEQ1: direct trigger mode\n"},
      {seqkit::kBoardSim, 3, 0x200, {}, nullptr},
      {seqkit::kBoardRev563, 0, 0x200, {}, "zyndcsSEQ1: trigger mode 512 (not implemented)\n"},
      {seqkit::kBoardRev563, 0, 1, {}, "zyndcsSEQ1: shutter mode (not implemented)\n"},
      {seqkit::kBoardRev563, 0, 0, {}, "zyndcsSEQ1: direct trigger mode (hard-coded)\n"},
  };
  for (const Case& c : cases) {
    Board(c.board);
    ifc.protocol = c.protocol;
    seq.lines.clear();
    EXPECT_EQ(seq.TriggerMode(c.mode), 0);
    EXPECT_EQ(seq.TriggerModeValue(), c.mode);
    EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegTrigMode), c.words) << c.mode;
    if (c.line != nullptr) {
      EXPECT_TRUE(seq.Logged(c.line)) << c.line;
    }
  }
  ifc.protocol = 0;
  Board(seqkit::kBoardSim);
  ifc.failWriteAt = zyndcsSEQ::kRegTrigMode;
  EXPECT_NE(seq.TriggerMode(5), 0);
  EXPECT_EQ(seq.TriggerModeValue(), 0);
}

// A start writes even without a program; only a loaded program runs.
TEST_F(SeqCtrlWords, StartClearsTheTriggerCountsAndRunsOnlyALoadedProgram) {
  Board(seqkit::kBoardSim);
  EXPECT_EQ(seq.Start(), 0);
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegCtrl), std::vector<int>{0x0001});
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
  EXPECT_EQ(seq.NotStarted(), 1);

  seq.PrgFileName("prog.seq");
  EXPECT_EQ(seq.Start(), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kRunning);
  EXPECT_STREQ(seq.StatusString(), "running");
  EXPECT_EQ(seq.NotStarted(), 0);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: starting\n"));

  // A start that cannot reach the board is reported and changes nothing.
  seq.NewStatus(zyndcsSEQ0::kIdle);
  ifc.failWriteAt = zyndcsSEQ::kRegCtrl;
  EXPECT_NE(seq.Start(), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kIdle);
}

TEST_F(SeqCtrlWords, PauseOnlyActsOnAnActiveFirstGenerationSequencer) {
  Board(seqkit::kBoardSim);
  seq.PrgFileName("prog.seq");
  EXPECT_EQ(seq.Pause(), 0);  // idle
  EXPECT_TRUE(ifc.WordsTo(zyndcsSEQ::kRegCtrl).empty());
  seq.NewStatus(zyndcsSEQ0::kWaiting);
  EXPECT_EQ(seq.Pause(), 0);
  EXPECT_EQ(seq.StatusCode(), zyndcsSEQ0::kPaused);
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: pause\n"));
}

}  // namespace
