// The DET.CHIP keywords of the detector configuration's chips and the
// header dump that carries them with the prepared exposure header.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFITS.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ScopedCwd;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// The header text is one run of fixed-size cards without separators, so the cards are found by
// their offset alone.
std::vector<std::string> FitsChipCards(const zynbFITS& header) {
  std::vector<std::string> cards;
  // A rest shorter than a whole card is left out, and an empty header gives no cards.
  for (size_t at = 0; at + zynbFITS::kCardSize <= header.CardsLength(); at += zynbFITS::kCardSize)
    cards.emplace_back(header.Header() + at, zynbFITS::kCardSize);
  return cards;
}

// Where the value of a card begins: after "= " in columns 9-10 of a
// standard card, after " = " of a hierarchical one; npos without a value.
size_t ValueStart(const std::string& card) {
  // Hierarchical cards are tested first because their keyword runs past column 8. The first " = "
  // counts, so a later one inside the value does no harm.
  if (card.rfind("HIERARCH ", 0) == 0) {
    const size_t eq = card.find(" = ");
    return eq == std::string::npos ? eq : eq + 3;
  }
  // The card needs at least 8 characters, as compare throws when it starts beyond the end. A
  // padded END card has no "= " there and gives npos.
  return card.compare(8, 2, "= ") == 0 ? 10 : std::string::npos;
}

// The keyword of a card as written ("HIERARCH DET CHIP NAME", "SIMPLE").
std::string KeyOf(const std::string& card) {
  const size_t start = ValueStart(card);
  // A start of 10 can only mean a standard card: after "HIERARCH " the earliest possible start is
  // 11. For "HIERARCH DET CHIP NAME = ..." the value starts at 25, and taking off the 3 characters
  // of " = " leaves the 22 of the keyword.
  std::string key = card.substr(0, start == std::string::npos ? 8 : (start == 10 ? 8 : start - 3));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// The value of the card with keyword `key` (text up to " /", blanks
// inside a quoted text dropped at its end).
std::string ValueOf(const std::vector<std::string>& cards, const std::string& key) {
  // The first card with the keyword wins; later duplicates are not looked at.
  for (const std::string& card : cards) {
    if (KeyOf(card) != key) continue;
    // Ask only for keywords that carry a value: for a card without one ValueStart gives npos, and
    // substr throws.
    std::string value = card.substr(ValueStart(card));
    // The comment is cut off at the first " /", so this suits only values that do not contain that
    // pair themselves. Without a comment the whole rest of the card is kept.
    value = value.substr(0, value.find(" /"));
    const size_t first = value.find_first_not_of(' ');
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    // Short texts may be padded with blanks inside their quotes: 'CCD A   ' is returned as 'CCD
    // A', with the quotes kept so that a text still differs from a number.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      std::string inner = value.substr(1, value.size() - 2);
      while (!inner.empty() && inner.back() == ' ') inner.pop_back();
      value = "'" + inner + "'";
    }
    return value;
  }
  // A marker rather than an empty string, because a card whose value is blank returns an empty
  // string.
  return "<none>";
}

// Newlines are taken off, so each line can be handled like a card. A file that cannot be opened
// gives an empty list, not an error.
std::vector<std::string> FitsChipLines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FitsChip : public ::testing::Test {
 protected:
  void SetUp() override {
    // "dump" needs a logged-in client: the password file lies beside the
    // configuration.
    const std::string cfg = (dir_.Path() / "empty.cfg").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server reads it.
    std::ofstream(cfg) << "# no devices, no modules\n";
    std::ofstream(dir_.Path() / "jnrkdd.uus") << "tester secret\n";
    ASSERT_TRUE(StartServer(srv_, {"-cfg", cfg}));
    ASSERT_EQ(RunLine(srv_, "login tester secret").reply, "OK");
  }
  // Puts a detector configuration with `chips` in force.
  void DetCfg(const std::string& chips) {
    const std::string path = (dir_.Path() / "det.det").string();
    // Each call overwrites the same file. The chip lines come last, after a minimal configuration
    // with one read mode, and the stream is closed before DetCfg opens the path.
    std::ofstream(path) << "DET.NAME \"chip test\"\nDET.READ1.NAME a\nDET.READ.DEFAULT 1\n" << chips;
    // A failed assertion here leaves only this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_EQ(srv_.DetCfg(path.c_str()), 0) << srv_.ErrMsg();
  }
  // The chip index counts from 0, while the numbers in the keywords count from 1.
  std::vector<std::string> ChipKeys(int chip) {
    zynbFITS header;
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
    EXPECT_EQ(srv_.Chip2Fits_(&header, chip), 0) << srv_.ErrMsg();
    std::vector<std::string> keys;
    for (const std::string& card : FitsChipCards(header)) keys.push_back(KeyOf(card));
    return keys;
  }

  // Members are destroyed in reverse order: the server goes first, while its directory and
  // environment objects still exist.
  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

TEST_F(FitsChip, SingleChipCardsInOrderWithoutNumber) {
  ASSERT_NO_FATAL_FAILURE(DetCfg("DET.CHIPS 1\nDET.CHIP.NAME \"CCD A\"\nDET.CHIP.GAIN 1.25\n"));
  // The order matters, and cards appear for keywords the configuration never set, such as ID or
  // RON.
  EXPECT_EQ(ChipKeys(0), (std::vector<std::string>{
                             "HIERARCH DET CHIP NAME", "HIERARCH DET CHIP ID", "HIERARCH DET CHIP TYPE",
                             "HIERARCH DET CHIP DATE", "HIERARCH DET CHIP PXSPACE", "HIERARCH DET CHIP GAIN",
                             "HIERARCH DET CHIP RON", "HIERARCH DET CHIP PSZX", "HIERARCH DET CHIP PSZY",
                             "HIERARCH DET CHIP XGAP", "HIERARCH DET CHIP YGAP", "HIERARCH DET CHIP RGAP",
                             "HIERARCH DET CHIP INDEX", "HIERARCH DET CHIP LIVE", "HIERARCH DET CHIP X",
                             "HIERARCH DET CHIP Y", "HIERARCH DET CHIP NX", "HIERARCH DET CHIP NY"}))
      << "output gains of 0 and a PIXCHANN of 0 give no card";

  zynbFITS header;
  ASSERT_EQ(srv_.Chip2Fits_(&header, 0), 0) << srv_.ErrMsg();
  const std::vector<std::string> cards = FitsChipCards(header);
  EXPECT_EQ(ValueOf(cards, "HIERARCH DET CHIP NAME"), "'CCD A'");
  EXPECT_EQ(ValueOf(cards, "HIERARCH DET CHIP GAIN"), "1.25");
  // PXSPACE, LIVE and NX are not set in the configuration above, so these lines pin what the
  // server fills in by itself.
  EXPECT_EQ(ValueOf(cards, "HIERARCH DET CHIP PXSPACE"), "1.000E-06");
  EXPECT_EQ(ValueOf(cards, "HIERARCH DET CHIP LIVE"), "T");
  EXPECT_EQ(ValueOf(cards, "HIERARCH DET CHIP NX"), "256");
  EXPECT_NE(cards[0].find("/ Detector chip name"), std::string::npos) << cards[0];
}

TEST_F(FitsChip, SeveralChipsAreNumberedWithTheirOutputGains) {
  ASSERT_NO_FATAL_FAILURE(DetCfg("DET.CHIPS 2\nDET.CHIP2.OUT2.GAIN 0.7\nDET.CHIP2.PIXCHANN 16\n"));
  const std::vector<std::string> first = ChipKeys(0);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), "HIERARCH DET CHIP1 NAME");
  const std::vector<std::string> second = ChipKeys(1);
  // The 18 cards of a plain chip plus one output gain and PIXCHANN. The gain of output 2 sits
  // right after the chip's own GAIN and moves RON from index 6 to 7.
  ASSERT_EQ(second.size(), 20u);
  EXPECT_EQ(second[5], "HIERARCH DET CHIP2 GAIN");
  EXPECT_EQ(second[6], "HIERARCH DET CHIP2 OUT2 GAIN") << "only the output whose gain is not 0";
  EXPECT_EQ(second[7], "HIERARCH DET CHIP2 RON");
  EXPECT_EQ(second.back(), "HIERARCH DET CHIP2 PIXCHANN");

  zynbFITS header;
  ASSERT_EQ(srv_.Chip2Fits_(&header, 1), 0);
  EXPECT_EQ(ValueOf(FitsChipCards(header), "HIERARCH DET CHIP2 OUT2 GAIN"), "0.70");
  EXPECT_EQ(ValueOf(FitsChipCards(header), "HIERARCH DET CHIP2 PIXCHANN"), "16");
}

TEST_F(FitsChip, IndexedSingleChipIsNumbered) {
  // There is still only one chip; writing its keyword as CHIP1 instead of CHIP is what brings the
  // number into the header.
  ASSERT_NO_FATAL_FAILURE(DetCfg("DET.CHIPS 1\nDET.CHIP1.NAME left\n"));
  ASSERT_EQ(srv_.DetCfgRec().chipsIndexed, 1);
  EXPECT_EQ(ChipKeys(0).front(), "HIERARCH DET CHIP1 NAME");
}

TEST_F(FitsChip, IndexesOutsideTheTableAndRefusedCardsFail) {
  zynbFITS header;
  // The table takes indexes 0 to 31, so 32 is the first one beyond it.
  for (int chip : {32, 99, -1}) {
    EXPECT_EQ(srv_.Chip2Fits_(&header, chip), -1) << chip;
    EXPECT_STREQ(srv_.ErrMsg(), "chip index out of range") << chip;
  }
  // The index is refused before a card is added, so the header stays untouched.
  EXPECT_EQ(header.NumCards(), 0);
  // No detector configuration was loaded here: the limit is the size of the table, not the number
  // of chips configured.
  EXPECT_EQ(srv_.Chip2Fits_(&header, 31), 0) << "the last entry of the table";

  // An ended header takes no more cards: the header's text is reported.
  zynbFITS ended;
  ASSERT_EQ(ended.HeaderEnd(), 0);
  EXPECT_EQ(srv_.Chip2Fits_(&ended, 0), -1);
  // Checked on its own, because two empty texts would also pass the comparison below.
  EXPECT_FALSE(ended.ErrText().empty());
  EXPECT_EQ(srv_.ErrMsg(), ended.ErrText());
}

// ---- header dump ----

class FitsDump : public FitsChip {
 protected:
  void SetUp() override {
    FitsChip::SetUp();
    // A folder of its own, apart from the configuration and password files, lets the tests count
    // exactly what a dump leaves behind.
    data_ = dir_.Path() / "data";
    std::filesystem::create_directory(data_);
    srv_.Exposure().dataDir = data_.string();
    srv_.Exposure().fileName = "run";
    srv_.Exposure().expId = "exp-17";
  }
  std::filesystem::path data_;
};

TEST_F(FitsDump, FileNamesFollowTheGivenName) {
  // With the working directory different from the data directory, "./y.hdr" and the bare "x.hdr"
  // must end up in different places.
  ScopedCwd cwd(dir_.Path());
  struct Case {
    const char* command;
    std::filesystem::path written;
  };
  const Case cases[] = {
      {"dump", data_ / "run.hdr"},
      {"dump x.hdr", data_ / "x.hdr"},
      {"dump ./y.hdr", dir_.Path() / "y.hdr"},
      {"dump /NAME", dir_.Path() / "abs.hdr"},
  };
  for (const Case& c : cases) {
    std::string command = c.command;
    // The absolute path is known only at run time, so the table holds a placeholder that is
    // replaced here.
    if (command == "dump /NAME") command = "dump " + (dir_.Path() / "abs.hdr").string();
    EXPECT_EQ(RunLine(srv_, command).reply, "OK") << command;
    EXPECT_TRUE(std::filesystem::exists(c.written)) << command << " -> " << c.written;
    const std::vector<std::string> lines = FitsChipLines(c.written.string());
    ASSERT_FALSE(lines.empty()) << command;
    // ORIGFILE carries the file name alone, without its folder.
    EXPECT_EQ(ValueOf(lines, "ORIGFILE"), "'" + c.written.filename().string() + "'") << command;
  }
  // Nothing else was written: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_), {}), 2);
}

TEST_F(FitsDump, DumpIsAPrimaryHeaderOfWholeCardLines) {
  ASSERT_NO_FATAL_FAILURE(DetCfg("DET.CHIPS 2\n"));
  srv_.Exposure().dit = 1.5;
  ASSERT_EQ(srv_.DumpFits(nullptr), 0) << srv_.ErrMsg();
  const std::vector<std::string> lines = FitsChipLines((data_ / "run.hdr").string());
  ASSERT_EQ(lines.size() % zynbFITS::kCardsPerBlock, 0u);
  EXPECT_GE(lines.size() / zynbFITS::kCardsPerBlock, static_cast<size_t>(srv_.FitsBlock()));
  // Fatal, because KeyOf below throws on lines shorter than 8 characters.
  for (const std::string& line : lines) ASSERT_EQ(line.size(), zynbFITS::kCardSize) << line;
  // END on the last line of a whole number of blocks means that any filling comes before it.
  EXPECT_EQ(KeyOf(lines.back()), "END");

  std::vector<std::string> keys;
  for (const std::string& line : lines) keys.push_back(KeyOf(line));
  const std::vector<std::string> head(keys.begin(), keys.begin() + 9);
  EXPECT_EQ(head, (std::vector<std::string>{"SIMPLE", "BITPIX", "NAXIS", "ORIGIN", "DATE", "EXPTIME", "ORIGFILE",
                                            "HIERARCH DET EXP ID", "HIERARCH DET CHIP1 NAME"}));
  EXPECT_EQ(ValueOf(lines, "SIMPLE"), "T");
  EXPECT_EQ(ValueOf(lines, "BITPIX"), "8");
  EXPECT_EQ(ValueOf(lines, "EXPTIME"), "1.5000000");
  EXPECT_EQ(ValueOf(lines, "HIERARCH DET EXP ID"), "'exp-17'");
  // DATE: the current UTC time with four decimals of seconds.
  const std::string date = ValueOf(lines, "DATE");
  // The time changes from run to run, so only the length is compared: 24 characters and two
  // quotes.
  EXPECT_EQ(date.size(), std::string("'2026-12-12T10:00:00.0000'").size()) << date;
  EXPECT_NE(std::find(keys.begin(), keys.end(), "HIERARCH DET CHIP2 NY"), keys.end());
  // The prepared exposure header follows the chips.
  const auto name = std::find(keys.begin(), keys.end(), "HIERARCH DET NAME");
  ASSERT_NE(name, keys.end());
  EXPECT_GT(name - keys.begin(), std::find(keys.begin(), keys.end(), "HIERARCH DET CHIP2 NY") - keys.begin());
  EXPECT_EQ(ValueOf(lines, "HIERARCH DET NAME"), "'chip test'");
}

TEST_F(FitsDump, EmptyOriginGivesNoCard) {
  srv_.Exposure().origin.clear();
  ASSERT_EQ(srv_.DumpFits("o.hdr"), 0) << srv_.ErrMsg();
  EXPECT_EQ(ValueOf(FitsChipLines((data_ / "o.hdr").string()), "ORIGIN"), "<none>");
}

TEST_F(FitsDump, UnwritablePlaceFailsAndKeepsTheOlderFile) {
  // A name that is a directory; an older dump that a failed write keeps.
  std::filesystem::create_directory(data_ / "taken.hdr");
  // A file inside the directory shows afterwards that the failed dump did not clear or replace it.
  std::ofstream(data_ / "taken.hdr" / "keep") << "old";
  std::ofstream(data_ / "old.hdr") << "older dump\n";
  const std::string old = (data_ / "old.hdr").string();

  // A file the dump cannot open is named as such; a header it opened but
  // could not write (a full disk, here a file-size limit) as the write.
  struct Case {
    const char* name;
    const char* command;
    rlim_t sizeLimit;  // 0: none
    std::string reply;
  };
  const Case cases[] = {
      {"no such folder", "dump nosuch/x.hdr", 0,
       "failed to open file - cannot create " + (data_ / "nosuch/x.hdr").string() + ": No such file or directory"},
      {"a directory", "dump taken.hdr", 0,
       "failed to open file - cannot save to " + (data_ / "taken.hdr").string() + " - not a regular file"},
      {"a write cut short", "dump old.hdr", 100, "failed to write header - cannot write " + old + ": File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with "File too large", which the server can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.sizeLimit != 0) {
      rlimit small = saved;
      // Only the soft limit is lowered, so it can be raised again without privileges. 100 bytes
      // end within the second card line.
      small.rlim_cur = c.sizeLimit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const zyndcs_test::CmdResult run = RunLine(srv_, c.command);
    // The limit holds for every file the process writes, so it is lifted before the checks, whose
    // output may go to a file too.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.reply, c.reply);
  }
  EXPECT_TRUE(std::filesystem::exists(data_ / "taken.hdr" / "keep"));
  std::ifstream kept(old);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "older dump\n");
  // The two entries are the directory taken.hdr and the file old.hdr, both made by the test
  // itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_), {}), 2) << "no temporary file is left";

  // Without a name and without an exposure path there is nothing to name
  // (a recording without an id takes the base name, so that goes too).
  srv_.Exposure().naming = 4;
  srv_.Exposure().expId.clear();
  srv_.Exposure().fileName.clear();
  EXPECT_EQ(srv_.DumpFits(nullptr), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "no exposure file name to derive the header file name from");
}

}  // namespace
