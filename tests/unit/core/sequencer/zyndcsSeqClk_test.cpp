// Clock-pattern files loaded into and saved from the sequencer module on a
// simulated link: the demo file, files written by the module loaded back,
// bad files refused with their line while table, state store, initial
// pattern and RAM stay as they were (also offline, and when the RAM write
// fails half-way), the initial pattern a file gives, and the dispatch by
// extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zyndcsSeqPatKit.h"

namespace {

using patkit::SimSeqTest;

const std::string kDemo = std::string(ZYN_SOURCE_DIR) + "/config/zyndcsDemo.clk";

// Everything a load may change, for comparison.
struct ClkLoadSnapshot {
  struct Entry {
    int address;
    int nstates;
    unsigned time;
    std::string name;
    std::vector<zyndcs_pat_st_t> states;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  std::vector<zyndcs_pat_st_t> store;
  int initLow = 0;
  int initHigh = 0;
  std::string clkFile;
  bool operator==(const ClkLoadSnapshot&) const = default;
};

ClkLoadSnapshot Take(const zyndcsSEQ& seq) {
  ClkLoadSnapshot snap;
  for (int i = 0; i < zyndcsSEQ::kNumPat; ++i) {
    const zyndcs_pat_t& p = *seq.Pat(i);
    ClkLoadSnapshot::Entry e{p.address, p.nstates, p.time, p.name, {}};
    if (p.Defined()) e.states.assign(p.states, p.states + p.nstates);
    snap.entries.push_back(std::move(e));
  }
  snap.store = seq.PatStore();
  snap.initLow = seq.InitPatLow();
  snap.initHigh = seq.InitPatHigh();
  snap.clkFile = seq.ClkFileName();
  return snap;
}

class ClkLoadTest : public SimSeqTest {
 protected:
  // Both pattern RAM halves.
  std::vector<uint32_t> PatRam() {
    std::vector<uint32_t> ram = Ram(zyndcsSEQ::kRegPatLow, 2048);
    const std::vector<uint32_t> high = Ram(zyndcsSEQ::kRegPatHigh, 2048);
    ram.insert(ram.end(), high.begin(), high.end());
    return ram;
  }
};

TEST_F(ClkLoadTest, DemoClockFileLoads) {
  ASSERT_EQ(seq_.LoadClkFile(kDemo.c_str()), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.ClkFileName(), kDemo);
  EXPECT_TRUE(seq_.Logged("zyndcsSEQ1: loading " + kDemo));
  const std::vector<std::string> names = {"Idle", "ParallelShift", "SerialRead", "FrameStart", "Dump"};
  const std::vector<int> addresses = {0, 1, 7, 15, 17};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(seq_.Pat(i)->name, names[static_cast<size_t>(i - 1)]);
    EXPECT_EQ(seq_.Pat(i)->address, addresses[static_cast<size_t>(i - 1)]);
  }
  EXPECT_FALSE(seq_.Pat(6)->Defined());
  // V1 and SW (lines 1 and 9) high while idle.
  EXPECT_EQ(seq_.InitPatLow(), 0x101);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0x101u);
  // The convert strobe (line 33) in state 7 of the pixel read, SYNC in the
  // first state of the frame start.
  EXPECT_EQ(seq_.Pat(3)->states[6].high & 0x1u, 0x1u);
  EXPECT_EQ(seq_.Pat(3)->states[6].dwell, 20);
  EXPECT_EQ(seq_.Pat(3)->states[6].permit, 0);
  EXPECT_EQ(seq_.Pat(4)->states[0].high, zyndcs_pat_st_t::kSync);
  EXPECT_EQ(seq_.CheckPatRam(), seq_.Success()) << seq_.ErrMsg();
}

TEST_F(ClkLoadTest, WrittenFilesLoadBackToIdenticalPatterns) {
  ASSERT_EQ(seq_.LoadClkFile(kDemo.c_str()), seq_.Success()) << seq_.ErrMsg();
  // An edited pattern with every kind of state bit, beyond the demo's.
  ASSERT_EQ(seq_.SetPatClk(2, 62, "000001"), seq_.Success()) << seq_.ErrMsg();
  ASSERT_EQ(seq_.SetPatClk(2, 63, "100000"), seq_.Success()) << seq_.ErrMsg();
  const ClkLoadSnapshot loaded = Take(seq_);
  const std::vector<uint32_t> ram = PatRam();
  for (const char* name : {"saved.clk", "saved.bclk"}) {
    const std::string path = dir_.Path(name);
    ASSERT_EQ(seq_.SaveClkFile(path.c_str()), seq_.Success()) << seq_.ErrMsg();
    ASSERT_EQ(seq_.LoadClkFile(""), seq_.Success()) << seq_.ErrMsg();
    EXPECT_FALSE(seq_.Pat(1)->Defined()) << name;
    EXPECT_EQ(seq_.ClkFileName(), "") << name;
    ASSERT_EQ(seq_.LoadClkFile(path.c_str()), seq_.Success()) << name << ": " << seq_.ErrMsg();
    ClkLoadSnapshot back = Take(seq_);
    back.clkFile = loaded.clkFile;
    EXPECT_EQ(back, loaded) << name;
    EXPECT_EQ(PatRam(), ram) << name;
    EXPECT_EQ(seq_.CheckPatRam(), seq_.Success()) << name << ": " << seq_.ErrMsg();
  }
}

TEST_F(ClkLoadTest, BadFilesAreRefusedWithTheirLineAndChangeNothing) {
  ASSERT_EQ(seq_.LoadClkFile(kDemo.c_str()), seq_.Success()) << seq_.ErrMsg();
  const ClkLoadSnapshot before = Take(seq_);
  const std::vector<uint32_t> ram = PatRam();
  // 1024 + 1024 states in the binary form: the data words run out first
  // (6144 at most), on line 2051.
  std::string fullBin;
  for (int index : {1, 2}) {
    fullBin += std::to_string(index) + "\n";
    for (int s = 0; s < 1024; ++s) fullBin += "0x2000 0 0\n";
    fullBin += "!\n";
  }
  struct Case {
    const char* file;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"token.bclk", "1 0x2000 1 0 !\n2 0x2000 1 0\nbogus !\n", "invalid token <bogus> - line 3"},
      {"full.clk", "DET.PAT1.NSTAT 1024\nDET.PAT2.NSTAT 1024\n", "address mapping failed - out of memory - line 2"},
      {"full.bclk", fullBin, "maximum RAM size reached - line 2051"},
      {"dwell.clk", "DET.PAT1.NAME big\nDET.PAT1.NSTAT 2\n\nDET.PAT1.DTV \"5,70000\"\n",
       "dwell-time out of range in pattern big (address 0) state 1 - line 4"},
      {"short.clk", "DET.PAT1.NAME small\nDET.PAT1.NSTAT 2\nDET.PAT1.DTV \"1,5\"\n",
       "pattern <small> state 0 dwell-time is below limit (2 ticks) - line 3"},
      {"short.bclk", "\n1 0x1000 5 0 !", "pattern <Pattern-1> state 0 dwell-time is below limit (2 ticks) - line 2"},
      {"name.clk", "DET.PAT1.NAME " + std::string(130, 'x') + "\nDET.PAT1.NSTAT 1\n",
       "pattern name too long (130 characters, at most 127) - line 1"},
      {"name.bclk", "# <" + std::string(128, 'x') + ">\n1 0x2000 1 0 !",
       "pattern name too long (128 characters, at most 127) - line 1"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Write(c.file, c.text);
    EXPECT_NE(seq_.LoadClkFile(path.c_str()), seq_.Success()) << c.file;
    EXPECT_EQ(seq_.ErrText(), c.error) << c.file;
    EXPECT_EQ(Take(seq_), before) << c.file;
    EXPECT_EQ(PatRam(), ram) << c.file;
  }
  const std::string missing = dir_.Path("missing.bclk");
  EXPECT_NE(seq_.LoadClkFile(missing.c_str()), seq_.Success());
  EXPECT_EQ(seq_.ErrText(), "unable to open file <" + missing + "> - No such file or directory");
  EXPECT_EQ(Take(seq_), before);
}

// Offline the RAM cannot be written: a good file is refused, and the
// patterns the module holds stay exactly as they were (they must not be
// emptied while the saved setup waits for a connection).
TEST_F(ClkLoadTest, OfflineLoadKeepsThePatterns) {
  ASSERT_EQ(seq_.LoadClkFile(kDemo.c_str()), seq_.Success()) << seq_.ErrMsg();
  const ClkLoadSnapshot before = Take(seq_);
  ifc_.Close();
  // Same initial pattern (no register access before the patterns), and a
  // different one (the initial pattern itself cannot be set).
  const std::string same = dir_.Write(
      "same.clk", "DET.PAT.INIT1 1\nDET.PAT.INIT9 1\nDET.PAT1.NAME other\nDET.PAT1.NSTAT 1\nDET.PAT1.DTV 9\n");
  const std::string other = dir_.Write("other.bclk", "1 0x2000 7 0 !");
  for (const std::string& path : {same, other}) {
    EXPECT_NE(seq_.LoadClkFile(path.c_str()), seq_.Success()) << path;
    EXPECT_EQ(Take(seq_), before) << path;
  }
  EXPECT_EQ(seq_.ErrText(), "cannot set initial pattern - system is not online");
}

// A RAM write that fails half-way through the commit (here: the running
// sequencer refuses to stop) puts table, initial pattern and RAM back.
TEST_F(ClkLoadTest, FailedCommitRestoresTableAndRam) {
  ASSERT_EQ(seq_.LoadClkFile(kDemo.c_str()), seq_.Success()) << seq_.ErrMsg();
  const ClkLoadSnapshot before = Take(seq_);
  const std::vector<uint32_t> ram = PatRam();
  const std::string path = dir_.Write("next.bclk", "3 0x2000 7 0 0x3000 8 1 !");
  Running();
  seq_.failStops = 1;
  EXPECT_NE(seq_.LoadClkFile(path.c_str()), seq_.Success());
  EXPECT_EQ(seq_.ErrText(), "stop refused");
  EXPECT_EQ(Take(seq_), before);
  EXPECT_EQ(PatRam(), ram);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0x101u);
  EXPECT_EQ(seq_.StatusCode(), zyndcsSEQ::kIdle);  // stopped for the restore
  EXPECT_EQ(seq_.CheckPatRam(), seq_.Success()) << seq_.ErrMsg();
}

TEST_F(ClkLoadTest, InitialPatternOfABinaryFile) {
  const std::string init = dir_.Write("init.bclk", "1 0x2000 0x30 0 !\n0 0b0 0b1111 0 !");
  ASSERT_EQ(seq_.LoadClkFile(init.c_str()), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.InitPatLow(), 0xF);
  EXPECT_EQ(seq_.InitPatHigh(), 0);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0xFu);

  // While the initial pattern follows a pattern, the file's is not taken:
  // the pattern's new last state is.
  ASSERT_EQ(seq_.InitPatLast(1), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.InitPatLow(), 0x30);
  const std::string next = dir_.Write("next.bclk", "1 0x2000 0x44 0 !\n0 0b0 0b11 0 !");
  ASSERT_EQ(seq_.LoadClkFile(next.c_str()), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.InitPatLow(), 0x44);
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegInitLow), 0x44u);
}

TEST_F(ClkLoadTest, DispatchByExtension) {
  ASSERT_EQ(seq_.LoadClkFile(kDemo.c_str()), seq_.Success()) << seq_.ErrMsg();
  const ClkLoadSnapshot before = Take(seq_);
  const std::string text = dir_.Write("patterns.txt", "DET.PAT1.NSTAT 1\n");
  EXPECT_NE(seq_.LoadClkFile(text.c_str()), seq_.Success());
  EXPECT_EQ(seq_.ErrText(), "unsupported clock pattern file format");
  EXPECT_NE(seq_.SaveClkFile(dir_.Path("out.txt").c_str()), seq_.Success());
  EXPECT_EQ(seq_.ErrText(), "unsupported clock pattern file format");
  const std::string longName(256, 'a');
  EXPECT_NE(seq_.LoadClkFile(longName.c_str()), seq_.Success());
  EXPECT_EQ(seq_.ErrText(), "filename is too long");
  EXPECT_EQ(Take(seq_), before);

  // A directory that cannot take the file.
  EXPECT_NE(seq_.SaveClkFile((dir_.Path("none") + "/x.clk").c_str()), seq_.Success());
  EXPECT_NE(seq_.ErrText().find("cannot create"), std::string::npos) << seq_.ErrText();

  // No name: back to no patterns and a cleared RAM.
  ASSERT_EQ(seq_.LoadClkFile(nullptr), seq_.Success()) << seq_.ErrMsg();
  EXPECT_EQ(seq_.ClkFileName(), "");
  EXPECT_FALSE(seq_.Pat(3)->Defined());
  EXPECT_EQ(Ram1(zyndcsSEQ::kRegPatLow + 7), 0u);
}

}  // namespace
