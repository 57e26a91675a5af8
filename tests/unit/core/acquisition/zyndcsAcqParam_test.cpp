// The proxy's parameter operations against a real zynppSim: single reads
// and writes by type, pushing the server's list (also under the per-module
// name of generic parameters), the launch's synchronisation with its second
// pass after a refused table, the saved setup of a relaunch, and the
// write-back of process values into the server's list.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsAcqObjKit.h"
#include "zynb/zynbPARAM.h"

namespace {

using acqkit::RecordingService;
using acqkit::TestACQ;

class AcqParam : public ::testing::Test {
 protected:
  void SetUp() override {
    ACQKIT_NEED_SIM();
    acq.AttachServices(&service);
    acq.params = &list;
    ASSERT_EQ(acq.Adopt(""), 0) << acq.text;
  }

  int Idx(const char* name) const {
    for (int k = 0; k < acq.nParam; ++k)
      if (acq.paramName[k] == name) return k;
    return -1;
  }

  RecordingService service;
  zynbPARAM_LIST list;
  TestACQ acq;
};

TEST(AcqParamIdle, EveryOperationNeedsALaunchedProcess) {
  TestACQ acq;
  std::string out = "kept";
  EXPECT_NE(acq.GetParam("DET.SIM.DIVISOR", out), 0);
  EXPECT_STREQ(acq.ErrMsg(), "acquisition process not launched");
  EXPECT_EQ(out, "kept");
  acq.ClearErr();
  EXPECT_NE(acq.SetParam("DET.SIM.DIVISOR", "2", 0), 0);
  EXPECT_STREQ(acq.ErrMsg(), "acquisition process not launched");
  zynbPARAM_LIST list;
  EXPECT_EQ(acq.ApplyParamList(&list, 1), 0) << "nothing to push without a process";
}

TEST_F(AcqParam, LaunchTableHoldsNamesAndTypes) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  ASSERT_GE(Idx("DET.SIM.EXPFACT"), 0);
  EXPECT_EQ(acq.paramType[Idx("DET.SIM.EXPFACT")], ZYNPP_PARAM_FLOAT);
  EXPECT_EQ(acq.paramType[Idx("DET.SIM.DIVISOR")], ZYNPP_PARAM_INT);
  EXPECT_EQ(acq.paramType[Idx("DET.FRAM.SAMPLE")], ZYNPP_PARAM_BOOL);
}

TEST_F(AcqParam, ReadsFormatByType) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  const struct {
    const char* name;
    uint32_t word;
    const char* text;
  } cases[] = {
      {"DET.SIM.EXPFACT", zynppFloatWord(0.1f), "0.1"},
      {"DET.SIM.EXPFACT", zynppFloatWord(1000000.0f), "1E+06"},  // six significant digits
      {"DET.SIM.EXPFACT", zynppFloatWord(123456.7f), "123457"},
      {"DET.SIM.DIVISOR", zynppIntWord(42), "42"},
      {"DET.FRAM.SAMPLE", 1, "T"},
      {"DET.FRAM.SAMPLE", 0, "F"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_EQ(zynppSetParam(acq.fdCmd, c.name, c.word, text), 0) << text;
    std::string out;
    EXPECT_EQ(acq.GetParam(c.name, out), 0) << acq.ErrMsg();
    EXPECT_EQ(out, c.text) << c.name;
  }
  std::string out = "kept";
  EXPECT_EQ(acq.GetParam("DET.NOT.THERE", out), 0);
  EXPECT_EQ(out, "kept") << "a name the process does not have leaves the output alone";
}

TEST_F(AcqParam, WritesConvertByType) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  const struct {
    const char* name;
    const char* value;
    uint32_t word;
  } cases[] = {
      {"DET.FRAM.SAMPLE", "T", 1}, {"DET.FRAM.SAMPLE", "F", 0}, {"DET.FRAM.SAMPLE", "7", 1},
      {"DET.FRAM.SAMPLE", "0", 0}, {"DET.SIM.DIVISOR", "12", 12}, {"DET.SIM.DIVISOR", "0x10", 16},
      {"DET.SIM.EXPFACT", "2.5", zynppFloatWord(2.5f)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acq.SetParam(c.name, c.value, 0), 0) << c.name << "=" << c.value << ": " << acq.ErrMsg();
    EXPECT_EQ(acq.Word(c.name), c.word) << c.name << "=" << c.value;
  }
}

TEST_F(AcqParam, WritesRefuseWhatDoesNotConvert) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  const struct {
    const char* name;
    const char* value;
  } cases[] = {{"DET.FRAM.SAMPLE", "yes"}, {"DET.SIM.DIVISOR", "12abc"}, {"DET.SIM.DIVISOR", "1.5"},
               {"DET.SIM.EXPFACT", "fast"}, {"DET.SIM.DIVISOR", ""},
               // Numbers a single-precision parameter cannot hold.
               {"DET.SIM.EXPFACT", "1e39"}, {"DET.SIM.EXPFACT", "-3.5e38"}, {"DET.SIM.EXPFACT", "1e300"}};
  for (const auto& c : cases) {
    const uint32_t before = acq.Word(c.name);
    EXPECT_NE(acq.SetParam(c.name, c.value, 0), 0) << c.name << "=" << c.value;
    EXPECT_EQ(acq.ErrText(), std::string("invalid parameter value (") + c.name + "=<" + c.value + ">)");
    EXPECT_EQ(acq.Word(c.name), before) << "nothing is sent";
  }
}

TEST_F(AcqParam, WriteOfAnUnknownNameSendsNothing) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  // A pending refusal of the next write shows whether anything was sent.
  acq.SimCmd("fault answer SetParam 5");
  EXPECT_EQ(acq.SetParam("DET.NOT.THERE", "1", 1), 0);
  EXPECT_NE(acq.SetParam("DET.SIM.DIVISOR", "3", 0), 0) << "the refusal was still pending";
}

TEST_F(AcqParam, RefusedWriteAndSyncReportTheProcessText) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  EXPECT_NE(acq.SetParam("DET.SIM.DIVISOR", "99999", 0), 0) << "outside the parameter's range";
  EXPECT_FALSE(acq.ErrText().empty());
  acq.SimCmd("fault answer ParamSync 7");
  EXPECT_NE(acq.SetParam("DET.SIM.DIVISOR", "4", 1), 0);
  EXPECT_EQ(acq.ErrText().rfind("parameter sync error - ", 0), 0u) << acq.ErrText();
  EXPECT_TRUE(service.reports.empty()) << "refusals are no error state";
}

TEST_F(AcqParam, BrokenLinkReportsTheErrorState) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  acq.SimCmd("fault answer SetParam -1");
  EXPECT_NE(acq.SetParam("DET.SIM.DIVISOR", "4", 0), 0);
  EXPECT_EQ(acq.ioError, 1);
  ASSERT_EQ(service.reports.size(), 1u);
  EXPECT_EQ(service.reports[0].text, "i/o error");
  EXPECT_EQ(service.reports[0].code, 1);
}

// ---- the server's list to the process ----

TEST_F(AcqParam, ApplyPushesOnlyDifferingValues) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  // The launch put every process value into the list: nothing differs, so
  // nothing may be sent (a pending refusal would fail the push).
  acq.SimCmd("fault answer SetParamBuf 5");
  EXPECT_EQ(acq.ApplyParamList(1), 0) << acq.ErrMsg();
  std::vector<uint32_t> words;
  std::string text;
  ASSERT_EQ(zynppGetParamBuf(acq.fdCmd, words, text), 0) << text;
  EXPECT_EQ(zynppSetParamBuf(acq.fdCmd, words, text), 5) << "the refusal was still pending";

  ASSERT_EQ(list.Set("DET.SIM.DIVISOR", "9"), 0);
  ASSERT_EQ(list.Set("DET.SIM.EXPFACT", "0.25"), 0);
  EXPECT_EQ(acq.ApplyParamList(1), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.SIM.DIVISOR"), 9u);
  EXPECT_EQ(acq.Word("DET.SIM.EXPFACT"), zynppFloatWord(0.25f));
}

TEST_F(AcqParam, ApplyFindsGenericParametersUnderTheModuleName) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  // Present the process's divisor to the proxy as a generic module
  // parameter; the server keeps it as DET.ACQ2.DIVISOR for module 2.
  const int k = Idx("DET.SIM.DIVISOR");
  ASSERT_GE(k, 0);
  acq.paramName[k] = "DET.ACQ.DIVISOR";
  acq.Instance(1);
  zynbPARAM_LIST server;
  server.Add("DET.ACQ2.DIVISOR", 6);
  server.Add("DET.ACQ1.DIVISOR", 5);  // another module's value
  EXPECT_EQ(acq.ApplyParamList(&server, 0), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.SIM.DIVISOR"), 6u);
  // The list's own generic name wins over the module name.
  server.Add("DET.ACQ.DIVISOR", 8);
  EXPECT_EQ(acq.ApplyParamList(&server, 0), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.SIM.DIVISOR"), 8u);
}

TEST_F(AcqParam, ApplyFailuresNameTheStep) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  acq.SimCmd("fault answer GetParamBuf 5");
  EXPECT_NE(acq.ApplyParamList(1), 0);
  EXPECT_EQ(acq.ErrText().rfind("cannot get actual parameter buffer - ", 0), 0u) << acq.ErrText();
  list.Set("DET.SIM.DIVISOR", "99999");  // outside the range: the table is refused
  EXPECT_NE(acq.ApplyParamList(1), 0);
  EXPECT_EQ(acq.ErrText().rfind("error updating parameters - ", 0), 0u) << acq.ErrText();
}

TEST_F(AcqParam, ApplyRefusesANumberBeyondSinglePrecision) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  for (const char* value : {"1e39", "-3.5e38", "1e300"}) {
    const uint32_t before = acq.Word("DET.SIM.EXPFACT");
    ASSERT_EQ(list.Set("DET.SIM.EXPFACT", value), 0);
    EXPECT_NE(acq.ApplyParamList(1), 0) << value;
    EXPECT_EQ(acq.ErrText(), std::string("invalid parameter value (DET.SIM.EXPFACT=<") + value + ">)");
    EXPECT_EQ(acq.Word("DET.SIM.EXPFACT"), before) << value << ": nothing is sent";
  }
  ASSERT_EQ(list.Set("DET.SIM.EXPFACT", "0.5"), 0);
  EXPECT_EQ(acq.ApplyParamList(1), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.SIM.EXPFACT"), zynppFloatWord(0.5f));
}

// ---- the launch's synchronisation ----

TEST_F(AcqParam, LaunchTakesTheServersValuesAndPublishesTheRest) {
  list.Add("DET.SIM.DIVISOR", 5);
  list.Add("DET.SIM.EXPFACT", 2.0);
  list.Add("DET.FRAM.SAMPLE", 'T');  // generation switches stay with the process
  list.Add("DET.SETUPID", 77);
  acq.burstNum = 4;
  acq.burstSkip = 2;
  acq.Instance(2);
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.SIM.DIVISOR"), 5u);
  EXPECT_EQ(acq.Word("DET.SIM.EXPFACT"), zynppFloatWord(2.0f));
  EXPECT_EQ(acq.Word("DET.FRAM.SAMPLE"), 0u);
  EXPECT_EQ(acq.Word("DET.SETUPID"), 0u);
  EXPECT_EQ(acq.Word("DET.BURST.NUM"), 4u) << "burst settings come from the proxy";
  EXPECT_EQ(acq.Word("DET.BURST.SKIP"), 2u);
  // Parameters the list did not hold are added with the process's value,
  // and every one the module uses carries its bit.
  const zynbPARAM* dtype = list.Get("DET.SIM.DTYPE");
  ASSERT_NE(dtype, nullptr);
  EXPECT_EQ(dtype->ValInt(), ZYNPP_TYPE_UINT16);
  EXPECT_EQ(dtype->AcqMask(), 1u << 2);
  EXPECT_EQ(list.Get("DET.SIM.DIVISOR")->AcqMask(), 1u << 2);
  const zynbPARAM* stdev = list.Get("DET.FRAM.STDEV");
  EXPECT_EQ(stdev, nullptr) << "generation switches are left alone";
}

// A table the process refuses (402) makes the second pass take the
// process's values into the server's list.
TEST_F(AcqParam, RefusedTableLetsTheProcessWin) {
  list.Add("DET.SIM.DIVISOR", 99999);  // outside the process's range
  list.Add("DET.SIM.APPSIZE", 16);
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  EXPECT_EQ(list.Get("DET.SIM.DIVISOR")->ValInt(), 1) << "the process's value";
  EXPECT_EQ(list.Get("DET.SIM.APPSIZE")->ValInt(), 0);
  EXPECT_EQ(acq.Word("DET.SIM.DIVISOR"), 1u);
  EXPECT_TRUE(service.reports.empty());
}

TEST_F(AcqParam, SecondRefusalOrOtherRefusalFails) {
  const struct {
    const char* faults;
    bool ok;
  } cases[] = {
      {"answer SetParamBuf 402", true},                             // second pass succeeds
      {"answer SetParamBuf 5", false},                              // not a table refusal
  };
  for (const auto& c : cases) {
    zynbPARAM_LIST own;
    own.Add("DET.SIM.DIVISOR", 3);
    acq.params = &own;
    acq.SimCmd(std::string("fault ") + c.faults);
    const int result = acq.LoadTable();
    EXPECT_EQ(result == 0, c.ok) << c.faults << ": " << acq.ErrMsg();
    if (!c.ok) {
      EXPECT_EQ(acq.ErrText().rfind("error updating parameters - ", 0), 0u) << acq.ErrText();
    }
    acq.params = &list;
  }
  // Both passes refused: a burst count the process does not accept goes
  // into both tables.
  acq.burstNum = -5;
  EXPECT_NE(acq.LoadTable(), 0);
  EXPECT_EQ(acq.ErrText().rfind("error updating parameters - ", 0), 0u) << acq.ErrText();
}

TEST_F(AcqParam, UnknownTypeQueryFailsTheLaunch) {
  std::vector<uint32_t> values;
  bool changed = true;
  ASSERT_EQ(acq.ReadParamTable_(TestACQ::ParamSetup{}, false, values, changed), 0) << acq.ErrMsg();
  EXPECT_FALSE(changed);
  acq.paramName[1] = "DET.GONE";
  EXPECT_NE(acq.SyncParamTable_(values, changed), 0);
  EXPECT_EQ(acq.ErrText().rfind("cannot get parameter type for DET.GONE - ", 0), 0u) << acq.ErrText();
}

TEST_F(AcqParam, RelaunchKeepsTheSavedSetup) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  // The process's own switch and setup id, as a running exposure left them.
  std::string text;
  ASSERT_EQ(zynppSetParam(acq.fdCmd, "DET.FRAM.SAMPLE", 1, text), 0);
  ASSERT_EQ(zynppSetParam(acq.fdCmd, "DET.SETUPID", 41, text), 0);
  TestACQ::ParamSetup saved;
  ASSERT_EQ(acq.SaveParamSetup_(saved), 0) << acq.ErrMsg();
  ASSERT_TRUE(saved.valid);

  // The same program again: a fresh process, the saved values restored.
  acq.Drop();
  ASSERT_EQ(acq.Adopt(""), 0) << acq.text;
  std::vector<uint32_t> values;
  bool changed = false;
  ASSERT_EQ(acq.ReadParamTable_(saved, false, values, changed), 0) << acq.ErrMsg();
  EXPECT_TRUE(changed);
  ASSERT_EQ(acq.SyncParamTable_(values, changed), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.FRAM.SAMPLE"), 1u) << "the relaunched process keeps its switch";
  EXPECT_EQ(acq.Word("DET.SETUPID"), 0u) << "a relaunch starts a new setup sequence";

  // Another program: its own table, no saved values.
  acq.Drop();
  ASSERT_EQ(acq.Adopt(""), 0) << acq.text;
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.Word("DET.FRAM.SAMPLE"), 0u);
}

TEST_F(AcqParam, SavedSetupFailure) {
  acq.SimCmd("fault answer GetParamSetup 5");
  TestACQ::ParamSetup saved;
  EXPECT_NE(acq.SaveParamSetup_(saved), 0);
  EXPECT_FALSE(saved.valid);
  EXPECT_EQ(acq.ErrText().rfind("cannot get orig. parameter setup - ", 0), 0u) << acq.ErrText();
  acq.SimCmd("fault answer GetParamSetup 5");
  std::vector<uint32_t> values;
  bool changed = false;
  EXPECT_NE(acq.ReadParamTable_(TestACQ::ParamSetup{}, false, values, changed), 0);
  EXPECT_EQ(acq.ErrText().rfind("cannot get parameter setup - ", 0), 0u) << acq.ErrText();
}

// ---- process values to the server's list ----

TEST_F(AcqParam, ExportWritesOnlyThisModulesParameters) {
  ASSERT_EQ(acq.LoadTable(), 0) << acq.ErrMsg();
  std::vector<uint32_t> values(acq.nParam, 0);
  values[Idx("DET.SIM.DIVISOR")] = 33;
  values[Idx("DET.SIM.EXPFACT")] = zynppFloatWord(1.5f);
  list.Get("DET.SIM.APPSIZE")->AcqMask(1u << 5);  // another module's
  values[Idx("DET.SIM.APPSIZE")] = 99;
  acq.Export_(values);
  EXPECT_EQ(list.Get("DET.SIM.DIVISOR")->ValInt(), 33);
  EXPECT_DOUBLE_EQ(list.Get("DET.SIM.EXPFACT")->ValDouble(), 1.5);
  EXPECT_EQ(list.Get("DET.SIM.APPSIZE")->ValInt(), 0);
  acq.Export_(std::vector<uint32_t>(2, 0));  // a short table is no overrun
}

}  // namespace
