// The status keyword families: module selection and the family texts, the
// keywords each handler answers itself, what it hands to the modules, and
// the keywords that read the hardware of a simulated system.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using StatusHandler = int (zyndcsSRV::*)(const char*, std::string&, int*);

// Calls the status handlers of the keyword families directly through member pointers and compares
// what they hand back. Result 0 with found 1 is an answer, result 0 with found 0 leaves the
// keyword to the fallbacks, and a negative result is a failure whose reason is in the server's
// error text. Tests first file scripted interfaces and modules with the controller, then set their
// fields or the configuration, then ask. The last group starts a simulated system and mostly sends
// whole status lines, to show how handler answers and errors appear in a reply.
struct Answer {
  int result;
  int found;
  std::string value;
  std::string text;  // the server's error text
};

Answer Ask(zyndcsSRV& srv, StatusHandler handler, const std::string& key) {
  // Found starts at -1, which no test expects, so a handler that forgets to set it is noticed. The
  // value starts empty so that a refusal can be seen to leave it alone.
  Answer a{0, -1, "", ""};
  a.result = (srv.*handler)(key.c_str(), a.value, &a.found);
  // Copied right after the call, because the next request on the same server may replace the text.
  a.text = srv.ErrMsg();
  return a;
}

// ---- module selection and the family texts ----

using StatusFamilies = srvact::ActFixture;

struct NoneCase {
  StatusHandler handler;
  const char* key;
  const char* text;
};

TEST_F(StatusFamilies, AFamilyWithoutModulesNamesItsKindAndAnswersNothing) {
  // Some keys carry an index, such as DET.ZYNII3 and DET.DADI2. With no module at all the family
  // reports that, not an index out of range.
  const NoneCase cases[] = {
      {&zyndcsSRV::StatusCLDC_, "DET.CLDC.NAME", "no CLDC module configured"},
      {&zyndcsSRV::StatusADC_, "DET.ADC.NAME", "no ADC module configured"},
      {&zyndcsSRV::StatusZYN2_, "DET.ZYNII3.NAME", "no ZYN2 module configured"},
      {&zyndcsSRV::StatusAO_, "DET.AO.NAME", "no AO camera module configured"},
      {&zyndcsSRV::StatusDADI_, "DET.DADI2.NAME", "no DADI module configured"},
      {&zyndcsSRV::StatusZODU_, "DET.ZODU.NAME", "no ZODU module configured"},
      {&zyndcsSRV::StatusTEC_, "DET.TEC.NAME", "no TEC module configured"},
      {&zyndcsSRV::StatusGeosnap_, "DET.GEOSNAP.NAME", "no GEOSNAP module configured"},
      {&zyndcsSRV::StatusSCA_, "DET.SCA.NAME", "no Sidecar ASIC module configured"},
      {&zyndcsSRV::StatusPREAMP_, "DET.PREAMP.GROUP", "no preamplifier module configured"},
      {&zyndcsSRV::StatusSHUT_, "DET.SHUT2.SPEC", "no shutter module configured"},
      {&zyndcsSRV::StatusSEQ_, "DET.SEQ.NAME", "no sequencer module configured"},
      {&zyndcsSRV::StatusDEV_, "DET.DEV.NAME", "no device configured"},
  };
  for (const NoneCase& c : cases) {
    const Answer a = Ask(srv, c.handler, c.key);
    EXPECT_EQ(a.result, -1) << c.key;
    EXPECT_EQ(a.found, 0) << c.key;
    EXPECT_EQ(a.text, c.text) << c.key;
    EXPECT_EQ(a.value, "") << c.key;
  }
}

TEST_F(StatusFamilies, AnUnparsableKeyIsRefusedWithTheParsersText) {
  // The fixture has no ADC and no sequencer here, yet the parser's text is expected: a malformed
  // key is reported ahead of a missing module.
  for (StatusHandler h : {&zyndcsSRV::StatusADC_, &zyndcsSRV::StatusCHIP_, &zyndcsSRV::StatusSEQ_}) {
    const Answer a = Ask(srv, h, "DET..NAME");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.found, 0);
    EXPECT_EQ(a.text.rfind("invalid keyword - ", 0), 0u) << a.text;
  }
}

// One module of every generic kind filed through the module base, as a
// later device class would be filed, with a configured SPEC and GROUP.
struct GenericCase {
  // One family's row for the shared test below. The two function pointers take the controller and
  // the configuration as arguments, because a lambda that captures cannot be converted to a plain
  // function pointer.
  StatusHandler handler;
  const char* prefix;  // keyword prefix
  const char* range;   // text of an index above the count
  bool group;          // the family answers GROUP from the configuration
  void (*file)(zyndcsCTRL&, zynbIFC*);
  void (*configure)(zyndcs_syscfg_t&);  // SPEC "kind-1", GROUP "grp-1" of entry 1
};

// Builds the module class that the table itself holds, so one helper serves every family. The
// class is taken from the type of table[0] with the pointer removed; decltype does not evaluate
// the expression, so an empty table is fine. This needs an index operator that returns the pointer
// by value, since a reference to a pointer would not be stripped.
template <class Table>
void FileBase(Table& table, zynbIFC* ifc) {
  table.Add(std::make_unique<typename std::remove_pointer_t<decltype(table[0])>>(ifc, zynb_route_t(1)));
}

const GenericCase kGeneric[] = {
    {&zyndcsSRV::StatusADC_, "DET.ADC", "DET.ADCi index out of range", true,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.adc, i); },
     [](zyndcs_syscfg_t& s) { s.adc[0].specName = "kind-1", s.adc[0].group = "grp-1"; }},
    {&zyndcsSRV::StatusZYN2_, "DET.ZYNII", "DET.ZYNIIi index out of range", false,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.zyn2, i); }, [](zyndcs_syscfg_t& s) { s.zynii[0].specName = "kind-1"; }},
    {&zyndcsSRV::StatusAO_, "DET.AO", "DET.AOi index out of range", false,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.ao, i); }, [](zyndcs_syscfg_t& s) { s.ao[0].specName = "kind-1"; }},
    {&zyndcsSRV::StatusDADI_, "DET.DADI", "DET.LISAi index out of range", false,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.dadi, i); }, [](zyndcs_syscfg_t& s) { s.dadi[0].specName = "kind-1"; }},
    {&zyndcsSRV::StatusZODU_, "DET.ZODU", "DET.NGSDi index out of range", false,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.zodu, i); }, [](zyndcs_syscfg_t& s) { s.zodu[0].specName = "kind-1"; }},
    {&zyndcsSRV::StatusTEC_, "DET.TEC", "DET.TECi index out of range", false,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.tec, i); }, [](zyndcs_syscfg_t& s) { s.tec[0].specName = "kind-1"; }},
    {&zyndcsSRV::StatusGeosnap_, "DET.GEOSNAP", "DET.GEOSNAPi index out of range", false,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.geosnap, i); },
     [](zyndcs_syscfg_t& s) { s.geosnap[0].specName = "kind-1"; }},
    {&zyndcsSRV::StatusPREAMP_, "DET.PREAMP", "DET.PREAMPi index out of range", true,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.preamp, i); },
     [](zyndcs_syscfg_t& s) { s.preamp[0].specName = "kind-1", s.preamp[0].group = "grp-1"; }},
    {&zyndcsSRV::StatusSHUT_, "DET.SHUT", "DET.SHUTi index out of range", false,
     [](zyndcsCTRL& c, zynbIFC* i) { FileBase(c.shutter, i); },
     [](zyndcs_syscfg_t& s) { s.shut[0].specName = "kind-1"; }},
};

TEST_F(StatusFamilies, GenericFamiliesSelectTheModuleAnswerTheirEntryAndLeaveTheRest) {
  srvact::Ifc* ifc = Device();
  for (const GenericCase& c : kGeneric) {
    // Files exactly one module in this family's table, which makes index 1 valid and index 2 the
    // first one out of range.
    c.file(ctrl, ifc);
    c.configure(srv.SysCfg());
    const std::string p = c.prefix;

    // Without index the key addresses module 1.
    Answer a = Ask(srv, c.handler, p + ".SPEC");
    EXPECT_EQ(a.result, 0) << p << ": " << a.text;
    EXPECT_EQ(a.found, 1) << p;
    EXPECT_EQ(a.value, "\"kind-1\"") << p;

    a = Ask(srv, c.handler, p + "1.GROUP");
    EXPECT_EQ(a.result, 0) << p;
    // A family without a group still returns 0 and leaves found at 0, so GROUP is passed on like
    // an unknown keyword rather than refused.
    EXPECT_EQ(a.found, c.group ? 1 : 0) << p;
    if (c.group) {
      EXPECT_EQ(a.value, "\"grp-1\"") << p;
    }

    // The module base knows no keyword: left to the fallbacks.
    a = Ask(srv, c.handler, p + ".NAME");
    EXPECT_EQ(a.result, 0) << p;
    EXPECT_EQ(a.found, 0) << p;

    // A bad module index is an error, whereas a keyword the module does not know is not. Both
    // leave found at 0, so the result is what tells them apart.
    a = Ask(srv, c.handler, p + "2.SPEC");
    EXPECT_EQ(a.result, -1) << p;
    EXPECT_EQ(a.found, 0) << p;
    EXPECT_EQ(a.text, c.range) << p;
  }
}

TEST_F(StatusFamilies, AnAsicModuleAnswersItsEntryAndCountsForItsFamily) {
  srvact::Ifc* ifc = Device();
  // A zyndcsSEQ0 is filed in the sca table in place of a zyndcsSCA. The family must still select
  // and count it: SPEC comes from its configuration entry, TEMP is left to the fallbacks and index
  // 2 is out of range.
  ctrl.sca.Add(std::make_unique<zyndcsSEQ0>(ifc, zynb_route_t(1), 0, 28));
  srv.SysCfg().sca[0].specName = "ASIC";
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSCA_, "DET.SCA.SPEC").value, "\"ASIC\"");
  const Answer a = Ask(srv, &zyndcsSRV::StatusSCA_, "DET.SCA1.TEMP");
  EXPECT_EQ(a.result, 0) << a.text;
  EXPECT_EQ(a.found, 0);
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSCA_, "DET.SCA2.TEMP").text, "DET.SCAi index out of range");
}

TEST_F(StatusFamilies, ClockBiasBoardsAnswerFromConfigurationAndBoard) {
  srvact::Ifc* ifc = Device();
  // The interface is offline for the whole test, so every answer below has to come without a
  // working link.
  ifc->connected = 0;
  srvact::Cldc* board = AddCldc(ifc);
  srv.SysCfg().cldc[0].group = "bias";

  // GROUP comes from the configuration even while the board is offline.
  Answer a = Ask(srv, &zyndcsSRV::StatusCLDC_, "DET.CLDC1.GROUP");
  EXPECT_EQ(a.result, 0) << a.text;
  EXPECT_EQ(a.value, "\"bias\"");
  // No SPEC was configured in this test, so the name comes from the kind of the board.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusCLDC_, "DET.CLDC.SPEC").value, "\"CLDC\"");

  // The board's own keywords, with the entry index of the next level.
  a = Ask(srv, &zyndcsSRV::StatusCLDC_, "DET.CLDC.MAXDC");
  EXPECT_EQ(a.value, "2");
  EXPECT_EQ(a.found, 1);
  // The board answers 2 for MAXDC, and entry 3 is refused. The family passes the board's own error
  // text on unchanged, which is why it is compared with ErrText.
  a = Ask(srv, &zyndcsSRV::StatusCLDC_, "DET.CLDC1.DC3");
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.text, board->ErrText());
  EXPECT_NE(a.text.find("invalid voltage index"), std::string::npos) << a.text;
  a = Ask(srv, &zyndcsSRV::StatusCLDC_, "DET.CLDC.NOSUCH");
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.found, 0);

  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusCLDC_, "DET.CLDC2.MAXDC").text, "DET.CLDCi index out of range");
}

TEST_F(StatusFamilies, ClockBiasTypeNamesFollowTheModuleKind) {
  srvact::Ifc* ifc = Device();
  srvact::Cldc* board = AddCldc(ifc);
  // The low part of the kind decides: 0x10003 gives the same type as 3, and 0x10013 the same as
  // 19, which is 0x13. Kind 3 ignores the configured name, so VARU still answers CLDC, while for
  // kind 19 the configured name selects between ZYNII and C20B20.
  const struct {
    int kind;
    const char* configuredName;
    const char* type;
  } cases[] = {
      {3, "", "CLDC"},           {0x10003, "VARU", "CLDC"}, {9, "", "AOCAM"}, {15, "", "VIDAR"},
      {17, "", "DADI"},          {19, "ZYNII", "ZYNII"},    {19, "C20B20", "C20B20"},
      {0x10013, "C20B20", "C20B20"}, {20, "", "APD"},     {21, "", "B24"},    {22, "", "C24"},
  };
  for (const auto& c : cases) {
    board->ModKind(c.kind);
    srv.SysCfg().cldc[0].specName = c.configuredName;
    // GetCldcType counts from 0, the keyword from 1, so both lines ask about the same board.
    EXPECT_EQ(srv.GetCldcType(0), c.type) << c.kind;
    EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusCLDC_, "DET.CLDC.SPEC").value, std::string("\"") + c.type + "\"");
  }
  // An index on either side of the range gives an empty name.
  EXPECT_EQ(srv.GetCldcType(1), "");
  EXPECT_EQ(srv.GetCldcType(-1), "");
}

TEST(StatusFamiliesNoController, EveryControllerFamilyRefusesAndTheChipsStillAnswer) {
  // The server is built without a controller. The four handlers that need one must refuse with a
  // common text instead of reaching for modules.
  srvact::Server bare{nullptr};
  for (StatusHandler h : {&zyndcsSRV::StatusCLDC_, &zyndcsSRV::StatusSHUT_, &zyndcsSRV::StatusSEQ_,
                    &zyndcsSRV::StatusDEV_}) {
    const Answer a = Ask(bare, h, "DET.X.NAME");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.found, 0);
    EXPECT_EQ(a.text, "no controller instance");
  }
  EXPECT_EQ(bare.GetCldcType(0), "");
  // The chip descriptions belong to the server and not to the controller, so this family keeps
  // answering, here with the default name.
  const Answer chip = Ask(bare, &zyndcsSRV::StatusCHIP_, "DET.CHIP.NAME");
  EXPECT_EQ(chip.result, 0);
  EXPECT_EQ(chip.value, "\"CHIP-NAME\"");
}

// ---- sequencers ----

TEST_F(StatusFamilies, SequencerSettingsAnswerInTheirForms) {
  srvact::Ifc* ifc = Device();
  srvact::Seq* seq = AddSeq(ifc);
  seq->Name("readout");
  seq->TriggerOn(1);
  seq->DwellTime(3, -2);
  // Switches off the second strobe and leaves the first, so CONVERT1 and CONVERT2 must differ in
  // the answers.
  seq->Convert(2, 0);
  zyndcs_win_t win;
  win.strx = 5;
  win.nx = 100;
  seq->Window(win);
  seq->LoadPrgFile("/p/fast.seq");
  srv.SysCfg().seq[0].group = "g1";
  srv.SysCfg().seq[0].specName = "ZYNII";

  // The expected strings fix the form of each answer as well as its value: texts in quotes,
  // logical values as T or F, counts bare, the clock period in exponent form and times with seven
  // decimals. A setting that was not made, such as CLKFILE, is still found and answers an empty
  // quoted text.
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"DET.SEQ.NAME", "\"readout\""}, {"DET.SEQ1.GROUP", "\"g1\""},   {"DET.SEQ.SPEC", "\"ZYNII\""},
      {"DET.SEQ.DEVIDX", "1"},         {"DET.SEQ.BOARDID", "0"},        {"DET.SEQ.ROUTE", "\"2\""},
      {"DET.SEQ.TRIGGER", "T"},        {"DET.SEQ.TRIGCTRL", "T"},       {"DET.SEQ.SYNC", "F"},
      {"DET.SEQ.TIMEFAC", "3"},        {"DET.SEQ.TIMEADD", "-2"},       {"DET.SEQ.WIN.STRX", "5"},
      {"DET.SEQ.WIN.NX", "100"},       {"DET.SEQ.CLOCK", "1.000E-08"}, {"DET.SEQ.TIM", "0.0000000"},
      {"DET.SEQ.CONVERT1", "T"},       {"DET.SEQ.CONVERT2", "F"},       {"DET.SEQ.PRGFILE", "\"/p/fast.seq\""},
      {"DET.SEQ.CLKFILE", "\"\""},     {"DET.SEQ.MON2", "1"},           {"DET.SEQ.SOFTMON", "F"},
  };
  for (const auto& c : cases) {
    const Answer a = Ask(srv, &zyndcsSRV::StatusSEQ_, c.key);
    EXPECT_EQ(a.result, 0) << c.key << ": " << a.text;
    EXPECT_EQ(a.found, 1) << c.key;
    EXPECT_EQ(a.value, c.value) << c.key;
  }
}

TEST_F(StatusFamilies, SequencerRangeChecksAndUnknownKeywords) {
  srvact::Ifc* ifc = Device();
  AddSeq(ifc);
  // Found tells two kinds of error apart. A wrong sequencer index leaves it at 0, while a wrong
  // strobe or monitor number sets it to 1, because the keyword itself was recognised. CONVERT
  // without a number is refused too: a missing strobe number does not stand for 1, as a missing
  // sequencer index does.
  const struct {
    const char* key;
    int result;
    int found;
    const char* text;
  } cases[] = {
      {"DET.SEQ2.NAME", -1, 0, "DET.SEQi index out of range"},
      {"DET.SEQ.CONVERT3", -1, 1, "strobe number out of range - must be 1 or 2"},
      {"DET.SEQ.CONVERT", -1, 1, "strobe number out of range - must be 1 or 2"},
      {"DET.SEQ.MON4", -1, 1, "DET.SEQ.MON4 - monitor number out of range [1,3]"},
      // Keywords of the sequencer module class: this sequencer is another one.
      {"DET.SEQ.CLK3", 0, 0, ""},
      {"DET.SEQ.SLX.ENA", 0, 0, ""},
      {"DET.SEQ.NOSUCH", 0, 0, ""},
  };
  for (const auto& c : cases) {
    const Answer a = Ask(srv, &zyndcsSRV::StatusSEQ_, c.key);
    EXPECT_EQ(a.result, c.result) << c.key;
    EXPECT_EQ(a.found, c.found) << c.key;
    // The error text is compared for failures alone, since an unanswered keyword is not an error
    // and promises no text.
    if (c.result != 0) {
      EXPECT_EQ(a.text, c.text) << c.key;
    }
  }
}

TEST_F(StatusFamilies, SequencerStatusReadsEveryConnectedSequencerFirst) {
  srvact::Ifc* online = Device();
  srvact::Ifc* offline = Device();
  offline->connected = 0;
  srvact::Seq* first = AddSeq(offline);
  AddSeq(online);
  first->NewStatus(zyndcsSEQ0::kRunning);

  // The key addresses the first sequencer, which is offline, so its kept state is answered without
  // a read. The second is connected and is read all the same, although nobody asked for it.
  Answer a = Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ");
  EXPECT_EQ(a.result, 0) << a.text;
  EXPECT_EQ(a.value, "\"running\"");
  EXPECT_EQ(calls.Of("seq1"), std::vector<std::string>{});
  EXPECT_EQ(calls.Of("seq2"), std::vector<std::string>{"Status"});

  // Offline: no register read; the register reads 0 and nothing waits.
  calls.all.clear();
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ1.REGSTAT").value, "0x00000000");
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ1.WAITING").value, "F");
  // The log was emptied before the two requests, so this covers both of them.
  EXPECT_TRUE(calls.all.empty());

  // A failing read of any connected sequencer fails the status keyword.
  static_cast<srvact::Seq*>(ctrl.seq[1])->fail["Status"] = "link down";
  // The request is for sequencer 1, which is offline, and the failing read is that of sequencer 2.
  // Its text becomes the error of the whole request.
  a = Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ1.STATUS");
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.text, "link down");
}

TEST_F(StatusFamilies, RealDitFallsBackToTheRunTimeParameterAndUsesTheConfiguredDecimals) {
  srvact::Ifc* ifc = Device();
  AddSeq(ifc);
  srvact::Seq* second = AddSeq(ifc);
  // Given for the second sequencer alone, so the first has neither a measured nor a requested time
  // and answers 0.
  srv.ParamList()->Add("DET.SEQ2.DIT", "2.5");
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ1.REALDIT").value, "0.0000000");
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ2.REALDIT").value, "2.5000000");
  // Once the sequencer reports a time of its own, it takes precedence over the 2.5 of the
  // parameter, which is still in the list.
  second->RealDit(0.125);
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ2.REALDIT").value, "0.1250000");
  srv.SysCfg().ditDecimals = 2;
  // 0.125 is exact in binary, so two decimals is a true tie, and it is rounded to the even digit:
  // 0.12 and not 0.13.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusSEQ_, "DET.SEQ2.REALDIT").value, "0.12");
}

// ---- interfaces ----

TEST_F(StatusFamilies, InterfaceSettingsAndIdentity) {
  srvact::Ifc* ifc = Device(3);
  // A second interface left at its defaults. It gives DET.DEV2.PMC something to differ from and
  // makes [1,2] the range in the index error.
  Device();
  // NTMO answers this setting, while TIMEOUT is a separate value and stays at 5.
  ifc->tmoSetting = 7;
  ifc->sideLink = 1;
  ifc->upLinkSkip = 1;
  ifc->cfgRoute = zynb_route_t(2);
  srv.SysCfg().dev[0].host = "lcu1";
  srv.SysCfg().dev[0].srv = "dfesrv";

  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"DET.DEV", "\"connected\""}, {"DET.DEV1.BACKPLN", "3"},    {"DET.DEV.NTMO", "7"},
      {"DET.DEV.TIMEOUT", "5"},     {"DET.DEV.PROTOCOL", "0"},    {"DET.DEV.SIDELINK", "T"},
      {"DET.DEV.PMC", "T"},         {"DET.DEV.SYNCFWD", "T"},     {"DET.DEV.SYNCDVLD", "F"},
      {"DET.DEV.CFGROUTE", "\"5,2\""}, {"DET.DEV.HOST", "\"lcu1\""}, {"DET.DEV.SRV", "\"dfesrv\""},
      {"DET.DEV.TYPE", "\"zyn\""},  {"DET.DEV.SOFW.MODE", "\"NORMAL\""}, {"DET.DEV.SERNO", "\"000000000000\""},
      {"DET.DEV.REV", "\"0.0.0\""}, {"DET.DEV.BOARDS", "0"},      {"DET.DEV2.PMC", "F"},
  };
  for (const auto& c : cases) {
    const Answer a = Ask(srv, &zyndcsSRV::StatusDEV_, c.key);
    EXPECT_EQ(a.result, 0) << c.key << ": " << a.text;
    EXPECT_EQ(a.found, 1) << c.key;
    EXPECT_EQ(a.value, c.value) << c.key;
  }
  // Stays offline from here on. The table of failures relies on it, because SCNT and SYNCERR are
  // expected to fail for an interface that is not online.
  ifc->connected = 0;
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV").value, "\"not connected\"");

  // The interface has no boards, so the valid range is printed as the empty [1,0], and even BOARD1
  // or a board without a number is refused. Module, board and channel indices have separate texts,
  // and an unknown keyword is no failure at all.
  const struct {
    const char* key;
    int result;
    const char* text;
  } failures[] = {
      {"DET.DEV3.NAME", -1, "DET.DEVi index out of range [1,2]"},
      {"DET.DEV1.SCNT", -1, "device is not online"},
      {"DET.DEV1.SYNCERR", -1, "device is not online"},
      {"DET.DEV.BOARD1.TYPE", -1, "board index out of range [1,0]"},
      {"DET.DEV.BOARD.SERNO", -1, "board index out of range [1,0]"},
      {"DET.DEV.CHAN5.ENA", -1, "invalid channel index"},
      {"DET.DEV.RTCIF.DESTIP5", -1, "invalid channel index"},
      {"DET.DEV.NOSUCH", 0, ""},
  };
  for (const auto& f : failures) {
    const Answer a = Ask(srv, &zyndcsSRV::StatusDEV_, f.key);
    EXPECT_EQ(a.result, f.result) << f.key;
    if (f.result != 0) {
      EXPECT_EQ(a.text, f.text) << f.key;
    } else {
      EXPECT_EQ(a.found, 0) << f.key;
    }
  }
}

TEST_F(StatusFamilies, ChannelAndNetworkValuesFollowTheProtocol) {
  srvact::Ifc* ifc = Device();
  ifc->connected = 0;  // protocol 0 offline: the values kept for the registers
  // The address is one byte per part, highest first: C0 is 192, A8 is 168, 0A is 10 and 01 is 1.
  // The cast is there because the value does not fit a positive 32-bit int.
  ifc->netRegs[0].value = static_cast<int>(0xC0A80A01u);  // local address 192.168.10.1
  // 0x12345 cut to 16 bits is 0x2345, which is the 9029 expected for SRCPORT.
  ifc->netRegs[3].value = 0x12345;                        // source port: low 16 bits
  // The destinations start at entry 6 with two entries per channel, address then port. Channel n
  // begins at 6 + 2 * (n - 1), so channel 3 uses entries 10 and 11.
  ifc->netRegs[6 + 2 * 2].value = 0x0A000003;             // channel 3 destination
  ifc->netRegs[6 + 2 * 2 + 1].value = 4000;

  const struct {
    const char* key;
    const char* p0;      // protocol 0
    const char* other;   // protocol 1, fresh channel records
  } cases[] = {
      {"DET.DEV.CHAN.ENA", "T", "T"},  // a fresh copy has channel 1 enabled
      {"DET.DEV.CHAN2.ENA", "F", "F"},
      {"DET.DEV.CHAN1.SRC2", "T", "F"},
      {"DET.DEV.CHAN1.DROP2", "F", "F"},
      {"DET.DEV.CHAN.BITS", "16", "16"},
      {"DET.DEV.CHAN.SHIFT", "0", "0"},
      {"DET.DEV.RTCIF.LOCIP", "\"192.168.10.1\"", "\"0.0.0.0\""},
      {"DET.DEV.RTCIF.SRCPORT", "9029", "0"},
      {"DET.DEV.RTCIF.DESTIP3", "\"10.0.0.3\"", "\"0.0.0.0\""},
      {"DET.DEV.RTCIF.DESTPORT3", "4000", "0"},
      {"DET.DEV.RTMS.LE", "T", "T"},
      {"DET.DEV.ZIDIV.COMP2", "0x0000", "0x0000"},
      {"DET.DEV.TSU.NSHOT", "0", "-1"},  // the stored count: no limit
      {"DET.DEV.TSU.TRIGGER", "F", "F"},
      {"DET.DEV.TSU.STATUS", "0", "0"},
      {"DET.DEV.TSU.AUTOCTRL", "F", "F"},
  };
  for (int protocol : {0, 1}) {
    // Switching the protocol is the sole change between the two passes; nothing is written to the
    // interface again.
    ifc->protocol = protocol;
    for (const auto& c : cases) {
      const Answer a = Ask(srv, &zyndcsSRV::StatusDEV_, c.key);
      EXPECT_EQ(a.result, 0) << c.key << " protocol " << protocol << ": " << a.text;
      EXPECT_EQ(a.value, protocol == 0 ? c.p0 : c.other) << c.key << " protocol " << protocol;
    }
  }
}

TEST_F(StatusFamilies, TimeStampValuesOfAnInterfaceWithRecords) {
  srvact::Ifc* ifc = Device();
  ifc->connected = 0;
  ifc->protocol = 2;
  ifc->tsuCache.startSec = 86400;
  // The shift needs 64 bits: 500000000 times 65536 is far beyond a 32-bit integer, hence the ULL
  // suffix.
  ifc->tsuCache.startNsec = 500000000ULL << 16;  // the record's fractions are nanoseconds << 16
  ifc->tsuCache.periodSec = 2;
  ifc->tsuCache.shots = 12;
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.CMPSEC").value, "86400");
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.INCRSEC").value, "2");
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.NSHOT").value, "12");
  // 86400 seconds is exactly one day after the start of 1970, and the shifted fraction comes back
  // as .500000000 once the 16 extra bits are removed.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.SCHED").value, "1970-01-02T00:00:00.500000000");
  // The period goes through the same formatting as a point in time, so two seconds appear as two
  // seconds after the start of 1970.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.PERIOD").value, "1970-01-01T00:00:02.000000000");
}

// An interface whose time-stamp unit answers snapshots as told.
class SnapIfc : public srvact::Ifc {
 public:
  using srvact::Ifc::Ifc;
  // The count goes up before the failure check, so a refused snapshot is counted as well. A
  // failure leaves the cached time as it was and returns through SetErr, which is how the text
  // reaches the server.
  int TsuSnapshot() override {
    ++snapshots;
    if (!snapFailure.empty()) return SetErr(snapFailure);
    tsuCache.snapSec = 100;
    tsuCache.snapNsec = 250000000ULL << 16;
    return 0;
  }
  int snapshots = 0;
  // Any text in here makes the snapshots fail with it; empty means they succeed.
  std::string snapFailure;
};

TEST_F(StatusFamilies, TheUnitsTimeIsTakenFromAFreshSnapshot) {
  ifcs_.push_back(std::make_unique<SnapIfc>(calls, "snap"));  // outlives the controller
  // The container holds the base type, so the scripted members are reached by casting back the
  // element that was just added.
  SnapIfc& ifc = static_cast<SnapIfc&>(*ifcs_.back());
  ifc.protocol = 2;
  // Registered by hand instead of through Device(), because the test needs its own interface class
  // behind the controller.
  ASSERT_EQ(ctrl.AddDev(&ifc), 0);
  // 100 seconds is one minute and forty seconds, and the fraction is a quarter of a second.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.TIME").value, "1970-01-01T00:01:40.250000000");
  // NSEC answers the value as stored, with the 16-bit shift still in it: 16384000000000 and not
  // 250000000.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.NSEC").value, std::to_string(250000000ULL << 16));
  // TIME and NSEC took one snapshot each. SEC takes none, so when it is asked after NSEC the two
  // parts belong to the same moment.
  EXPECT_EQ(ifc.snapshots, 2);
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.SEC").value, "100");
  EXPECT_EQ(ifc.snapshots, 2);  // the seconds as kept

  ifc.snapFailure = "unit not responding";
  const Answer a = Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.NSEC");
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.text, "unit not responding");

  // Offline nothing is asked of the unit.
  ifc.connected = 0;
  // The scripted failure is still set, so success here shows that the unit was not asked. The
  // count of 3 includes the refused snapshot above.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusDEV_, "DET.DEV.TSU.NSEC").result, 0);
  EXPECT_EQ(ifc.snapshots, 3);
}

// ---- chips ----

TEST_F(StatusFamilies, ChipKeywordsInTheirFormsAndTheirRangeChecks) {
  // Chip 32 is accepted and 33 refused, which fixes the upper limit. A missing chip number stands
  // for chip 1, but a missing output number is refused just like output 65.
  const struct {
    const char* key;
    int result;
    const char* value;  // or the error text
  } cases[] = {
      {"DET.CHIP.NAME", 0, "\"CHIP-NAME\""},
      {"DET.CHIP1.DATE", 0, "\"YYYY-MM-DD\""},
      {"DET.CHIP32.NX", 0, "256"},
      {"DET.CHIP.PXSPACE", 0, "1.000e-06"},
      {"DET.CHIP.PSZX", 0, "1.0"},
      {"DET.CHIP.XGAP", 0, "0.000000"},
      {"DET.CHIP.GAIN", 0, "1.00"},
      {"DET.CHIP.OUT3.GAIN", 0, "1.00"},  // no gain of its own: the chip's
      {"DET.CHIP.LIVE", 0, "T"},
      {"DET.CHIP33.NAME", -1, "DET.CHIPi index out of range"},
      {"DET.CHIP.OUT65.GAIN", -1, "chip output index out of range"},
      {"DET.CHIP.OUT.GAIN", -1, "chip output index out of range"},
  };
  for (const auto& c : cases) {
    const Answer a = Ask(srv, &zyndcsSRV::StatusCHIP_, c.key);
    EXPECT_EQ(a.result, c.result) << c.key;
    // One column serves both outcomes: it is compared with the value on success and with the error
    // text on failure.
    EXPECT_EQ(c.result == 0 ? a.value : a.text, c.value) << c.key;
  }
  const Answer unknown = Ask(srv, &zyndcsSRV::StatusCHIP_, "DET.CHIP.ACQIDX");
  EXPECT_EQ(unknown.result, 0);
  EXPECT_EQ(unknown.found, 0);

  // An output with a gain of its own, set as SETUP sets it.
  zynbPARAM_LIST list;
  // Goes through the setup transaction, so the test covers the path from a keyword to the stored
  // gain and back through the status handler.
  list.Add("DET.CHIP2.OUT3.GAIN", "1.5");
  list.Add("DET.CHIP2.RON", "4.25");
  ASSERT_EQ(srv.SetupList(&list), 0) << srv.ErrMsg();
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusCHIP_, "DET.CHIP2.OUT3.GAIN").value, "1.50");
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusCHIP_, "DET.CHIP2.RON").value, "4.25");
  // The first chip still falls back to its general gain, so an output gain belongs to one chip
  // alone.
  EXPECT_EQ(Ask(srv, &zyndcsSRV::StatusCHIP_, "DET.CHIP1.OUT3.GAIN").value, "1.00");
}

}  // namespace

// ---- a started system: the template of a detector file, and the hardware ----

namespace {

using StatusFamiliesSim = srvact::SimSystem;

TEST_F(StatusFamiliesSim, ChipTemplateOfADetectorFileAnswersThroughStatus) {
  Start();
  const std::string det = (dir.Path() / "three.det").string();
  {
    // The stream lives in a block of its own, so it is closed and the file complete on disk before
    // DetCfg reads it.
    std::ofstream out(det);
    // Keywords without a chip number are the template for all three chips, and numbered ones
    // override it for one chip. Chip 3 therefore gets the gain 2.5 from the template, while just
    // chip 2 gets a name and chip 3 keeps the default.
    out << "DET.NAME \"three\"\nDET.CHIPS 3\nDET.OUTPUTS 3\nDET.CHIP.NX 16\nDET.CHIP.NY 16\n"
           "DET.CHIP.GAIN 2.5\nDET.CHIP.OUTPUTS 1\nDET.CHIP2.NAME \"second\"\nDET.CHIP2.X 2\n"
           "DET.CHIP3.X 3\nDET.READ1.NAME only\nDET.READ.DEFAULT 1\n";
  }
  ASSERT_EQ(srv.DetCfg(det.c_str()), 0) << srv.ErrMsg();
  const zyndcs_test::CmdResult status = zyndcs_test::RunLine(srv, "status DET.CHIP3.GAIN DET.CHIP2.X");
  ASSERT_EQ(status.result, 0) << status.reply;
  // Answers come in the order of the request, joined by a comma and a space, each with its keyword
  // in front.
  EXPECT_EQ(status.reply, "DET.CHIP3.GAIN 2.50, DET.CHIP2.X 2");
  EXPECT_EQ(zyndcs_test::RunLine(srv, "status DET.CHIP2.NAME DET.CHIP3.NAME").reply,
            "DET.CHIP2.NAME \"second\", DET.CHIP3.NAME \"CHIP-NAME\"");
}

TEST_F(StatusFamiliesSim, FamilyErrorsReachTheStatusReply) {
  Start();
  // The status command puts the failing keyword in front of the handler's text, so the same
  // messages as in the direct calls must appear after the dash.
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"status DET.SHUT2.NAME", "failed to retrieve DET.SHUT2.NAME - no shutter module configured"},
      {"status DET.ADC.NAME", "failed to retrieve DET.ADC.NAME - no ADC module configured"},
      {"status DET.DEV.CHAN9.ENA", "failed to retrieve DET.DEV.CHAN9.ENA - invalid channel index"},
      {"status DET.SEQ.CONVERT3", "failed to retrieve DET.SEQ.CONVERT3 - strobe number out of range - must be 1 or 2"},
  };
  for (const auto& c : cases) {
    const zyndcs_test::CmdResult r = zyndcs_test::RunLine(srv, c.line);
    EXPECT_NE(r.result, 0) << c.line;
    // Searched for rather than compared as a whole, so other text around the message in the reply
    // does not matter.
    EXPECT_NE(r.reply.find(c.reply), std::string::npos) << c.line << ": " << r.reply;
  }
  // Two families answer within one request, which shows that each keyword is dispatched to its
  // handler separately.
  EXPECT_EQ(zyndcs_test::RunLine(srv, "status DET.CLDC1.MAXDC DET.SEQ1.BOARDID").reply,
            "DET.CLDC1.MAXDC 4, DET.SEQ1.BOARDID 1");
}

TEST_F(StatusFamiliesSim, OnlineKeywordsReadTheSimulatedHardware) {
  Start("DET.CON.AUTOSTRT F\n");
  // Asked before going online: the mode is known from the configuration, and the register reads as
  // 0 because nothing is connected yet.
  EXPECT_EQ(zyndcs_test::RunLine(srv, "status DET.DEV.SOFW.MODE DET.SEQ.REGSTAT").reply,
            "DET.DEV.SOFW.MODE \"HW-SIM\", DET.SEQ.REGSTAT 0x00000000");
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();

  std::string value;
  int found = 0;
  ASSERT_EQ(srv.StatusDEV_("DET.DEV.BOARDS", value, &found), 0) << srv.ErrMsg();
  // The number of boards is taken from the simulation and not written down here, so the range text
  // below can be built from it. The test needs at least one board and fewer than 17.
  const int boards = std::stoi(value);
  EXPECT_GE(boards, 1);
  ASSERT_EQ(srv.StatusDEV_("DET.DEV.BOARD1.TYPE", value, &found), 0) << srv.ErrMsg();
  EXPECT_EQ(value.front(), '"');
  EXPECT_EQ(srv.StatusDEV_("DET.DEV.BOARD17.TYPE", value, &found), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "board index out of range [1," + std::to_string(boards) + "]");
  // These counters and control values come from the device itself and need the connection made
  // above; offline, SCNT is refused.
  EXPECT_EQ(srv.StatusDEV_("DET.DEV.SCNT", value, &found), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.StatusDEV_("DET.DEV.SCTL", value, &found), 0) << srv.ErrMsg();
  EXPECT_EQ(value.rfind("0x", 0), 0u) << value;

  ASSERT_EQ(srv.StatusSEQ_("DET.SEQ.REGSTAT", value, &found), 0) << srv.ErrMsg();
  // The expected text is built from a direct read of register 0x6000 of the same sequencer, so the
  // check does not depend on what the simulation holds there.
  EXPECT_EQ(value, zynbFmt("0x%08x", static_cast<unsigned>(Reg(srv.SeqFn(0), 0x6000))));

  // The sequencer module's own keywords.
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"DET.SEQ.STATUS", "\"idle\""},
      {"DET.SEQ.WAITING", "F"},
      {"DET.SEQ.CLK5", "T"},
      {"DET.SEQ.BPIX", "2"},
      {"DET.SEQ.INITLOW", "0x00000000"},
      {"DET.SEQ.INITPAT", "\"0000000000000000000000000000000000000000000000000000000000000000\""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(srv.StatusSEQ_(c.key, value, &found), 0) << c.key << ": " << srv.ErrMsg();
    EXPECT_EQ(found, 1) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
}

}  // namespace
