// Binary program files (".bseq"): the blocks that good files place in the
// program RAM, and bad files, which are refused with their text and leave
// the RAM and the loaded program exactly as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

// Feeds text files to the binary program loader and compares the program held in memory with the
// simulated RAM. A file is a series of blocks, each a RAM address followed by its words and closed
// by "!"; the loader places them, runs the loop optimiser and checks the result before it writes
// the RAM. That order is what lets a bad file fail without a trace, so the failure tests load a
// good program first and look for it afterwards.
constexpr uint32_t kSeqBinExit = 0x70000000u;

class SeqBin : public SeqFixture {
 protected:
  // The base set-up has to run first, since Board() works on the fixture it prepares.
  void SetUp() override {
    SeqFixture::SetUp();
    Board(seqkit::kBoardSim);
  }
  seqkit::TempDir dir;
};

TEST_F(SeqBin, GoodFilesPlaceTheirBlocks) {
  struct Case {
    const char* what;
    std::string text;
    int length;
    std::vector<std::pair<int, uint32_t>> code;  // expected program words
  };
  // An address minus 0x4000 is the offset in the program, and the length reaches to the last word
  // placed: a block at 0x4005 gives length 6, with the gap filled with 0. A token that is no
  // number ends the reading, which is fine as long as neither data nor a block mark follows.
  const std::vector<Case> cases = {
      {"one block", "0x4000 0x10000802 0x70000000 !", 2, {{0, 0x10000802u}, {1, kSeqBinExit}}},
      {"comments and two blocks in reverse order",
       "# a program\n0x4005 0x70000000 ! # the end\n0x4000 # start\n 0x10000802 !\n",
       6,
       {{0, 0x10000802u}, {1, 0u}, {4, 0u}, {5, kSeqBinExit}}},
      {"any notation, no closing mark", "16384 0b1 0o7 0x70000000", 3, {{0, 1u}, {1, 7u}, {2, kSeqBinExit}}},
      {"ending token with nothing behind", "0x4000 0x10000802 0x70000000 ! END of program", 2,
       {{1, kSeqBinExit}}},
      {"empty blocks", "! 0x4000 0x10000802 0x70000000 ! !", 2, {{0, 0x10000802u}}},
      {"a block at the last word", "0x4000 0x10000802 ! 0x47FF 0x70000000", 2048, {{2047, kSeqBinExit}}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("good.bseq", c.text);
    ASSERT_EQ(seq.PrgFileBin_(path.c_str()), 0) << c.what << ": " << seq.ErrMsg();
    EXPECT_EQ(seq.Prg().length, c.length) << c.what;
    EXPECT_EQ(seq.Prg().nsubrt, 0) << c.what;
    for (const auto& [offset, word] : c.code) {
      EXPECT_EQ(seq.Prg().code[static_cast<size_t>(offset)], word) << c.what << " word " << offset;
    }
    EXPECT_EQ(seq.CheckSeqRam(), 0) << c.what << ": " << seq.ErrMsg();
  }
  // The two-word program is followed in the RAM by the closing EXIT.
  const std::string path = dir.Write("two.bseq", "0x4000 0x10000802 0x70000000 !");
  ASSERT_EQ(seq.PrgFileBin_(path.c_str()), 0);
  // The third word lies one past the program's length of 2.
  EXPECT_EQ(RamWords(0, 3), (std::vector<int>{0x10000802, 0x70000000, 0x70000000}));
}

TEST_F(SeqBin, TheLoopOptimiserRunsOverTheFile) {
  // EXEC 0 times, then EXEC 3 times: the empty run goes.
  const std::string path = dir.Write("opt.bseq", "0x4000 0x10000002 0x10001802 0x70000000");
  // The repeat count starts at bit 11: 0x10000002 holds 0 and 0x10001802 holds 0x1800 / 0x800 = 3.
  // With the empty run removed the other words move up by one, and the freed last word becomes 0.
  ASSERT_EQ(seq.PrgFileBin_(path.c_str()), 0) << seq.ErrMsg();
  EXPECT_EQ(seq.Prg().code[0], 0x10001802u);
  EXPECT_EQ(seq.Prg().code[1], kSeqBinExit);
  EXPECT_EQ(seq.Prg().code[2], 0u);
}

TEST_F(SeqBin, BadFilesChangeNothing) {
  std::string words2113;
  // The first token is the address, so this makes 2112 data words, more than the 2048 the RAM
  // holds.
  for (int i = 0; i < 2113; ++i) words2113 += i == 0 ? "0x4000 " : "0 ";
  std::string marks2049 = "0x4000 0x70000000 ";
  for (int i = 0; i < 2049; ++i) marks2049 += "! ";
  // "0x" and 126 zeros make 128 characters, one more than a token may have; its value would be a
  // plain 0.
  const std::string longToken = "0x4000 0x" + std::string(126, '0') + " !";

  struct Case {
    const char* what;
    std::string text;
    std::string error;  // "%s" stands for the file's path
  };
  // The address cases lie just outside 0x4000 to 0x47FF. The last case reads without trouble and
  // fails only when its loop is checked, which shows that this check also comes before the RAM is
  // written.
  const std::vector<Case> cases = {
      {"address above the RAM", "0x4800 0x1 !", "invalid RAM address (0x4800)"},
      {"address below the RAM", "0x3fff 0x1", "invalid RAM address (0x3fff)"},
      {"block past the end", "0x47FF 0x1 0x2", "invalid code length (offset=2047, size=2)"},
      {"too many words", words2113, "maximum RAM size reached"},
      {"too many blocks", marks2049, "address index out of range"},
      {"token longer than its field", longToken, "token longer than 127 characters in <%s> line 1"},
      {"data behind an ending token", "0x4000 0x10000802\n0x7000000G 0x70000000 !",
       "invalid token <0x7000000G> in <%s> line 2"},
      {"a block mark behind an ending token", "0x4000 0x70000000 junk !", "invalid token <junk> in <%s> line 1"},
      {"no code at all", "# nothing here\n!\n", "no sequencer program code in <%s>"},
      {"empty file", "", "no sequencer program code in <%s>"},
      {"loop without end", "0x4000 0x20000805 0x10000802 0x70000000", "error parsing loop (loop not closed)"},
  };

  // A loaded program that a bad file must not disturb.
  const std::string goodPath = dir.Write("good.bseq", "0x4000 0x10000802 0x10000803 0x70000000 !");
  ASSERT_EQ(seq.PrgFileBin_(goodPath.c_str()), 0) << seq.ErrMsg();
  // The whole RAM is kept, not just the three words of the program, so that a stray write anywhere
  // is found at the end.
  const std::vector<int> ramBefore = RamWords(0, 2048);

  for (const Case& c : cases) {
    const std::string path = dir.Write("bad.bseq", c.text);
    std::string error = c.error;
    // The path is known only at run time, so it is put into the expected text here.
    const size_t at = error.find("%s");
    if (at != std::string::npos) error.replace(at, 2, path);
    // Drops the accesses recorded so far; the check for no writes then covers this load alone.
    ifc.Clear();
    EXPECT_NE(seq.PrgFileBin_(path.c_str()), 0) << c.what;
    EXPECT_EQ(seq.ErrMsg(), error) << c.what;
    EXPECT_TRUE(ifc.Writes().empty()) << c.what;
    EXPECT_EQ(seq.Prg().length, 3) << c.what;
    EXPECT_EQ(seq.Prg().code[1], 0x10000803u) << c.what;
  }
  EXPECT_EQ(RamWords(0, 2048), ramBefore);
}

TEST_F(SeqBin, FileNamesAreChecked) {
  EXPECT_NE(seq.PrgFileBin_(nullptr), 0);
  EXPECT_STREQ(seq.ErrMsg(), "no sequencer program filename specified");
  // The name itself is refused, with its own text and not the one for a file that cannot be
  // opened.
  const std::string tooLong = dir.Path() + "/" + std::string(300, 'x') + ".bseq";
  EXPECT_NE(seq.PrgFileBin_(tooLong.c_str()), 0);
  EXPECT_STREQ(seq.ErrMsg(), "filename is too long");
  const std::string missing = dir.Path() + "/missing.bseq";
  EXPECT_NE(seq.PrgFileBin_(missing.c_str()), 0);
  EXPECT_EQ(seq.ErrMsg(), "cannot open file <" + missing + "> - No such file or directory");
  // A directory in place of a file has to fail as well; only its path is required in the message,
  // not the exact wording.
  EXPECT_NE(seq.PrgFileBin_(dir.Path().c_str()), 0);
  EXPECT_NE(std::string(seq.ErrMsg()).find(dir.Path()), std::string::npos) << seq.ErrMsg();
}

TEST_F(SeqBin, OtherFormatsGoToTheHook) {
  // No such file exists, yet the error is about the format: the choice by file name comes before
  // any attempt to open it.
  EXPECT_NE(seq.PrgFile("prog.txt"), 0);
  EXPECT_STREQ(seq.ErrMsg(), "unsupported sequencer program file format");
}

}  // namespace
