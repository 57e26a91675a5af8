// The DADI camera on the front-end simulator, in virtual time:
// - gain-map placement by value count, on a later-revision camera and on a
//   revision-0 camera, read back from the simulated registers and compared
//   with an interleaving computed here from the expected map;
// - gain-map parsing: comment lines, blank-separated values and fields that
//   are not one integer (the map stays as it was), unreadable files; a map a
//   client without login named reloaded only as the file judged;
// - keywords: channel and file indexes, file names too long to keep, flags,
//   row groups read back from the camera, GAINMAP NONE;
// - Enable's order (init file before the channel word), a failing init file,
//   Disable offline, and the sequencer hooks;
// - init and reset files a client without login named, run only as the
//   files judged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boards/zyndcsCldcTestKit.h"
#include "zyn/core/zyndcsDADI.h"
#include "zynbStoredNameKit.h"
#include "zynbTempDir.h"

namespace {

using cldc_test::SimIfc;
constexpr int kRows = zyndcsDADI::kRows;
constexpr int kCols = zyndcsDADI::kCols;

// A text of `rows` lines of 24 comma-separated codes; code (k + c) % 4 in
// line k, column c.
std::string MapText(int rows) {
  std::string text;
  for (int k = 0; k < rows; ++k) {
    for (int c = 0; c < kCols; ++c) text += std::to_string((k + c) % 4) + (c + 1 < kCols ? "," : "\n");
  }
  return text;
}
int Code(int k, int c) { return (k + c) % 4; }

// The gain words of one expected map row, packed here independently.
std::pair<int, int> DadiWords(const std::vector<std::vector<int>>& map, int row) {
  unsigned a = 0;
  unsigned b = 0;
  for (int c = 0; c < 16; ++c) a |= static_cast<unsigned>(map[row][c] & 3) << (2 * c);
  for (int c = 16; c < kCols; ++c) b |= static_cast<unsigned>(map[row][c] & 3) << (2 * (c - 16));
  return {static_cast<int>(a), static_cast<int>(b)};
}

// The 412 words the camera should hold: middle rows outwards, upper half
// first in each group of four.
std::vector<int> Interleaved(const std::vector<std::vector<int>>& map) {
  std::vector<int> block;
  for (int j = 0; j < 103; ++j) {
    for (int row : {103 + j, 102 - j}) {
      const auto [a, b] = DadiWords(map, row);
      block.push_back(a);
      block.push_back(b);
    }
  }
  return block;
}

class DadiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg(); }

  // A camera on the first simulated board, revision 0 when asked.
  zyndcsDADI& Camera(bool rev0 = false) {
    cam_ = std::make_unique<zyndcsDADI>(&ifc_, zynb_route_t(1));
    cam_->ModKind(zyndcsDADI::kKind | (rev0 ? zyndcsDADI::kRev0 : 0));
    return *cam_;
  }
  int SetupKey(const char* key, int index, const char* value) {
    int found = 0;
    const int rc = cam_->SetupKey(key, &index, value, &found);
    EXPECT_EQ(found, 1) << key;
    return rc;
  }
  std::string Status(const char* key, int index = 0) {
    std::string out;
    int found = 0;
    EXPECT_EQ(cam_->StatusKey(key, &index, out, &found), 0) << cam_->ErrMsg();
    return out;
  }
  std::vector<int> Read(int addr, int count) {
    std::vector<int> words(static_cast<size_t>(count));
    EXPECT_EQ(ifc_.zynbIFC::ReadAddr(zynb_route_t(1), addr, words.data(), count), 0) << ifc_.ErrMsg();
    return words;
  }

  zynbScopedVirtualClock clock_;
  zynbTempDir dir_;
  SimIfc ifc_;
  std::unique_ptr<zyndcsDADI> cam_;
};

TEST_F(DadiTest, TwentyLineMapFillsTheMiddleInTensAndReadsBackInterleaved) {
  zyndcsDADI& cam = Camera();
  ASSERT_EQ(cam.Enable(0), 0) << cam.ErrMsg();
  ASSERT_EQ(SetupKey("DET.DADI.GAINMAP", 0, dir_.Write("map.txt", MapText(20)).c_str()), 0) << cam.ErrMsg();
  // Enable reads the named file again and sends the block once more.
  ifc_.writes.clear();
  ASSERT_EQ(cam.Enable(0), 0) << cam.ErrMsg();

  std::vector<std::vector<int>> expected(kRows, std::vector<int>(kCols, 0));
  for (int r = 3; r < 203; ++r) {
    for (int c = 0; c < kCols; ++c) expected[r][c] = Code((r - 3) / 10, c);
  }
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) ASSERT_EQ(cam.Gain(r, c), expected[r][c]) << "row " << r << " col " << c;
  }
  EXPECT_EQ(Read(0xA100, 412), Interleaved(expected));
  // Twenty writes of 20 words and one of 12.
  const std::vector<std::vector<int>> blocks = [&] {
    std::vector<std::vector<int>> out;
    for (const auto& w : ifc_.writes) {
      if (w.addr >= 0xA100 && w.addr <= 0xA29B) out.push_back(w.words);
    }
    return out;
  }();
  ASSERT_EQ(blocks.size(), 21U);
  EXPECT_EQ(blocks.back().size(), 12U);
  EXPECT_TRUE(ifc_.WritesTo(0x9B00).empty());  // only revision 0 writes the channel word
}

TEST_F(DadiTest, PlacementByValueCount) {
  struct Case {
    int lines;
    // Expected code at map row r, column c.
    int (*code)(int r, int c);
  };
  const Case cases[] = {
      {22, [](int r, int c) { return r < 3 ? Code(0, c) : r > 202 ? Code(21, c) : Code(1 + (r - 3) / 10, c); }},
      {26, [](int r, int c) { return r < 3 ? Code(r, c) : r > 202 ? Code(r - 180, c) : Code(3 + (r - 3) / 10, c); }},
      {200, [](int r, int c) { return r < 3 || r > 202 ? 0 : Code(r - 3, c); }},
      // Any other count replaces the map in order, zeros after the values.
      {7, [](int r, int c) { return r < 7 ? Code(r, c) : 0; }},
  };
  for (const Case& tc : cases) {
    zyndcsDADI& cam = Camera();
    const std::string text = MapText(tc.lines);
    ASSERT_EQ(cam.LdGain_(text.data(), text.size()), 0) << cam.ErrMsg();
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) ASSERT_EQ(cam.Gain(r, c), tc.code(r, c)) << tc.lines << " rows, row " << r;
    }
  }
}

TEST_F(DadiTest, RevisionZeroFillsTwentyRowsAndWritesTwentyPairs) {
  zyndcsDADI& cam = Camera(true);
  ASSERT_EQ(SetupKey("DET.DADI.GAINMAP", 0, dir_.Write("map.txt", MapText(20)).c_str()), 0) << cam.ErrMsg();
  ASSERT_EQ(SetupKey("DET.DADI.CHAN", 12, "F"), 0);
  ifc_.writes.clear();
  ASSERT_EQ(cam.Enable(0), 0) << cam.ErrMsg();

  std::vector<std::vector<int>> expected(kRows, std::vector<int>(kCols, 0));
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < kCols; ++c) expected[r][c] = Code(r, c);
  }
  for (int r = 0; r < kRows; ++r) ASSERT_EQ(cam.Gain(r, 5), expected[r][5]) << r;
  int pairs = 0;
  for (const auto& w : ifc_.writes) {
    EXPECT_FALSE(w.addr >= 0xA100 && w.addr <= 0xA29B) << std::hex << w.addr;
    if ((w.addr >= 0x9C00 && w.addr <= 0x9C13) || (w.addr >= 0x9C20 && w.addr <= 0x9C33)) ++pairs;
  }
  EXPECT_EQ(pairs, 40);
  // Row 0 at 0x9C12/0x9C13, row 9 at 0x9C00/0x9C01, rows 10..19 upwards from 0x9C20.
  for (int r = 0; r < 20; ++r) {
    const int addr = r < 10 ? 0x9C12 - 2 * r : 0x9C20 + 2 * (r - 10);
    const auto [a, b] = DadiWords(expected, r);
    EXPECT_EQ(Read(addr, 2), (std::vector<int>{a, b})) << "row " << r;
  }
  EXPECT_EQ(Read(0x9B00, 1)[0], 0x1F3F);  // channels 1..11 on, 12 off
  EXPECT_EQ(Read(0x3007, 1)[0], 100 << 16);
}

TEST_F(DadiTest, GainMapParsing) {
  struct Case {
    const char* text;
    const char* error;        // null: loads
    std::vector<int> values;  // what row 0 holds from column 0 on
  };
  const Case cases[] = {
      {"1,2\n# a comment line\n1,\n", nullptr, {1, 2, 1, 0}},
      {"1, 2 ,1 # trailing comment\n2\n", nullptr, {1, 2, 1, 2, 0}},
      {"2,,1\n", nullptr, {2, 1, 0}},
      {"1,2\n1 2 3\n", "invalid gain-map value <1 2 3> - line 2", {}},
      {"1,x,3\n", "invalid gain-map value <x> - line 1", {}},
      {"1,2.5\n", "invalid gain-map value <2.5> - line 1", {}},
      {"99999999999999\n", "invalid gain-map value <99999999999999> - line 1", {}},
  };
  for (const Case& tc : cases) {
    zyndcsDADI& cam = Camera();
    const std::string before = "3,3,3,3,3\n";
    ASSERT_EQ(cam.LdGain_(before.data(), before.size()), 0);
    const std::string text = tc.text;
    const int rc = cam.LdGain_(text.data(), text.size());
    if (tc.error == nullptr) {
      ASSERT_EQ(rc, 0) << tc.text << ": " << cam.ErrMsg();
      for (size_t c = 0; c < tc.values.size(); ++c) EXPECT_EQ(cam.Gain(0, static_cast<int>(c)), tc.values[c]) << tc.text;
    } else {
      EXPECT_NE(rc, 0) << tc.text;
      EXPECT_STREQ(cam.ErrMsg(), tc.error);
      for (int c = 0; c < 5; ++c) EXPECT_EQ(cam.Gain(0, c), 3) << tc.text << ": map changed";
    }
  }
}

TEST_F(DadiTest, GainMapFileErrorsKeepMapAndName) {
  zyndcsDADI& cam = Camera();
  ASSERT_EQ(cam.Enable(0), 0) << cam.ErrMsg();
  const std::string good = dir_.Write("good.txt", MapText(200));
  ASSERT_EQ(SetupKey("DET.DADI.GAINMAP", 0, good.c_str()), 0) << cam.ErrMsg();
  struct Case {
    std::string path;
    const char* error;  // prefix of the text
  };
  const Case cases[] = {
      {dir_.Write("empty.txt", ""), "invalid gain-map file (empty file)"},
      {dir_.Path("missing.txt"), "cannot access gain-map file"},
      {dir_.Write("bad.txt", "1,1\n1 1\n"), "invalid gain-map value <1 1> - line 2"},
      {"/" + std::string(300, 'x'), "file name too long"},
  };
  for (const Case& tc : cases) {
    EXPECT_NE(SetupKey("DET.DADI.GAINMAP", 0, tc.path.c_str()), 0);
    EXPECT_EQ(std::string(cam.ErrMsg()).rfind(tc.error, 0), 0U) << cam.ErrMsg();
    EXPECT_EQ(Status("DET.DADI.GAINMAP"), "\"" + good + "\"");
    EXPECT_EQ(cam.Gain(3, 1), Code(0, 1));
  }
}

// A map a client without login named is judged again when Enable reloads
// it: a new version or a link within its folder is loaded, a link out of
// the folder is refused with the rule's reason, and the map keeps what the
// judged file held. A logged-in client's name is read by its name.
TEST_F(DadiTest, AMapNamedWithoutLoginIsJudgedAgainAtEachReload) {
  using zynb_stored::Swap;
  const auto& cases = zynb_stored::kStoredCases;
  std::string threes;
  for (int k = 0; k < 200; ++k) {
    for (int c = 0; c < kCols; ++c) threes += c + 1 < kCols ? "3," : "3\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zyndcsDADI& cam = Camera();
    const std::string path = dir_.Write("stored.txt", MapText(200));
    zynb_stored::NameSet(path, c.anonymous,
                         [&] { ASSERT_EQ(SetupKey("DET.DADI.GAINMAP", 0, path.c_str()), 0) << cam.ErrMsg(); });
    zynb_stored::SwapStored(path, c.swap, threes);
    const int rc = cam.Enable(0);
    if (c.refused) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(std::string(cam.ErrMsg()), "cannot access gain-map file - " + zynb_stored::Refusal(path));
    } else {
      EXPECT_EQ(rc, 0) << cam.ErrMsg();
    }
    EXPECT_EQ(cam.Gain(3, 1), c.swap == Swap::kNone || c.refused ? Code(0, 1) : 3);
    std::filesystem::remove(path);
  }
}

TEST_F(DadiTest, KeywordsIndexesFlagsAndRowGroups) {
  zyndcsDADI& cam = Camera();
  struct Case {
    const char* key;
    int index;
    const char* value;
    const char* error;
  };
  const std::string tooLong = "/" + std::string(260, 'a');
  const Case cases[] = {
      {"DET.DADI.CHAN", 13, "T", "channel index out of range [1, 12]"},
      {"DET.DADI.CHAN", 0, "T", "channel index out of range [1, 12]"},
      {"DET.DADI.CHAN", 2, "x", "invalid parameter value"},
      {"DET.DADI.INITFILE", 9, "a.txt", "index out of range [1, 8]"},
      {"DET.DADI.RSTFILE", 0, "a.txt", "index out of range [1, 8]"},
      {"DET.DADI.INITFILE", 1, tooLong.c_str(), "file name too long"},
      {"DET.DADI.AUTOSTRT", 0, "yes", "invalid parameter value"},
      {"DET.DADI.NUMRG", 0, "ten", "invalid parameter value"},
  };
  ASSERT_EQ(SetupKey("DET.DADI.INITFILE", 1, "/tmp/init.txt"), 0);
  for (const Case& tc : cases) {
    EXPECT_NE(SetupKey(tc.key, tc.index, tc.value), 0) << tc.key;
    EXPECT_STREQ(cam.ErrMsg(), tc.error) << tc.key;
  }
  EXPECT_EQ(Status("DET.DADI.INITFILE", 1), "\"/tmp/init.txt\"");
  ASSERT_EQ(SetupKey("DET.DADI.INITFILE", 1, "NONE"), 0);
  EXPECT_EQ(Status("DET.DADI.INITFILE", 1), "\"\"");

  // Offline the row groups only store; online each change is sent.
  ifc_.Close();
  ASSERT_EQ(SetupKey("DET.DADI.RGTOP", 0, "5"), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  ASSERT_EQ(ifc_.Open("sim"), 0);
  ASSERT_EQ(cam.Enable(0), 0) << cam.ErrMsg();
  ASSERT_EQ(SetupKey("DET.DADI.RGBOT", 0, "7"), 0);
  ASSERT_EQ(SetupKey("DET.DADI.NUMRG", 0, "100"), 0);
  EXPECT_EQ(Read(0xA001, 1)[0], 5 | (7 << 8) | (100 << 16));
  EXPECT_EQ(Status("DET.DADI.RGBOT"), "7");
  EXPECT_EQ(Status("DET.DADI.CHAN", 3), "T");
  EXPECT_EQ(Status("DET.DADI.REGFILE"), "\"\"");
  EXPECT_EQ(Status("DET.DADI.BOARDID"), "0");

  std::string out;
  int found = 1;
  int index = 0;
  EXPECT_EQ(cam.StatusKey("DET.ADC.NAME", &index, out, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_NE(cam.SetupKey("DET.ADC.NAME", &index, "x", nullptr), 0);
  EXPECT_STREQ(cam.ErrMsg(), "invalid keyword");
}

TEST_F(DadiTest, GainMapNoneWritesAnAllZeroBlock) {
  zyndcsDADI& cam = Camera();
  ASSERT_EQ(cam.Enable(0), 0) << cam.ErrMsg();
  ASSERT_EQ(SetupKey("DET.DADI.GAINMAP", 0, dir_.Write("map.txt", MapText(200)).c_str()), 0);
  ASSERT_NE(Read(0xA100, 412), std::vector<int>(412, 0));
  ASSERT_EQ(SetupKey("DET.DADI.GAINMAP", 0, "NONE"), 0) << cam.ErrMsg();
  EXPECT_EQ(Read(0xA100, 412), std::vector<int>(412, 0));
  EXPECT_EQ(Status("DET.DADI.GAINMAP"), "\"\"");
}

TEST_F(DadiTest, EnableOrderAndInitFileFailure) {
  zyndcsDADI& cam = Camera(true);
  ASSERT_EQ(SetupKey("DET.DADI.INITFILE", 2, dir_.Write("init.txt", "# camera set-up\n0xB000 0x12\n").c_str()), 0);
  ASSERT_EQ(cam.Enable(0), 0) << cam.ErrMsg();
  std::vector<int> order;
  for (const auto& w : ifc_.writes) {
    if (w.addr == 0x3003 || w.addr == 0xB000 || w.addr == 0x9B00 || w.addr == 0x3007) order.push_back(w.addr);
  }
  EXPECT_EQ(order, (std::vector<int>{0x3003, 0xB000, 0x9B00, 0x3007}));

  ASSERT_EQ(SetupKey("DET.DADI.INITFILE", 3, dir_.Write("bad.txt", "0xB000 0x1\nnonsense\n").c_str()), 0);
  ifc_.writes.clear();
  EXPECT_NE(cam.Enable(0), 0);
  EXPECT_NE(std::string(cam.ErrMsg()).find("bad.txt line 2"), std::string::npos) << cam.ErrMsg();
  EXPECT_TRUE(ifc_.WritesTo(0x9B00).empty());  // the steps after the failing file never ran
}

TEST_F(DadiTest, DisableRunsResetFilesOnlyOnline) {
  zyndcsDADI& cam = Camera();
  ASSERT_EQ(SetupKey("DET.DADI.RSTFILE", 1, dir_.Write("rst.txt", "0xB001 0x5\n").c_str()), 0);
  ifc_.Close();
  EXPECT_EQ(cam.Disable(), 0) << cam.ErrMsg();
  EXPECT_TRUE(ifc_.writes.empty());
  ASSERT_EQ(ifc_.Open("sim"), 0);
  EXPECT_EQ(cam.Disable(), 0) << cam.ErrMsg();
  EXPECT_EQ(ifc_.WordsTo(0xB001), std::vector<int>{5});
}

// Init and reset files a client without login named are judged again when
// Enable and Disable run them: a new version or a link within the folder
// runs, a link out of the folder is refused with the rule's reason, and
// none of its lines is written. A logged-in client's name is read by its
// name.
TEST_F(DadiTest, InstructionFilesNamedWithoutLoginAreJudgedAgainAtEachRun) {
  using zynb_stored::Swap;
  const auto& cases = zynb_stored::kStoredCases;
  const struct {
    const char* key;
    const char* shown;
    bool enable;
  } files[] = {{"DET.DADI.INITFILE", "DET.DADI1.INITFILE2", true}, {"DET.DADI.RSTFILE", "DET.DADI1.RSTFILE2", false}};
  for (const auto& f : files) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.key) + ", " + c.what);
      zyndcsDADI& cam = Camera();
      const std::string path = dir_.Write("stored.txt", "0xB000 0x12\n");
      zynb_stored::NameSet(path, c.anonymous, [&] { ASSERT_EQ(SetupKey(f.key, 2, path.c_str()), 0) << cam.ErrMsg(); });
      zynb_stored::SwapStored(path, c.swap, "0xB000 0x34\n");
      ifc_.writes.clear();
      const int rc = f.enable ? cam.Enable(0) : cam.Disable();
      if (c.refused) {
        EXPECT_NE(rc, 0);
        EXPECT_NE(std::string(cam.ErrMsg()).find(zynb_stored::Refusal(path)), std::string::npos) << cam.ErrMsg();
        EXPECT_TRUE(ifc_.WritesTo(0xB000).empty());
      } else {
        EXPECT_EQ(rc, 0) << cam.ErrMsg();
        EXPECT_EQ(ifc_.WordsTo(0xB000), std::vector<int>{c.swap == Swap::kNone ? 0x12 : 0x34});
      }
      std::filesystem::remove(path);
    }
  }
}

TEST_F(DadiTest, SequencerHooks) {
  zyndcsDADI& cam = Camera();
  ASSERT_EQ(SetupKey("DET.DADI.AUTOSTRT", 0, "T"), 0);
  ASSERT_EQ(cam.AtStart(), 0) << cam.ErrMsg();
  ASSERT_EQ(cam.AtStart(), 0) << cam.ErrMsg();
  EXPECT_EQ(ifc_.WordsTo(0x3003), (std::vector<int>{0xFFFF, 0xFFFF}));
  EXPECT_EQ(ifc_.Simulator()->DadiResets(), 2);
  ifc_.writes.clear();
  EXPECT_EQ(cam.AtStop(), 0);
  EXPECT_EQ(cam.AfterStop(), 0);
  EXPECT_EQ(cam.AutoStart(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
  ifc_.Close();
  EXPECT_EQ(cam.AtStart(), 0);
  EXPECT_TRUE(ifc_.writes.empty());
}

}  // namespace
