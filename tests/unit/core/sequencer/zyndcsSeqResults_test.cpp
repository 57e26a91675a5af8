// What the results of a program's script change, with the Python script
// program of the build: pattern clocks, shift-register sets, the window,
// the setup text of ".xseq" programs and the parameters; and that a load
// that fails puts every change back; setup keywords go to the header
// keyword list, and one that the full list cannot take fails the load.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"
#include "zynb/zynbDIC.h"

namespace {

// Keyword and value pairs become result() calls in the script of a small program file, which is
// then compiled or loaded, and the tests look at where each pair ended up. Compile goes straight
// to LdCode_ and exposes the shift sets and the leftover setup text; LoadPrgFile is used where
// parameters, the device list and the undoing of a failed load are checked. The module is shared
// by all compiles of one test and keeps its window and patterns between them, so cases that depend
// on these set them first. SetUp has to define pattern 3 beforehand, because the programs execute
// it.
class SeqResults : public seqkit::SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    // Pattern 3: four states, all clocks low.
    zyndcs_pat_ld_t pat;
    pat.address = 0;
    // The number of states sets the length of a clock's value: with four states it reads like
    // "0101", one digit per state.
    pat.nstates = 4;
    for (int k = 0; k < 4; ++k) pat.states[k].dwell = 10;
    ASSERT_EQ(s.SetPat(3, pat), 0) << s.ErrMsg();
  }

  // A program whose script returns `results` ("name", "value" pairs).
  std::string Program(const std::vector<std::pair<std::string, std::string>>& results,
                      const std::string& ext = "seq") {
    // Names and values go into Python string literals unescaped, so they must not hold a quote or
    // a backslash. The calls keep the order of the pairs.
    std::string text = "SCRIPT !python\n";
    for (const auto& [name, value] : results) text += "result('" + name + "', '" + value + "')\n";
    text += "SCRIPT_END\nEXEC 3\nEXIT\n";
    // The counter gives each program its own file, so an earlier one stays on disk and its path
    // can be told apart from a later one.
    return dir.Write("p" + std::to_string(++files_) + "." + ext, text);
  }

  // Compiles as the loader does for an ".xseq" file.
  int Compile(const std::string& path) {
    // The outputs are emptied so that nothing is left from an earlier compile; the state inside
    // the module is not reset.
    prg = zyndcs_seqp_t{};
    shift = {};
    setup.clear();
    return s.LdCode_(path.c_str(), prg.code.data(), &prg.length, shift.data(), &setup);
  }

  std::string Clock(int pattern, int clock) {
    std::string value;
    // The result of the lookup is not checked; if it sets no value, the empty string comes back
    // and the comparison in the test fails.
    s.Lookup_("DET.PAT" + std::to_string(pattern) + ".CLK" + std::to_string(clock), value);
    return value;
  }

  seqkit::TempDir dir;
  zynbPARAM_LIST params;
  // Built from the addresses of the interface and of params, so params has to be declared before
  // it.
  seqkit::TestSeq s{&ifc, zynb_route_t(1), &params};
  zyndcs_seqp_t prg;
  std::array<zyndcs_shift_t, zyndcs_shift_t::kMaxSets> shift{};
  std::string setup;
  int files_ = 0;
};

TEST_F(SeqResults, PatternClocksChangeAndGoNowhereElse) {
  // The three results take different ways: the clock is used up by the module, DET.SEQ.A gets the
  // module number and becomes DET.SEQ1.A, and B passes unchanged into the setup text.
  ASSERT_EQ(Compile(Program({{"DET.PAT3.CLK5", "0101"}, {"DET.SEQ.A", "1"}, {"B", "2"}})), 0) << s.ErrMsg();
  EXPECT_EQ(Clock(3, 5), "0101");
  // The emptied first result leaves a blank in front.
  EXPECT_EQ(setup, " DET.SEQ1.A 1 B 2");
  EXPECT_EQ(s.CheckPatRam(), 0) << s.ErrMsg();
}

TEST_F(SeqResults, ShiftSetsAndTheirIndexes) {
  s.SlxConfigured(1);
  ASSERT_EQ(Compile(Program({{"DET.SEQ.SHIFT1.SIZE", "8"}})), 0) << s.ErrMsg();
  EXPECT_EQ(s.SlxConfigured(), 0);
  // With the DET. prefix the keyword does not fill the set, so the size stays 0, yet the SELEX
  // flag set above is cleared by this load.
  EXPECT_EQ(shift[0].size, 0);

  ASSERT_EQ(Compile(Program({{"SEQ.SHIFT1.SIZE", "24"}, {"SEQ.SHIFT2.WORD3", "ff"}})), 0) << s.ErrMsg();
  EXPECT_EQ(shift[0].size, 24);
  // Set and word numbers count from 1 in the keyword and from 0 in the array, and word values are
  // read as hexadecimal without a prefix.
  EXPECT_EQ(shift[1].word[2], 0xFFu);

  struct Case {
    std::string name;
    std::string value;
    std::string error;
  };
  // Indexes beyond the sets or words and values that do not parse are refused. A size of 289 is
  // one bit more than nine 32-bit words hold (9 x 32 = 288), the limit that WORD10 oversteps as
  // well.
  const std::vector<Case> cases = {
      {"SEQ.SHIFT33.SIZE", "1", "invalid keyword index <SEQ.SHIFT33.SIZE>"},
      {"SEQ.SHIFT1.WORD10", "1", "invalid keyword index <SEQ.SHIFT1.WORD10>"},
      {"SEQ.SHIFT1.SIZE", "x", "invalid keyword value <SEQ.SHIFT1.SIZE>"},
      {"SEQ.SHIFT1.WORD1", "xyz", "invalid keyword value <SEQ.SHIFT1.WORD1>"},
      {"SEQ.SHIFT1.SIZE", "289", "invalid keyword value <SEQ.SHIFT1.SIZE>"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Compile(Program({{c.name, c.value}})), 0) << c.name;
    EXPECT_NE(std::string(s.ErrMsg()).find(c.error), std::string::npos) << s.ErrMsg();
  }
}

TEST_F(SeqResults, WindowValuesFollowTheRotation) {
  struct Case {
    const char* what;
    int rot;
    int refNy;
    std::vector<std::pair<std::string, std::string>> results;
    int strx, stry, nx, ny;
  };
  // At 90 degrees NX sets the height and STRX the vertical start, counted from the far edge. With
  // a reference height of 256, STRX 5 puts the last row at 256 - 5 + 1 = 252, and a height of 50
  // then starts at 252 - 49 = 203. Without a reference height this cannot be worked out and the
  // start stays as it was.
  const std::vector<Case> cases = {
      {"plain", 0, 0, {{"DET.SEQ.WIN.NX", "64"}, {"DET.SEQ.WIN.STRX", "9"}}, 9, 1, 64, 50},
      {"rot 90 without reference height", 90, 0, {{"DET.SEQ.WIN.STRX", "5"}}, 1, 1, 100, 50},
      {"rot 90 with reference height", 90, 256, {{"DET.SEQ.WIN.STRX", "5"}}, 1, 203, 100, 50},
      {"rot 90 swaps NX", 90, 0, {{"DET.SEQ.WIN.NX", "20"}}, 1, 1, 100, 20},
      {"negative NX ignored", 0, 0, {{"DET.SEQ.WIN.NX", "-3"}}, 1, 1, 100, 50},
  };
  for (const Case& c : cases) {
    zyndcs_win_t w;
    w.nx = 100;
    w.ny = 50;
    w.rot = c.rot;
    w.refNy = c.refNy;
    // The module keeps the window that a script changed, so each case puts back its own 100 x 50
    // start.
    s.Win(w);
    ASSERT_EQ(Compile(Program(c.results)), 0) << c.what << ": " << s.ErrMsg();
    EXPECT_EQ(s.Win().strx, c.strx) << c.what;
    EXPECT_EQ(s.Win().stry, c.stry) << c.what;
    EXPECT_EQ(s.Win().nx, c.nx) << c.what;
    EXPECT_EQ(s.Win().ny, c.ny) << c.what;
  }
}

TEST_F(SeqResults, ParametersGoToTheServerAndTheDeviceList) {
  // Both keywords must exist before the load: a result updates a parameter in this list but does
  // not create one, as OTHER shows below.
  params.Add("DET.SEQ1.FOO", "0");
  params.Add("DET.CHOP.TIM", "0");
  // The link index counts from 0, so PDU2 belongs to Pdu(1), and PDU without a number to Pdu(0).
  const int pdu = s.Pdu(1);
  const std::string path = Program({{"DET.SEQ.FOO", "7"},
                                    {"DET.CHOP.TIM", "0.002"},
                                    {"DET.ADC1.GAIN", "3"},
                                    {"DET.SEQ.PDU2", "x"},
                                    {"OTHER", "1"}});
  ASSERT_EQ(s.LoadPrgFile(path.c_str()), 0) << s.ErrMsg();
  EXPECT_EQ(params.Get("DET.SEQ1.FOO")->Get(), "7");
  // Besides the value, the load marks the parameter for this module in bit 0 of the mask.
  EXPECT_EQ(params.Get("DET.SEQ1.FOO")->SeqMask() & 1u, 1u);
  EXPECT_DOUBLE_EQ(s.PulseTime(), 0.002);
  ASSERT_NE(s.DevParams().Get("DET.ADC1.GAIN"), nullptr);
  EXPECT_EQ(s.DevParams().Get("DET.ADC1.GAIN")->Get(), "3");
  EXPECT_EQ(s.DevParams().Get("OTHER"), nullptr);
  EXPECT_EQ(params.Get("OTHER"), nullptr);
  EXPECT_EQ(s.Pdu(1), pdu);  // not an integer: the link is left alone
}

TEST_F(SeqResults, SetupKeywordsGoToTheHeaderListOrFailTheLoad) {
  zynbDIC dic;
  // The trailing i in the keyword stands for an index, so DET.TST.KEY1 matches this entry, and the
  // setup flag makes it a header keyword.
  const std::string did = dir.Write("tst.did",
                                    "DICTIONARY \"test\"\nKEYWORD DET.TST.KEYi\nTYPE integer\nFLAGS setup\n"
                                    "COMMENT \"a test keyword\"\n");
  ASSERT_EQ(dic.Load(did), 0) << dic.ErrMsg();
  zynbPARAM_LIST header;
  s.Dic(&dic);
  s.SetupParams(&header);
  struct Case {
    const char* what;
    std::vector<std::string> before;  // keywords the list holds already
    size_t most;                      // the list's bound
    bool loads;
    const char* error;
  };
  // A bound of 1 is enough when KEY1 is already in the list, since replacing a value needs no new
  // entry. With KEY2 in that place, KEY1 would be the second entry and the load fails.
  const std::vector<Case> cases = {
      {"room left", {}, 2, true, ""},
      {"there already: the value is replaced", {"DET.TST.KEY1"}, 1, true, ""},
      {"full", {"DET.TST.KEY2"}, 1, false, "cannot add DET.TST.KEY1 - out of space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    header.Clear();
    // A size of 0 lifts the bound left by the previous case, so that the list can be filled before
    // the new bound is set.
    header.MaxSize(0);
    for (const std::string& name : c.before) header.Add(name, "0");
    header.MaxSize(c.most);
    const int result = Compile(Program({{"DET.TST.KEY1", "7"}}));
    EXPECT_EQ(result == 0, c.loads) << s.ErrMsg();
    const zynbPARAM* kept = header.Get("DET.TST.KEY1");
    if (c.loads) {
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->Get(), "7");
      // The dictionary's comment is expected on a newly added keyword; one that was there already
      // had been added without it.
      if (c.before.empty()) {
        EXPECT_EQ(kept->Comment(), "a test keyword");
      }
    } else {
      EXPECT_NE(std::string(s.ErrMsg()).find(c.error), std::string::npos) << s.ErrMsg();
      EXPECT_EQ(kept, nullptr);
      EXPECT_EQ(header.Size(), c.before.size());  // what the list held stays
    }
  }
  // The dictionary and the list are local to this test and go away before the module does, so its
  // pointers to them are cleared.
  s.Dic(nullptr);
  s.SetupParams(nullptr);
}

TEST_F(SeqResults, AFailedLoadPutsEveryChangeBack) {
  params.Add("DET.SEQ1.FOO", "old");
  // A successful load comes first, so that there is a device parameter and a program file name to
  // return to.
  const std::string good = Program({{"DET.ADC1.GAIN", "1"}});
  ASSERT_EQ(s.LoadPrgFile(good.c_str()), 0) << s.ErrMsg();
  // Both values are taken after the good load, as this is the state that the failed one must
  // restore.
  const zyndcs_win_t window = s.Win();
  const int pdu = s.Pdu(0);

  // Every result is applied before the last one fails the load.
  const std::string bad = Program({{"DET.PAT3.CLK5", "0101"},
                                   {"DET.SEQ.WIN.NX", "64"},
                                   {"DET.SEQ.PDU", "512"},
                                   {"DET.SEQ.FOO", "new"},
                                   {"DET.ADC1.GAIN", "2"},
                                   {"SEQ.SHIFT40.SIZE", "1"}});
  ASSERT_NE(s.LoadPrgFile(bad.c_str()), 0);
  EXPECT_NE(std::string(s.ErrMsg()).find("invalid keyword index <SEQ.SHIFT40.SIZE>"), std::string::npos)
      << s.ErrMsg();
  EXPECT_EQ(Clock(3, 5), "0000");
  EXPECT_EQ(s.CheckPatRam(), 0) << s.ErrMsg();
  EXPECT_TRUE(s.Win().SameArea(window));
  EXPECT_EQ(s.Pdu(0), pdu);
  EXPECT_EQ(params.Get("DET.SEQ1.FOO")->Get(), "old");
  ASSERT_NE(s.DevParams().Get("DET.ADC1.GAIN"), nullptr);
  EXPECT_EQ(s.DevParams().Get("DET.ADC1.GAIN")->Get(), "1");
  // The recorded name is still that of the last program that loaded successfully.
  EXPECT_EQ(s.PrgFileName(), good);
}

TEST_F(SeqResults, SelexResultsConfigureTheReadout) {
  // A new SELEX object selects everything: the whole frame, no row window.
  ASSERT_EQ(Compile(Program({{"SLX.MODE", "rolling"}})), 0) << s.ErrMsg();
  EXPECT_EQ(s.Win().strx, 1);
  EXPECT_EQ(s.Win().stry, 1);
  EXPECT_EQ(s.Win().nx, 320);
  EXPECT_EQ(s.Win().ny, 256);
  // A count of 0 in the first entry means that there are no row windows.
  EXPECT_EQ(s.Slx().dRow[0].count, 0);
  EXPECT_EQ(s.Slx().mode, 1);
  EXPECT_EQ(s.SlxConfigured(), 1);
  std::vector<int> sizes;
  for (const zyndcs_shift_t& set : shift) {
    if (set.size > 0) sizes.push_back(set.size);
  }
  EXPECT_EQ(sizes, (std::vector<int>{8, 274, 274}));

  // Rows 11-30 and 41-50, columns 3 and 4: two row windows, the window
  // from the first selected row and column.
  ASSERT_EQ(Compile(Program({{"SLX.WIN", "T"},
                             {"SLX.DROW", "11_20"},
                             {"SLX.DROW", "41_10"},
                             {"SLX.DCOL3", "T"},
                             {"SLX.DCOL4", "T"}})),
            0)
      << s.ErrMsg();
  EXPECT_EQ(s.Slx().dRow[0].first, 11);
  EXPECT_EQ(s.Slx().dRow[0].count, 20);
  EXPECT_EQ(s.Slx().dRow[1].first, 41);
  EXPECT_EQ(s.Slx().dRow[1].count, 10);
  // A SELEX column is 32 pixels wide, so column 3 starts at 2 x 32 + 1 = 65 and two columns give a
  // width of 64.
  EXPECT_EQ(s.Win().strx, 65);
  EXPECT_EQ(s.Win().nx, 64);
  EXPECT_EQ(s.Win().stry, 11);
  // The height counts selected rows, 20 + 10 = 30; the gap from 31 to 40 is left out.
  EXPECT_EQ(s.Win().ny, 30);

  // SLX.ENA F switches SELEX off and takes nothing over.
  s.SlxEnable();
  ASSERT_EQ(Compile(Program({{"SLX.ENA", "F"}})), 0) << s.ErrMsg();
  EXPECT_EQ(s.SlxActive(), 0);
}

TEST_F(SeqResults, MoreRowRunsThanWindowsFail) {
  std::string text = "SCRIPT !python\nresult('SLX.WIN', 'T')\n";
  // Each result selects one row, starting at 1, 4, 7 and so on. The two free rows between them
  // keep the runs from joining, so 49 results make 49 runs.
  text += "for k in range(49):\n    result('SLX.DROW', '%d_1' % (3 * k + 1))\n";
  text += "SCRIPT_END\nEXEC 3\nEXIT\n";
  EXPECT_NE(Compile(dir.Write("runs.seq", text)), 0);
  EXPECT_STREQ(s.ErrMsg(), "too many SELEX row windows (more than 48 runs of rows)");
  // 48 runs fit.
  text.replace(text.find("range(49)"), 9, "range(48)");
  ASSERT_EQ(Compile(dir.Write("runs48.seq", text)), 0) << s.ErrMsg();
  // The last of the 48 windows has index 47 and starts at row 3 x 47 + 1 = 142.
  EXPECT_EQ(s.Slx().dRow[47].first, 142);
}

}  // namespace
