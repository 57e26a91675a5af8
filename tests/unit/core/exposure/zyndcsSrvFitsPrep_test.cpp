// The exposure header that the server prepares before every exposure: the
// sections in their order, the observation date taken from the header
// keyword list (and taken out of it), the setup parameters marked for FITS,
// the interface devices with their boards, the acquisition modules, the
// application's header, and a refused card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFITS.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// One card of a rendered header: keyword (hierarchical names with dots),
// value (texts without their quotes) and comment.
struct FitsPrepCard {
  std::string key;
  std::string value;
  std::string comment;
};

std::string FitsPrepTrim(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

FitsPrepCard FitsPrepParseCard(const std::string& card) {
  FitsPrepCard out;
  size_t eq = 0;
  if (card.rfind("HIERARCH ", 0) == 0) {
    eq = card.find(" = ");
    out.key = card.substr(9, eq - 9);
    for (char& c : out.key)
      if (c == ' ') c = '.';
    eq += 3;
  } else {
    out.key = FitsPrepTrim(card.substr(0, 8));
    eq = 10;
  }
  size_t pos = card.find_first_not_of(' ', eq);
  if (pos == std::string::npos) return out;
  if (card[pos] == '\'') {
    for (++pos; pos < card.size(); ++pos) {
      if (card[pos] == '\'' && pos + 1 < card.size() && card[pos + 1] == '\'') {
        out.value += '\'';
        ++pos;
      } else if (card[pos] == '\'') {
        ++pos;
        break;
      } else {
        out.value += card[pos];
      }
    }
    out.value = FitsPrepTrim(out.value);
    const size_t slash = card.find('/', pos);
    if (slash != std::string::npos) out.comment = FitsPrepTrim(card.substr(slash + 1));
  } else {
    const size_t slash = card.find('/', pos);
    out.value = FitsPrepTrim(card.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
    if (slash != std::string::npos) out.comment = FitsPrepTrim(card.substr(slash + 1));
  }
  return out;
}

// A text continued in CONTINUE cards is one card here, with the whole text.
std::vector<FitsPrepCard> FitsPrepCards(const zynbFITS& header) {
  std::vector<FitsPrepCard> cards;
  const std::string text(header.Header(), header.CardsLength());
  for (size_t at = 0; at + zynbFITS::kCardSize <= text.size(); at += zynbFITS::kCardSize) {
    const std::string card = text.substr(at, zynbFITS::kCardSize);
    if (card.rfind("CONTINUE  ", 0) == 0 && !cards.empty() && !cards.back().value.empty() &&
        cards.back().value.back() == '&') {
      const FitsPrepCard piece = FitsPrepParseCard("CONTINUE= " + card.substr(10));
      cards.back().value.pop_back();
      cards.back().value += piece.value;
      cards.back().comment = piece.comment;
      continue;
    }
    cards.push_back(FitsPrepParseCard(card));
  }
  return cards;
}

std::vector<std::string> FitsPrepKeys(const std::vector<FitsPrepCard>& cards) {
  std::vector<std::string> keys;
  for (const FitsPrepCard& c : cards) keys.push_back(c.key);
  return keys;
}

const FitsPrepCard* FitsPrepFind(const std::vector<FitsPrepCard>& cards, const std::string& key) {
  for (const FitsPrepCard& c : cards)
    if (c.key == key) return &c;
  return nullptr;
}

int Count(const std::vector<FitsPrepCard>& cards, const std::string& prefix) {
  int n = 0;
  for (const FitsPrepCard& c : cards) n += c.key.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

class FitsPrep : public ::testing::Test {
 protected:
  // Starts the server on a configuration file with `text` and the extra
  // command-line words.
  ::testing::AssertionResult Start(const std::string& text, std::vector<std::string> extra = {}) {
    const std::string path = (dir_.Path() / "prep.cfg").string();
    std::ofstream(path) << text;
    extra.insert(extra.begin(), {"-cfg", path});
    return StartServer(srv_, extra);
  }
  // A dictionary for -ld with the test's keywords.
  std::string Dictionary() const {
    const std::string file = (dir_.Path() / "extra.did").string();
    std::ofstream(file) << "DICTIONARY \"test\"\nVERSION \"7\"\n"
                           "KEYWORD DET.TEST.NUM\nTYPE double\nHEADER 1\nFLAGS setup\nCOMMENT \"A number\"\n"
                           "KEYWORD DET.TEST.TXT\nTYPE string\nHEADER 1\nFLAGS setup\nCOMMENT \"A text\"\n"
                           "KEYWORD DET.TEST.OFF\nTYPE string\nFLAGS setup\n"
                           "KEYWORD DATE\nTYPE string\nHEADER 1\nFLAGS setup\n"
                           "KEYWORD EXPTIME\nTYPE double\nHEADER 1\nFLAGS setup\n"
                           "KEYWORD DET.SHUTi.REGCTRL\nTYPE integer\nFORMAT %d\nHEADER 1\nFLAGS setup\n";
    return file;
  }
  void ApplySetup(const std::string& pairs) {
    const auto r = RunLine(srv_, "setup " + pairs);
    ASSERT_EQ(r.result, 0) << r.reply;
  }
  std::vector<FitsPrepCard> Prepare() {
    EXPECT_EQ(srv_.PrepareFits(1), 0) << srv_.ErrMsg();
    return FitsPrepCards(srv_.Exposure().header);
  }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

TEST_F(FitsPrep, EmptySystemGivesTheFixedSectionsInOrder) {
  ASSERT_TRUE(Start("# no devices\n"));
  srv_.VerboseLevel(1);
  const std::vector<FitsPrepCard> cards = Prepare();
  const std::vector<std::string> expected = {
      "DET.DID1",         "DET.SYSCFG",     "DET.DETCFG",       "DET.NAME",    "DET.ID",
      "DET.SOFW.MODE",    "DET.SOFW.BASE",  "DET.FRAM.FORMAT",  "DET.READ.CURID", "DET.READ.CURNAME",
      "DET.EXP.POSTPROC", "DET.EXP.REV",
      // The run-time parameters marked for FITS that every system defines.
      "DET.CHOP.ST", "DET.CHOP.CYCSYNC", "DET.CHOP.CYCSUM", "DET.CHOP.FREQ", "DET.CHOP.TIM", "DET.CHOP.TRANSTIM",
      "DET.SEQ.BREAK",
  };
  EXPECT_EQ(FitsPrepKeys(cards), expected);
  EXPECT_EQ(FitsPrepFind(cards, "DET.DID1")->value, "zyn.did-1.6");
  EXPECT_EQ(FitsPrepFind(cards, "DET.DID1")->comment, "Dictionary name and version");
  EXPECT_EQ(FitsPrepFind(cards, "DET.SYSCFG")->value, "prep.cfg");
  EXPECT_EQ(FitsPrepFind(cards, "DET.SYSCFG")->comment, "System configuration");
  EXPECT_EQ(FitsPrepFind(cards, "DET.SOFW.MODE")->value, "NORMAL");
  std::string version = srv_.Version();
  if (!version.empty() && version.front() == 'v') version.erase(0, 1);
  EXPECT_EQ(FitsPrepFind(cards, "DET.SOFW.BASE")->value, "Revision " + version);
  EXPECT_EQ(FitsPrepFind(cards, "DET.FRAM.FORMAT")->value, "single");
  EXPECT_EQ(FitsPrepFind(cards, "DET.READ.CURID")->value, "-1");
  EXPECT_EQ(FitsPrepFind(cards, "DET.EXP.POSTPROC")->value, "F");
  EXPECT_EQ(FitsPrepFind(cards, "DET.EXP.POSTPROC")->comment, "Post-processor enabled");
  EXPECT_EQ(FitsPrepFind(cards, "DET.EXP.REV")->value, "1");
  EXPECT_EQ(FitsPrepFind(cards, "DET.SEQ.BREAK")->comment, "Break enabled");
  EXPECT_TRUE(srv_.Said("zyndcsSRV: preparing FITS-header\n"));
  EXPECT_FALSE(srv_.Said("zyndcsSRV: merging application header\n"));
}

TEST_F(FitsPrep, HeaderIsRebuiltAndSwitchesAppear) {
  ASSERT_TRUE(Start("# no devices\n"));
  ApplySetup("DET.EXP.POSTPROC T DET.SEQ.BREAK T");
  srv_.Exposure().header.Add("STALE", 1);
  const std::vector<FitsPrepCard> cards = Prepare();
  EXPECT_EQ(FitsPrepFind(cards, "STALE"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.EXP.POSTPROC")->value, "T");
  EXPECT_EQ(FitsPrepFind(cards, "DET.SEQ.BREAK")->value, "T");
}

TEST_F(FitsPrep, FormatNameFollowsTheProfile) {
  struct Case {
    const char* profile;
    int format;
    const char* name;
  };
  const Case cases[] = {{"QOR", 3, "FITS-MEF"}, {"KWO", 3, "extension"}, {"KWO", 1, "single"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.format));
    RecordingServer server;
    ASSERT_TRUE(StartServer(server, {"-profile", c.profile}));
    server.Exposure().format = c.format;
    ASSERT_EQ(server.PrepareFits(1), 0) << server.ErrMsg();
    const std::vector<FitsPrepCard> cards = FitsPrepCards(server.Exposure().header);
    ASSERT_NE(FitsPrepFind(cards, "DET.FRAM.FORMAT"), nullptr);
    EXPECT_EQ(FitsPrepFind(cards, "DET.FRAM.FORMAT")->value, c.name);
  }
}

// The observation date: the entries of the header keyword list are written
// and the missing one of DATE-OBS / MJD-OBS is derived; neither is left in
// the list, so the next header has neither.
TEST_F(FitsPrep, ObservationDateIsCompletedAndUsedOnce) {
  struct Case {
    const char* setup;
    const char* dateObs;         // expected DATE-OBS value ("" none)
    const char* dateComment;
    const char* mjdObs;          // expected MJD-OBS value ("" none)
    const char* mjdComment;
  };
  const Case cases[] = {
      {"DATE-OBS 2024-03-01T10:00:00", "2024-03-01T10:00:00", "Observing date", "60370.41666667",
       "2024-03-01T10:00:00"},
      {"MJD-OBS 60370.25", "2024-03-01T06:00:00.0000", "Observing date", "60370.25",
       "2024-03-01T06:00:00.0000"},
      // Both given: both written as they are, nothing derived.
      {"DATE-OBS 2024-03-01T10:00:00 MJD-OBS 60000.5", "2024-03-01T10:00:00", "Observing date", "60000.5",
       "2023-02-25T12:00:00.0000"},
  };
  ASSERT_TRUE(Start("# no devices\n"));
  // No date: refused where it is set, so a header never holds a DATE-OBS
  // that is no date, and neither card is derived.
  for (const char* bad : {"DATE-OBS not-a-date", "MJD-OBS 0"}) {
    SCOPED_TRACE(bad);
    const auto r = RunLine(srv_, std::string("setup ") + bad);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.reply.rfind("invalid value ", 0), 0u) << r.reply;
    const std::vector<FitsPrepCard> cards = Prepare();
    EXPECT_EQ(FitsPrepFind(cards, "DATE-OBS"), nullptr);
    EXPECT_EQ(FitsPrepFind(cards, "MJD-OBS"), nullptr);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    ApplySetup(c.setup);
    std::vector<FitsPrepCard> cards = Prepare();
    const FitsPrepCard* date = FitsPrepFind(cards, "DATE-OBS");
    const FitsPrepCard* mjd = FitsPrepFind(cards, "MJD-OBS");
    if (*c.dateObs == '\0') {
      EXPECT_EQ(date, nullptr);
    } else {
      ASSERT_NE(date, nullptr);
      EXPECT_EQ(date->value, c.dateObs);
      EXPECT_EQ(date->comment, c.dateComment);
    }
    if (*c.mjdObs == '\0') {
      EXPECT_EQ(mjd, nullptr);
    } else {
      ASSERT_NE(mjd, nullptr);
      EXPECT_EQ(mjd->value, c.mjdObs);
      EXPECT_EQ(mjd->comment, c.mjdComment);
    }
    EXPECT_LE(Count(cards, "DATE-OBS"), 1);
    EXPECT_LE(Count(cards, "MJD-OBS"), 1);
    // Used once: the next exposure's header has no date.
    cards = Prepare();
    EXPECT_EQ(FitsPrepFind(cards, "DATE-OBS"), nullptr);
    EXPECT_EQ(FitsPrepFind(cards, "MJD-OBS"), nullptr);
  }
}

TEST_F(FitsPrep, HeaderKeywordListEntriesStayUntilChangedExceptTheExposureOnes) {
  ASSERT_TRUE(Start("# no devices\n", {"-ld", Dictionary()}));
  ApplySetup("DET.TEST.TXT \"a b\" DET.TEST.NUM 2.5 DET.TEST.OFF hidden DATE 2024-01-01 EXPTIME 3");
  std::vector<FitsPrepCard> cards = Prepare();
  ASSERT_NE(FitsPrepFind(cards, "DET.TEST.TXT"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.TXT")->value, "a b");
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.TXT")->comment, "A text");
  ASSERT_NE(FitsPrepFind(cards, "DET.TEST.NUM"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.NUM")->value, "2.5");
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.OFF"), nullptr);  // not marked for FITS
  EXPECT_NE(FitsPrepFind(cards, "DATE"), nullptr);
  EXPECT_NE(FitsPrepFind(cards, "EXPTIME"), nullptr);
  // The second dictionary has its own id card.
  ASSERT_NE(FitsPrepFind(cards, "DET.DID2"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.DID2")->value, Dictionary() + "-7");

  cards = Prepare();
  EXPECT_NE(FitsPrepFind(cards, "DET.TEST.TXT"), nullptr);
  EXPECT_NE(FitsPrepFind(cards, "DET.TEST.NUM"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DATE"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "EXPTIME"), nullptr);
}

TEST_F(FitsPrep, SetupParameterIsWrittenOnceAndItsDitKept) {
  ASSERT_TRUE(Start("# no devices\n"));
  // The parameter list holds the integration time: it is written with the
  // parameters (once) and becomes the exposure's integration time.
  ASSERT_EQ(RunLine(srv_, "define DET.SEQ1.DIT 2.5").result, 0);
  const std::vector<FitsPrepCard> cards = Prepare();
  EXPECT_DOUBLE_EQ(srv_.Exposure().dit, 2.5);
  EXPECT_EQ(Count(cards, "DET.SEQ1.DIT"), 1);
  ASSERT_NE(FitsPrepFind(cards, "DET.SEQ1.DIT"), nullptr);
  EXPECT_DOUBLE_EQ(std::stod(FitsPrepFind(cards, "DET.SEQ1.DIT")->value), 2.5);
  // Written between the exposure handling and the break switch.
  const std::vector<std::string> keys = FitsPrepKeys(cards);
  EXPECT_EQ(keys[keys.size() - 2], "DET.SEQ1.DIT");
}

// A text longer than a card is written whole; one longer than a header
// takes is refused at setup, naming the limit. An integer given in another
// notation than decimal is written as the number.
TEST_F(FitsPrep, LongTextsAndIntegersInOtherNotationsReachTheHeaderWhole) {
  ASSERT_TRUE(Start("# no devices\n", {"-ld", Dictionary()}));
  const std::string text = std::string(100, 'a') + "'" + std::string(100, 'b');
  ApplySetup("DET.TEST.TXT " + text);
  // (A command line cannot carry so long a value; a setup file's
  // environment reference can.)
  const std::string file = (dir_.Path() / "long.sup").string();
  std::ofstream(file) << "DET.TEST.TXT $ZYN_TEST_LONG_TEXT\n";
  ::setenv("ZYN_TEST_LONG_TEXT", std::string(1025, 'c').c_str(), 1);
  const auto refused = RunLine(srv_, "setup -file " + file);
  ::unsetenv("ZYN_TEST_LONG_TEXT");
  EXPECT_NE(refused.reply.find("value of DET.TEST.TXT is too long (1025 characters, at most 1024)"), std::string::npos)
      << refused.reply;
  ASSERT_EQ(RunLine(srv_, "define DET.SHUT1.REGCTRL 0x8000").result, 0);
  const std::vector<FitsPrepCard> cards = Prepare();
  ASSERT_NE(FitsPrepFind(cards, "DET.TEST.TXT"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.TXT")->value, text);
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.TXT")->comment, "A text");
  EXPECT_NE(FitsPrepFind(cards, "LONGSTRN"), nullptr);
  ASSERT_NE(FitsPrepFind(cards, "DET.SHUT1.REGCTRL"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.SHUT1.REGCTRL")->value, "32768");
}

TEST_F(FitsPrep, NumberThatReadsAsNoneIsWrittenAsText) {
  ASSERT_TRUE(Start("# no devices\n", {"-ld", Dictionary()}));
  ApplySetup("DET.TEST.NUM not-a-number");
  const std::vector<FitsPrepCard> cards = Prepare();
  ASSERT_NE(FitsPrepFind(cards, "DET.TEST.NUM"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.NUM")->value, "not-a-number");
  EXPECT_EQ(FitsPrepFind(cards, "DET.TEST.NUM")->comment, "A number");
  // The sections after it are written.
  EXPECT_NE(FitsPrepFind(cards, "DET.SEQ.BREAK"), nullptr);
}

TEST_F(FitsPrep, RefusedCardEndsThePreparationWithTheHeadersText) {
  ASSERT_TRUE(Start("# no devices\n"));
  // A parameter whose name no header card can carry.
  zynbPARAM* bad = srv_.ParamList()->Add("DET.TEST.A+B", "1", zynbPARAM::kInteger);
  ASSERT_NE(bad, nullptr);
  bad->HeaderAttr(1);
  EXPECT_EQ(srv_.PrepareFits(1), -1);
  const std::string text = srv_.ErrMsg();
  EXPECT_EQ(text, srv_.Exposure().header.ErrText());
  EXPECT_FALSE(text.empty());
  // The cards before it stay; the later sections are not written.
  const std::vector<FitsPrepCard> cards = FitsPrepCards(srv_.Exposure().header);
  EXPECT_NE(FitsPrepFind(cards, "DET.FRAM.FORMAT"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.SEQ.BREAK"), nullptr);
}

TEST_F(FitsPrep, ApplicationHeaderComesLast) {
  ASSERT_TRUE(Start("# no devices\n"));
  srv_.VerboseLevel(1);
  ASSERT_EQ(srv_.Exposure().appHeader.Add("OBSERVER", "somebody", "Who observed"), 0);
  const std::vector<FitsPrepCard> cards = Prepare();
  ASSERT_FALSE(cards.empty());
  EXPECT_EQ(cards.back().key, "OBSERVER");
  EXPECT_EQ(cards.back().value, "somebody");
  EXPECT_TRUE(srv_.Said("zyndcsSRV: merging application header\n"));
  // The application's header is merged, not moved.
  EXPECT_EQ(srv_.Exposure().appHeader.NumCards(), 1);
}

TEST_F(FitsPrep, InstalledDriversHeaderFollowsTheApplicationsHeader) {
  ASSERT_TRUE(Start("# no devices\n"));
  srv_.VerboseLevel(1);
  ASSERT_EQ(srv_.Exposure().appHeader.Add("OBSERVER", "somebody"), 0);
  auto driver = std::make_unique<zyndcsEXPDRV>(zynb_fb_t{});
  // A driver with an empty header adds nothing.
  srv_.ExpDrv(std::move(driver));
  EXPECT_EQ(Prepare().back().key, "OBSERVER");
  EXPECT_FALSE(srv_.Said("zyndcsSRV: merging exposure driver header\n"));

  ASSERT_EQ(srv_.ExpDrv()->header.Add("DET.DRV.STEP", 3, "Sequence step"), 0);
  const std::vector<FitsPrepCard> cards = Prepare();
  ASSERT_GE(cards.size(), 2u);
  EXPECT_EQ(cards[cards.size() - 2].key, "OBSERVER");
  EXPECT_EQ(cards.back().key, "DET.DRV.STEP");
  EXPECT_EQ(cards.back().value, "3");
  EXPECT_TRUE(srv_.Said("zyndcsSRV: merging exposure driver header\n"));
}

TEST_F(FitsPrep, AcquisitionModulesAreDescribed) {
  ASSERT_TRUE(Start("DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\nDET.ACQ1.DEV1 sim\nDET.ACQ1.DEV3 SIM\n"
                    "DET.ACQ2.HOST localhost\n"));
  ApplySetup("DET.ACQ1.WIN.STRX 3 DET.ACQ1.WIN.NX 100 DET.ACQ1.QDUMP T DET.ACQ2.QUEUE 4");
  const std::vector<FitsPrepCard> cards = Prepare();
  const std::vector<std::string> expected = {
      "DET.ACQ1.REV",      "DET.ACQ1.APPREV",   "DET.ACQ1.SOFW.MODE", "DET.ACQ1.DEV1",    "DET.ACQ1.DEV3",
      "DET.ACQ1.PROC",     "DET.ACQ1.CONT",     "DET.ACQ1.QUEUE",     "DET.ACQ1.DISKMEM", "DET.ACQ1.QDUMP",
      "DET.ACQ1.WIN.STRX", "DET.ACQ1.WIN.STRY", "DET.ACQ1.WIN.NX",    "DET.ACQ1.WIN.NY",  "DET.ACQ2.REV",
      "DET.ACQ2.APPREV",   "DET.ACQ2.SOFW.MODE", "DET.ACQ2.PROC",     "DET.ACQ2.CONT",    "DET.ACQ2.QUEUE",
      "DET.ACQ2.DISKMEM",  "DET.ACQ2.QDUMP",    "DET.ACQ2.WIN.STRX",  "DET.ACQ2.WIN.STRY", "DET.ACQ2.WIN.NX",
      "DET.ACQ2.WIN.NY",
  };
  std::vector<std::string> acq;
  for (const std::string& key : FitsPrepKeys(cards))
    if (key.rfind("DET.ACQ", 0) == 0) acq.push_back(key);
  EXPECT_EQ(acq, expected);
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ1.SOFW.MODE")->value, srv_.Acq(0)->SofwMode());
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ1.DEV3")->value, "SIM");
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ1.DEV3")->comment, "DMA device name");
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ1.PROC")->value, "zynppSim");
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ1.WIN.STRX")->value, "3");
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ1.WIN.NX")->value, "100");
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ1.QDUMP")->value, "T");
  EXPECT_EQ(FitsPrepFind(cards, "DET.ACQ2.QUEUE")->value, "4");
  // Acquisition modules come after the exposure handling.
  const std::vector<std::string> keys = FitsPrepKeys(cards);
  EXPECT_LT(std::find(keys.begin(), keys.end(), "DET.EXP.REV") - keys.begin(),
            std::find(keys.begin(), keys.end(), "DET.ACQ1.REV") - keys.begin());
}

// On the front-end simulator: the interface device and the boards of its
// network once online; the parameters of a sequencer whose status stays
// out of the headers are left out.
class FitsPrepSim : public srvact::SimSystem {};

TEST_F(FitsPrepSim, InterfaceBoardsAndSequencerParameters) {
  Start();
  ASSERT_EQ(srv.Online_(0), 0) << srv.ErrMsg();
  ASSERT_EQ(srv.PrepareFits(1), 0) << srv.ErrMsg();
  std::vector<FitsPrepCard> cards = FitsPrepCards(srv.Exposure().header);
  ASSERT_NE(FitsPrepFind(cards, "DET.DEV1.SERNO"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.DEV1.SERNO")->value.size(), 12u);
  EXPECT_EQ(FitsPrepFind(cards, "DET.DEV1.SOFW.MODE")->value, "HW-SIM");  // configured as "sim"
  EXPECT_EQ(FitsPrepFind(cards, "DET.DEV1.SOFW.BASE")->value.rfind("Revision ", 0), 0u);
  ASSERT_NE(FitsPrepFind(cards, "DET.DEV1.BOARD1.ID"), nullptr);
  EXPECT_EQ(FitsPrepFind(cards, "DET.DEV1.BOARD1.ID")->value.rfind("0x", 0), 0u);
  EXPECT_EQ(FitsPrepFind(cards, "DET.DEV1.BOARD1.TRANS")->comment, "Serial no (trans.-board)");
  // Interface cards first, then every board of every network.
  const std::vector<std::string> keys = FitsPrepKeys(cards);
  EXPECT_LT(std::find(keys.begin(), keys.end(), "DET.DEV1.SOFW.BASE") - keys.begin(),
            std::find(keys.begin(), keys.end(), "DET.DEV1.BOARD1.ID") - keys.begin());
  const int seqCards = Count(cards, "DET.SEQ1.");
  EXPECT_GT(seqCards, 0);

  srv.SeqFn(0)->Fits(0);
  ASSERT_EQ(srv.PrepareFits(1), 0) << srv.ErrMsg();
  cards = FitsPrepCards(srv.Exposure().header);
  EXPECT_EQ(Count(cards, "DET.SEQ1."), 0);
  EXPECT_NE(FitsPrepFind(cards, "DET.SEQ.BREAK"), nullptr);
}

}  // namespace
