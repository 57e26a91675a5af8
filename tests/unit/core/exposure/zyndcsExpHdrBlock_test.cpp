// The controller-module block of the exposure header on a controller of the
// test's making: which clock/bias modules the telemetry refresh reads (only
// with a telemetry request, only stale ones of the kinds that keep their
// telemetry, never one whose link is down) and which stay stale; a header
// that refuses a card ending the block with the header's text; the
// sequencer cards (the integration time, its source and format, disabled
// sequencers); the clock and bias tables with their telemetry, units and
// dictionary rules; the board details per board kind; the basic modules'
// cards per variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../../../core/zyndcs/src/exposure/zyndcsExpHdrCtrl.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zynb/zynbFITS.h"
#include "zyndcsSrvActTestKit.h"

namespace {

using Strings = std::vector<std::string>;

// A clock/bias board double that counts its telemetry snapshots, fails them
// when told, and measures currents when told.
class HdrBlockBoard : public srvact::Cldc {
 public:
  using srvact::Cldc::Cldc;
  int Snapshot() override {
    ++snapshots;
    if (!snapshotFails.empty()) return ErrMsg("%s", snapshotFails.c_str());
    return Success();
  }
  double TelCurrent(int chan) override { return 0.001 * (chan + 1); }
  void MeasuresCurrent() { current_ = 1; }

  int snapshots = 0;
  std::string snapshotFails;
};

// One card: keyword (hierarchical names with dots), value (texts without
// quotes) and comment.
struct HdrBlockCard {
  std::string key;
  std::string value;
  std::string comment;
};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

HdrBlockCard Parse(const std::string& card) {
  HdrBlockCard out;
  const size_t eq = card.find("= ");
  out.key = Trimmed(card.substr(0, eq));
  if (out.key.rfind("HIERARCH ", 0) == 0) out.key.erase(0, 9);
  for (char& c : out.key) c = c == ' ' ? '.' : c;
  std::string rest = card.substr(eq + 2);
  size_t slash = 0;
  if (const size_t quote = rest.find('\''); quote != std::string::npos && rest.find_first_not_of(' ') == quote) {
    const size_t close = rest.find('\'', quote + 1);
    out.value = Trimmed(rest.substr(quote + 1, close - quote - 1));
    slash = rest.find('/', close);
  } else {
    slash = rest.find('/');
    out.value = Trimmed(rest.substr(0, slash));
  }
  if (slash != std::string::npos) out.comment = Trimmed(rest.substr(slash + 1));
  return out;
}

std::vector<HdrBlockCard> HdrBlockCards(const zynbFITS& header) {
  std::vector<HdrBlockCard> cards;
  const std::string text(header.Header(), header.CardsLength());
  for (size_t at = 0; at + zynbFITS::kCardSize <= text.size(); at += zynbFITS::kCardSize)
    cards.push_back(Parse(text.substr(at, zynbFITS::kCardSize)));
  return cards;
}

class HdrBlock : public srvact::ActFixture {
 protected:
  HdrBlockBoard* AddBoard(srvact::Ifc* ifc, int kind) {
    const int k = ctrl.cldc.Count();
    auto made = std::make_unique<HdrBlockBoard>(calls, "cldc" + std::to_string(k + 1), ifc);
    auto* board = static_cast<HdrBlockBoard*>(ctrl.cldc.Add(std::move(made)));
    board->Instance(k);
    board->ModKind(kind);
    srv.Counts(srv.NumSeq(), ctrl.cldc.Count());
    return board;
  }
  // The block on a fresh header; `ext` is DET.FRAM.EXTHDR.
  int Run(int telemetry, int ext) {
    srv.said.clear();
    srv.Exposure().extHeader = ext;
    srv.Exposure().header.HeaderInit();
    return zyndcsExpHdrCtrl(srv, srv.Exposure().header, telemetry);
  }
  // The refresh's log lines of the last run.
  Strings Reads() const {
    Strings lines;
    for (const std::string& line : srv.said)
      if (line.find("reading telemetry") != std::string::npos) lines.push_back(line);
    return lines;
  }
  std::vector<HdrBlockCard> Written() { return HdrBlockCards(srv.Exposure().header); }
  // The keywords below `prefix` (with the prefix cut off), in header order.
  Strings Keys(const std::string& prefix) {
    Strings keys;
    for (const HdrBlockCard& c : Written())
      if (c.key.rfind(prefix, 0) == 0) keys.push_back(c.key.substr(prefix.size()));
    return keys;
  }
  HdrBlockCard Get(const std::string& key) {
    for (const HdrBlockCard& c : Written())
      if (c.key == key) return c;
    return {"(missing) " + key, "", ""};
  }
  // The card of `key` has `value` and (when given) `comment`.
  void ExpectCard(const std::string& key, const std::string& value, const char* comment = nullptr) {
    const HdrBlockCard card = Get(key);
    EXPECT_EQ(card.value, value) << key;
    if (comment != nullptr) {
      EXPECT_EQ(card.comment, comment) << key;
    }
  }
  // Loads a dictionary of `entries` (KEYWORD blocks); a keyword defined
  // again overrides its earlier definition.
  void Dictionary(const std::string& entries) {
    const std::string path = (dir.Path() / ("extra" + std::to_string(++dictionaries) + ".did")).string();
    std::ofstream(path) << "DICTIONARY \"hdr\"\nVERSION \"1\"\n" << entries;
    ASSERT_EQ(srv.SetupParam("DICTIONARY", path.c_str()), 0) << srv.ErrMsg();
  }

  zyndcs_test::TempDir dir;
  int dictionaries = 0;
};

TEST_F(HdrBlock, TelemetryIsReadOnlyWhenRequestedAndStale) {
  srvact::Ifc* up = Device();
  srvact::Ifc* down = Device();
  down->connected = 0;
  struct Module {
    const char* what;
    int kind;
    int stale;
    bool linkUp;
    int enabled;
    bool read;       // read at the first request
    int staleAfter;  // stale mark after it
    bool readAgain;  // read at the next request
  };
  const Module modules[] = {
      {"standard, stale", 3, 1, true, 1, true, 0, false},
      {"standard, fresh", 3, 0, true, 1, false, 0, false},
      {"VARU, fresh", 0x10003, 0, true, 1, false, 0, false},
      {"AO bias, fresh", 9, 0, true, 1, false, 0, false},
      {"kind 11, fresh", 11, 0, true, 1, false, 0, false},
      {"VIDAR, fresh", 15, 0, true, 1, false, 0, false},
      {"DADI, fresh", 17, 0, true, 1, false, 0, false},
      {"VARU, stale", 0x10003, 1, true, 1, true, 0, false},
      {"firmware board, fresh", 19, 0, true, 1, true, 0, true},
      {"C24, fresh", 22, 0, true, 1, true, 0, true},
      {"standard, stale, link down", 3, 1, false, 1, false, 1, false},
      {"firmware board, link down", 19, 0, false, 1, false, 1, false},
      {"standard, stale, disabled", 3, 1, true, 0, false, 1, false},
  };
  std::vector<HdrBlockBoard*> boards;
  for (const Module& m : modules) {
    HdrBlockBoard* b = AddBoard(m.linkUp ? up : down, m.kind);
    b->Fits(m.enabled);
    b->VoltChanged(m.stale);
    boards.push_back(b);
  }

  // Without the extended header, or without a request: nothing is read.
  ASSERT_EQ(Run(1, 0), 0) << srv.ErrMsg();
  ASSERT_EQ(Run(0, 1), 0) << srv.ErrMsg();
  for (size_t i = 0; i < boards.size(); ++i) EXPECT_EQ(boards[i]->snapshots, 0) << modules[i].what;
  EXPECT_EQ(Reads(), Strings{});

  ASSERT_EQ(Run(1, 1), 0) << srv.ErrMsg();
  Strings expected;
  for (size_t i = 0; i < boards.size(); ++i) {
    EXPECT_EQ(boards[i]->snapshots, modules[i].read ? 1 : 0) << modules[i].what;
    EXPECT_EQ(boards[i]->VoltChanged(), modules[i].staleAfter) << modules[i].what;
    if (modules[i].read)
      expected.push_back("zyndcsSRV: reading telemetry of CLDC module " + std::to_string(i + 1) + "\n");
  }
  EXPECT_EQ(Reads(), expected);

  // The kinds that do not keep their telemetry are read at every request.
  ASSERT_EQ(Run(1, 1), 0) << srv.ErrMsg();
  for (size_t i = 0; i < boards.size(); ++i)
    EXPECT_EQ(boards[i]->snapshots, (modules[i].read ? 1 : 0) + (modules[i].readAgain ? 1 : 0)) << modules[i].what;

  // A link that comes back: its stale modules are read then.
  down->connected = 1;
  ASSERT_EQ(Run(1, 1), 0) << srv.ErrMsg();
  EXPECT_EQ(boards[10]->snapshots, 1);
  EXPECT_EQ(boards[10]->VoltChanged(), 0);
  EXPECT_EQ(boards[11]->snapshots, 1);
}

TEST_F(HdrBlock, FailedSnapshotEndsTheBlockWithTheModulesText) {
  srvact::Ifc* ifc = Device();
  HdrBlockBoard* first = AddBoard(ifc, 19);
  HdrBlockBoard* second = AddBoard(ifc, 19);
  first->snapshotFails = "telemetry channel 3 does not answer";
  EXPECT_EQ(Run(1, 1), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), first->ErrMsg());
  EXPECT_NE(std::string(srv.ErrMsg()).find("telemetry channel 3 does not answer"), std::string::npos);
  EXPECT_EQ(second->snapshots, 0);
  EXPECT_EQ(first->VoltChanged(), 1);  // still stale: read again next time
  EXPECT_TRUE(Keys("DET.CLDC").empty());
}

TEST_F(HdrBlock, RefusedCardEndsTheBlockWithTheHeadersText) {
  srvact::Ifc* ifc = Device();
  srvact::Seq* seq = AddSeq(ifc);
  seq->RealDit(1.0);
  HdrBlockBoard* first = AddBoard(ifc, 3);
  HdrBlockBoard* second = AddBoard(ifc, 3);

  // A header that is complete takes no card: the first card of the block
  // fails, nothing is read and nothing added.
  zynbFITS& header = srv.Exposure().header;
  header.HeaderInit();
  ASSERT_EQ(header.Add("DET.SEQ.BREAK", "F"), 0);
  ASSERT_EQ(header.HeaderEnd(), 0);
  srv.Exposure().extHeader = 1;
  EXPECT_EQ(zyndcsExpHdrCtrl(srv, header, 1), -1);
  EXPECT_FALSE(header.ErrText().empty());
  EXPECT_EQ(std::string(srv.ErrMsg()), header.ErrText());
  EXPECT_EQ(header.NumCards(), 1);
  EXPECT_EQ(first->snapshots + second->snapshots, 0);

  // A card refused half-way (a telemetry reading that is no number): the
  // cards before it stay, nothing after it is written.
  (*first->DcTel())[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Run(1, 1), -1);
  const std::string text = srv.ErrMsg();
  EXPECT_EQ(text, srv.Exposure().header.ErrText());
  EXPECT_NE(text.find("CLDC1 DCT1"), std::string::npos) << text;
  ExpectCard("DET.SEQ1.REALDIT", "1.0000000");
  EXPECT_EQ(Get("DET.CLDC1.DC1").comment, "[V] Bias voltage setup value");
  const Strings firstKeys = Keys("DET.CLDC1.");
  EXPECT_EQ(firstKeys.back(), "DC1");
  EXPECT_EQ(Keys("DET.CLDC2."), (Strings{"NAME", "SPEC"}));  // the board details come first
}

TEST_F(HdrBlock, SequencerCardsTakeTheIntegrationTimeOfTheirSource) {
  srvact::Ifc* ifc = Device();
  srvact::Seq* disabled = AddSeq(ifc);
  srvact::Seq* fromSetup = AddSeq(ifc);
  srvact::Seq* none = AddSeq(ifc);
  srvact::Seq* actual = AddSeq(ifc);
  disabled->Fits(0);
  disabled->RealDit(2.0);
  fromSetup->RealDit(0.0);
  ASSERT_NE(srv.ParamList()->Add("DET.SEQ2.DIT", 0.5), nullptr);
  none->RealDit(0.0);
  actual->RealDit(3.0);
  actual->Continuous(1);
  actual->Sync(1);     // synchronised: its card follows
  fromSetup->Continuous(1);
  fromSetup->Sync(2);  // not synchronised: no card
  srv.Exposure().dit = 7.0;

  ASSERT_EQ(Run(0, 0), 0) << srv.ErrMsg();
  EXPECT_EQ(Keys("DET.SEQ1."), Strings{});
  ExpectCard("DET.SEQ2.REALDIT", "0.5000000", "[s] Actual integration time");
  EXPECT_EQ(Keys("DET.SEQ3.REALDIT"), Strings{});
  const Strings order = {"CONT",    "OPTIMIZE", "RUNCTRL",  "CVTEXT",  "SYNCEXT", "SYNC",   "TRIGGER", "TRIGMODE",
                         "TIMEFAC", "TIMEADD",  "WIN.STRX", "WIN.STRY", "WIN.NX", "WIN.NY", "WIN.ROT"};
  Strings withDit = {"REALDIT"};
  withDit.insert(withDit.end(), order.begin(), order.end());
  EXPECT_EQ(Keys("DET.SEQ4."), withDit);
  ExpectCard("DET.SEQ4.SYNC", "T");
  Strings unsynchronised = order;
  unsynchronised.erase(unsynchronised.begin() + 5);
  EXPECT_EQ(Keys("DET.SEQ3."), unsynchronised);
  unsynchronised.insert(unsynchronised.begin(), "REALDIT");
  EXPECT_EQ(Keys("DET.SEQ2."), unsynchronised);
  // Only an enabled sequencer 1 gives the exposure its integration time.
  EXPECT_EQ(srv.Exposure().dit, 7.0);
  disabled->Fits(1);
  ASSERT_EQ(Run(0, 0), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.Exposure().dit, 2.0);
}

TEST_F(HdrBlock, IntegrationTimeFormatFollowsDecimalsThenDictionary) {
  srvact::Seq* seq = AddSeq(Device());
  seq->RealDit(1.25);
  struct Case {
    const char* entry;  // the dictionary's FORMAT and HEADER lines; null: no entry
    int decimals;
    const char* value;  // null: no card
    const char* comment;
  };
  const Case cases[] = {
      {nullptr, 0, "1.2500000", "[s] Actual integration time"},
      {nullptr, 3, "1.250", "[s] Actual integration time"},
      {"FORMAT \"%.2f\"\nHEADER 1\n", 0, "1.25", "Measured DIT"},
      {"FORMAT \"%.2f\"\nHEADER 1\n", 4, "1.2500", "Measured DIT"},
      {"HEADER 1\n", 0, "1.2500000", "Measured DIT"},
      {"FORMAT \"%.2f\"\nHEADER 0\n", 0, nullptr, ""},
      {"FORMAT \"%.2f\"\nHEADER 0\n", 4, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry != nullptr ? c.entry : "no entry") + " decimals " + std::to_string(c.decimals));
    if (c.entry != nullptr)
      Dictionary(std::string("KEYWORD DET.SEQ.REALDIT\nTYPE double\n") + c.entry + "COMMENT \"Measured DIT\"\n");
    srv.SysCfg().ditDecimals = c.decimals;
    ASSERT_EQ(Run(0, 0), 0) << srv.ErrMsg();
    if (c.value == nullptr) {
      EXPECT_EQ(Keys("DET.SEQ1.REALDIT"), Strings{});
      EXPECT_EQ(Keys("DET.SEQ1.").front(), "CONT");
      continue;
    }
    ExpectCard("DET.SEQ1.REALDIT", c.value, c.comment);
  }
}

TEST_F(HdrBlock, ClockAndBiasTablesCarryNamesValuesAndTelemetry) {
  srvact::Ifc* ifc = Device();
  HdrBlockBoard* board = AddBoard(ifc, 3);
  AddBoard(ifc, 19);
  HdrBlockBoard* off = AddBoard(ifc, 3);
  off->Fits(0);
  board->LoadCfgFile("/v/detector/volts.cfg");
  auto set = [](zyndcs_dc_t& entry, double value, int telChan, const char* name, const char* unit) {
    entry.value = value;
    entry.telChan = telChan;
    entry.name = name;
    entry.unit = unit;
  };
  auto& clk = *board->Clk();
  set(clk[0].level[0], -1.5, 2, "P1LO", "");
  set(clk[0].level[1], 2.25, -1, "P1HI", "");
  clk[1].used = 0;
  auto& dc = *board->DC();
  set(dc[0], 4.5, 1, "ODGATE", "mA");
  set(dc[1], -3.0, -1, "RD", "");
  (*board->ClkTel())[0] = {-1.49, 2.2};
  (*board->DcTel())[0] = 4.4;
  board->MeasuresCurrent();

  ASSERT_EQ(Run(0, 0), 0) << srv.ErrMsg();
  EXPECT_EQ(Keys("DET.CLDC1."), (Strings{"STATUS", "FILE"}));
  ExpectCard("DET.CLDC1.FILE", "volts.cfg");
  EXPECT_EQ(Get("DET.CLDC1.STATUS").comment, "Output status");
  EXPECT_EQ(Keys("DET.CLDC3."), Strings{});

  ASSERT_EQ(Run(0, 1), 0) << srv.ErrMsg();
  EXPECT_EQ(Keys("DET.CLDC1."),
            (Strings{"NAME", "SPEC", "STATUS", "FILE", "CVOFF", "CVG1", "CVG2", "CLKLONM1", "CLKLO1", "CLKLOT1",
                     "CLKHINM1", "CLKHI1", "DCNM1", "DC1", "DCT1", "CURRT1", "DCNM2", "DC2"}));
  // Only the standard boards have the DAC conversion; every level and
  // bias of these tables has a telemetry channel, the board no currents.
  EXPECT_EQ(Keys("DET.CLDC2."),
            (Strings{"NAME", "SPEC", "STATUS", "FILE", "CLKLONM1", "CLKLO1", "CLKLOT1", "CLKHINM1", "CLKHI1",
                     "CLKHIT1", "CLKLONM2", "CLKLO2", "CLKLOT2", "CLKHINM2", "CLKHI2", "CLKHIT2", "DCNM1", "DC1",
                     "DCT1", "DCNM2", "DC2", "DCT2"}));
  EXPECT_EQ(Keys("DET.CLDC3."), Strings{});
  struct Expect {
    const char* key;
    const char* value;
    const char* comment;
  };
  const Expect cards[] = {
      {"DET.CLDC1.CLKLONM1", "P1LO", "Name of clock low"},
      {"DET.CLDC1.CLKLO1", "-1.500", "[V] Setup value for clock low"},
      {"DET.CLDC1.CLKLOT1", "-1.490", "[V] Telemetry value clock-lo"},
      {"DET.CLDC1.CLKHINM1", "P1HI", "Name of clock high"},
      {"DET.CLDC1.CLKHI1", "2.250", "[V] Setup value for clock high"},
      {"DET.CLDC1.DCNM1", "ODGATE", "Name of bias voltage"},
      {"DET.CLDC1.DC1", "4.500", "[mA] Bias voltage setup value"},
      {"DET.CLDC1.DCT1", "4.400", "[mA] Telemetry value bias"},
      {"DET.CLDC1.CURRT1", "0.001000", "[A] Current-telemetry"},
      {"DET.CLDC1.DC2", "-3.000", "[V] Bias voltage setup value"},
  };
  for (const Expect& e : cards) {
    ExpectCard(e.key, e.value, e.comment);
  }

  // The dictionary's entries: the set and telemetry values are kept whatever
  // the entries' FITS flag, with their formats; a bias unit takes the place
  // of the entry comment's volts.
  Dictionary(
      "KEYWORD DET.CLDC.CLKLO\nTYPE double\nFORMAT \"%.1f\"\nHEADER 0\nCOMMENT \"[V] Low level\"\n"
      "KEYWORD DET.CLDC.DC\nTYPE double\nFORMAT \"%.2f\"\nHEADER 0\nCOMMENT \"[V] Bias setup\"\n");
  ASSERT_EQ(Run(0, 1), 0) << srv.ErrMsg();
  ExpectCard("DET.CLDC1.CLKLO1", "-1.5", "[V] Low level");
  ExpectCard("DET.CLDC1.DC1", "4.50", "[mA] Bias setup");
  EXPECT_EQ(Get("DET.CLDC1.DC2").comment, "[V] Bias setup");
}

// The board details that follow name and type depend on the board kind:
// offsets on the standard boards (with or without VARU) and the AO bias
// board, the high-voltage conversion on VARU boards, the board's own
// telemetry on the firmware boards (and on late revisions), named channels
// only.
TEST_F(HdrBlock, BoardDetailsFollowTheBoardKind) {
  srvact::Ifc* ifc = Device();
  ifc->connected = 0;
  const Strings offsets = {"NAME", "SPEC", "PREAMP", "DIODE", "CLKOFF", "DCOFF"};
  Strings varu = offsets;
  varu.insert(varu.end(), {"LBNLGN", "LBNLOFF", "LBNLTGN", "LBNLTOFF"});
  struct Case {
    const char* what;
    int kind;
    Strings details;
  };
  const Case cases[] = {
      {"standard", 3, offsets},
      {"VARU", 0x10003, varu},
      {"AO bias", 9, offsets},
      {"firmware bias", 19, {"NAME", "SPEC", "TEL2", "TEL5"}},
      {"VIDAR bias", 15, {"NAME", "SPEC", "TEL2", "TEL5"}},
      {"kind 20, first revision", 20, {"NAME", "SPEC"}},
  };
  for (const Case& c : cases) {
    auto board = std::make_unique<zyndcsCLDC>(ifc, zynb_route_t(2), 0, 0);
    board->ModKind(c.kind);
    board->Name(c.what);
    board->LbnlGn(1.23456);
    ASSERT_GE(board->IntTel().size(), 5U);
    for (zyndcs_itel_t& channel : board->IntTel()) channel.name.clear();
    board->IntTel()[1].name = "VCC";
    board->IntTel()[1].value = 5.01;
    board->IntTel()[4].name = "Current";
    board->IntTel()[4].unit = "mA";
    ctrl.cldc.Add(std::move(board))->Instance(ctrl.cldc.Count() - 1);
  }
  srv.Counts(0, ctrl.cldc.Count());

  ASSERT_EQ(Run(0, 1), 0) << srv.ErrMsg();
  for (size_t i = 0; i < std::size(cases); ++i) {
    Strings keys = Keys("DET.CLDC" + std::to_string(i + 1) + ".");
    keys.erase(std::find(keys.begin(), keys.end(), "STATUS"), keys.end());
    EXPECT_EQ(keys, cases[i].details) << cases[i].what;
  }
  ExpectCard("DET.CLDC1.NAME", "standard");
  ExpectCard("DET.CLDC2.LBNLGN", "1.2346", "VARU high voltage gain");
  ExpectCard("DET.CLDC4.TEL2", "5.010000", "[V] VCC");
  EXPECT_EQ(Get("DET.CLDC4.TEL5").comment, "[mA] Current");
}

TEST_F(HdrBlock, BasicModulesGiveTheCardsOfTheirVariant) {
  srvact::Ifc* ifc = Device();
  ifc->connected = 0;  // settings are stored; the telemetry is not read
  auto add = [&](const char* name) {
    std::unique_ptr<zynbMOD> mod = srv.ZYN2Mod(name, ifc, zynb_route_t(2));
    auto* zyn2 = dynamic_cast<zyndcsZYN2*>(mod.get());
    ctrl.zyn2.Add(std::move(mod));
    return zyn2;
  };
  zyndcsZYN2* single = add("ZYNII-SS");
  zyndcsZYN2* dual = add("ZYNII-DS");
  zyndcsZYN2* plain = add("ZYNII");
  zyndcsZYN2* disabled = add("ZYNII-SS");
  ASSERT_NE(single, nullptr);
  ASSERT_NE(dual, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(disabled, nullptr);
  disabled->Fits(0);
  ASSERT_EQ(single->SetPA(2.5), 0) << single->ErrMsg();
  ASSERT_EQ(single->SetAqFilter(125000.0, 0.0), 0) << single->ErrMsg();
  ASSERT_EQ(dual->SetPA(6.0, -6.0), 0) << dual->ErrMsg();
  ASSERT_EQ(dual->SetAqOffset(0.25, -0.25), 0) << dual->ErrMsg();

  ASSERT_EQ(Run(0, 1), 0) << srv.ErrMsg();
  EXPECT_EQ(Keys("DET.ZYNII1."), (Strings{"PA", "AQGAIN1", "AQGAIN2", "AQFILTER1", "AQFILTER2", "AQSHORT1",
                                         "AQSHORT2", "AQCANCEL1", "AQCANCEL2"}));
  EXPECT_EQ(Keys("DET.ZYNII2."), (Strings{"PAPOS", "PANEG", "AQOFFSET1", "AQOFFSET2", "AQGAIN1", "AQGAIN2",
                                         "AQFILTER1", "AQFILTER2", "AQSHORT1", "AQSHORT2", "AQCROSS", "AQBYPASS1",
                                         "AQBYPASS2"}));
  EXPECT_EQ(Keys("DET.ZYNII3."), Strings{});
  EXPECT_EQ(Keys("DET.ZYNII4."), Strings{});
  ExpectCard("DET.ZYNII1.PA", "2.500000", "[V] Preamplifier supply");
  ExpectCard("DET.ZYNII1.AQFILTER1", "1.250E+05", "[Hz] AQ bank filter");
  ExpectCard("DET.ZYNII2.PANEG", "-6.000000");
  ExpectCard("DET.ZYNII2.AQOFFSET2", "-0.250000");
  ExpectCard("DET.ZYNII2.AQCROSS", "F");

  // With the link up the extended header reads every enabled module's
  // telemetry; a module that cannot be read ends the block with its text.
  ifc->connected = 1;
  ASSERT_EQ(Run(0, 0), 0) << srv.ErrMsg();
  EXPECT_EQ(Run(0, 1), -1);
  EXPECT_FALSE(std::string(single->ErrMsg()).empty());
  EXPECT_EQ(std::string(srv.ErrMsg()), single->ErrMsg());
  EXPECT_EQ(Keys("DET.ZYNII2.").size(), 13U);  // the cards before it stay
}

}  // namespace
