// The shutter module against the front-end simulator: commands and control
// bits in the simulator's journal of register writes, the raw control
// register and its copy, a failed write that leaves the module unchanged,
// the action words (any word is logged and answered "OK", none reaches the
// board), the commands on the simulated shutter, the status check texts for
// counter overruns and the failure signal, and the status keywords that
// read the board (REGSTAT, EXPTIME, EVTCNT).
#include "zyn/core/zyndcsSHUTTER.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbVirtualClock.h"

namespace {

// A simulating interface whose writes to one address fail.
class SimIfc : public zynbIFC {
 public:
  using zynbIFC::WriteAddr;
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    if (addr == failAddr) {
      *result = 0;
      return SetErr("forced write failure");
    }
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }
  int failAddr = -1;
};

using Writes = std::vector<std::pair<int, std::vector<int>>>;

class ShutterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    ifc_.Simulator()->ClearJournal();
  }
  Writes Journal() const {
    Writes out;
    for (const auto& e : ifc_.Simulator()->Journal()) out.emplace_back(e.address, e.words);
    return out;
  }
  std::string Status(const std::string& key, const int* index = nullptr) {
    std::string answer;
    int found = -1;
    if (shutter_.StatusKey(key, index, answer, &found) != 0) return "error: " + std::string(shutter_.ErrMsg());
    return found == 1 ? answer : "not found";
  }

  zynbScopedVirtualClock clock_;
  SimIfc ifc_;
  zyndcsSHUTTER shutter_{&ifc_, zynb_route_t(1)};
};

TEST_F(ShutterTest, RawControlRegisterIsWrittenWholeAndKeptMasked) {
  int found = 0;
  ASSERT_EQ(shutter_.SetupKey("DET.SHUT.REGCTRL", nullptr, "0xFFFF", &found), 0) << shutter_.ErrMsg();
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Journal(), (Writes{{0xE000, {0xFFFF}}}));
  EXPECT_EQ(shutter_.CtrlCopy(), 0xCF7);
  EXPECT_EQ(shutter_.ModeValue(), 3);
  EXPECT_EQ(shutter_.DarkValue(), 1);
  EXPECT_EQ(shutter_.OpenActHiValue(), 1);
  for (int e = 1; e <= 4; ++e) EXPECT_EQ(shutter_.EventRisingValue(e), 1) << e;
  EXPECT_EQ(shutter_.AuxValue(), 0);
  // The status keyword answers the copy, without reading the register.
  ifc_.Simulator()->ClearJournal();
  EXPECT_EQ(Status("DET.SHUT.REGCTRL"), "0x00000cf7");

  // 0x0004 alone: aux off, everything else cleared.
  ASSERT_EQ(shutter_.SetupKey("DET.SHUT.REGCTRL", nullptr, "4", &found), 0) << shutter_.ErrMsg();
  EXPECT_EQ(shutter_.CtrlCopy(), 4);
  EXPECT_EQ(shutter_.ModeValue(), 0);
  EXPECT_EQ(shutter_.EventRisingValue(2), 0);
  EXPECT_EQ(shutter_.AuxValue(), 0);
}

TEST_F(ShutterTest, SettingsChangeTheCopyOnlyAfterTheirWrite) {
  struct Case {
    const char* name;
    std::function<int(zyndcsSHUTTER&)> op;
    int ctrl;         // the word written and kept
    std::string err;  // non-empty: refused before writing
  };
  const Case cases[] = {
      {"dark", [](zyndcsSHUTTER& s) { return s.Dark_(1); }, 0x800, ""},
      {"open active high", [](zyndcsSHUTTER& s) { return s.OpenActHi_(1); }, 0x400, ""},
      {"aux off", [](zyndcsSHUTTER& s) { return s.Aux_(0); }, 0x004, ""},
      {"mode 2", [](zyndcsSHUTTER& s) { return s.Mode_(2); }, 0x002, ""},
      {"event 3 rising", [](zyndcsSHUTTER& s) { return s.EventRising_(3, 1); }, 0x040, ""},
      {"event 5", [](zyndcsSHUTTER& s) { return s.EventRising_(5, 1); }, 0, "event index out of range [1,4]"},
      {"event 0", [](zyndcsSHUTTER& s) { return s.EventRising_(0, 1); }, 0, "event index out of range [1,4]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zyndcsSHUTTER s(&ifc_, zynb_route_t(1));
    ifc_.Simulator()->ClearJournal();
    if (!c.err.empty()) {
      EXPECT_EQ(c.op(s), -1);
      EXPECT_EQ(s.ErrText(), c.err);
      EXPECT_TRUE(Journal().empty());
      continue;
    }
    ASSERT_EQ(c.op(s), 0) << s.ErrMsg();
    EXPECT_EQ(Journal(), (Writes{{0xE000, {c.ctrl}}}));
    EXPECT_EQ(s.CtrlCopy(), c.ctrl);

    // The same setting again on a failing register: nothing changes.
    zyndcsSHUTTER failing(&ifc_, zynb_route_t(1));
    ifc_.failAddr = 0xE000;
    EXPECT_EQ(c.op(failing), -1);
    ifc_.failAddr = -1;
    EXPECT_EQ(failing.ErrText(), "write failed (0x0000e000) - forced write failure");
    EXPECT_EQ(failing.CtrlCopy(), 0);
    EXPECT_EQ(failing.DarkValue() + failing.OpenActHiValue() + failing.ModeValue() + failing.EventRisingValue(3), 0);
    EXPECT_EQ(failing.AuxValue(), 1);
  }
}

// A shutter that keeps its verbose lines.
class RecShutter : public zyndcsSHUTTER {
 public:
  RecShutter(zynbIFC* ifc, std::vector<std::string>& lines) : zyndcsSHUTTER(ifc, zynb_route_t(1)), lines_(lines) {
    VerboseLevel(1);
  }
  ~RecShutter() override { VerboseLevel(0); }

 protected:
  void VerboseCB(const std::string& text, int /*level*/) override { lines_.push_back(text); }

 private:
  std::vector<std::string>& lines_;
};

// The action words are the shutter's log only: whatever the word, even
// with a register that cannot be written, nothing reaches the board.
TEST_F(ShutterTest, ActionWordsAreLoggedAndTouchNoHardware) {
  struct Case {
    const char* text;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"open", {"zyndcsSHUTTER1: open\n"}},
      {"close", {"zyndcsSHUTTER1: close\n"}},
      {"start", {"zyndcsSHUTTER1: start\n"}},
      {"abort", {"zyndcsSHUTTER1: abort\n"}},
      {"pause", {"zyndcsSHUTTER1: pause\n"}},
      {"reset", {"zyndcsSHUTTER1: reset\n"}},
      {"foo", {"zyndcsSHUTTER1: foo\n"}},
      {"open now", {"zyndcsSHUTTER1: open now\n"}},
      {"", {}},
  };
  std::vector<std::string> lines;
  RecShutter shutter(&ifc_, lines);
  for (const bool failing : {false, true}) {
    ifc_.failAddr = failing ? 0xE000 : -1;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (failing ? " (failing register)" : ""));
      ifc_.Simulator()->ClearJournal();
      lines.clear();
      std::string reply = "untouched";
      ASSERT_EQ(shutter.Action(c.text, &reply), 0) << shutter.ErrMsg();
      EXPECT_EQ(reply, "OK");
      EXPECT_EQ(lines, c.logged);
      EXPECT_TRUE(Journal().empty());
      EXPECT_EQ(shutter.Action(c.text, nullptr), 0) << "no reply buffer";
    }
  }
  EXPECT_EQ(shutter.CtrlCopy(), 0);
  EXPECT_EQ(shutter.Completed_(), 0);
}

TEST_F(ShutterTest, CommandsDriveTheSimulatedShutter) {
  ASSERT_EQ(shutter_.SetupKey("DET.SHUT.EXPTIME", nullptr, "100000", nullptr), 0) << shutter_.ErrMsg();
  struct Case {
    const char* name;
    std::function<int(zyndcsSHUTTER&)> op;
    int word;
  };
  const Case cases[] = {
      {"start", [](zyndcsSHUTTER& s) { return s.Start_(); }, 0x8000},
      {"pause", [](zyndcsSHUTTER& s) { return s.Pause_(); }, 0x2000},
      {"abort", [](zyndcsSHUTTER& s) { return s.Abort_(); }, 0x4000},
      {"reset", [](zyndcsSHUTTER& s) { return s.ResetShutter_(); }, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ifc_.Simulator()->ClearJournal();
    ASSERT_EQ(c.op(shutter_), 0) << shutter_.ErrMsg();
    EXPECT_EQ(Journal(), (Writes{{0xE000, {c.word}}}));
  }
  ASSERT_EQ(shutter_.Start_(), 0) << shutter_.ErrMsg();
  EXPECT_EQ(Status("DET.SHUT.REGSTAT"), "0x00000003");  // opened
  ASSERT_EQ(shutter_.Abort_(), 0) << shutter_.ErrMsg();
  EXPECT_EQ(Status("DET.SHUT.REGSTAT"), "0x0000000f");  // opened, then closed
  // A command that cannot be written is no success.
  ifc_.failAddr = 0xE000;
  EXPECT_EQ(shutter_.Abort_(), -1);
  EXPECT_EQ(shutter_.ErrText(), "write failed (0x0000e000) - forced write failure");
}

TEST_F(ShutterTest, StatusCheckReportsOverrunsAndTheFailureSignal) {
  struct Case {
    int faults;
    std::string err;  // empty: success
  };
  const Case cases[] = {
      {0x150, "error - counter overrun ( evt1 evt3) shutter fail signal"},
      {0x100, "error -  shutter fail signal"},
      {0x0F0, "error - counter overrun ( evt1 evt2 evt3 evt4)"},
      {0x000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    ifc_.Simulator()->ShutterFault(c.faults);
    int word = -1;
    if (c.err.empty()) {
      EXPECT_EQ(shutter_.Status_(&word, 1), 0) << shutter_.ErrMsg();
    } else {
      EXPECT_EQ(shutter_.Status_(&word, 1), -1);
      EXPECT_EQ(shutter_.ErrText(), c.err);
    }
    EXPECT_EQ(word & 0x1F0, c.faults);
    // Without the check the same status is no error.
    EXPECT_EQ(shutter_.Status_(&word, 0), 0) << shutter_.ErrMsg();
  }
}

TEST_F(ShutterTest, RegstatRecordsCompletionButNeverReportsOverruns) {
  // An exposure time of 0 completes at the first status read after opening.
  ASSERT_EQ(shutter_.SetupKey("DET.SHUT.EXPTIME", nullptr, "0", nullptr), 0) << shutter_.ErrMsg();
  ASSERT_EQ(shutter_.Start_(), 0) << shutter_.ErrMsg();
  ifc_.Simulator()->ShutterFault(0x1F0);
  EXPECT_EQ(shutter_.Completed_(), 0);
  const std::string regstat = Status("DET.SHUT.REGSTAT");
  ASSERT_EQ(regstat.rfind("0x", 0), 0u) << regstat;
  const int word = std::stoi(regstat, nullptr, 16);
  EXPECT_EQ(word & 0x11F0, 0x11F0);
  EXPECT_EQ(shutter_.Completed_(), 1);
  // Starting again clears the mark.
  ASSERT_EQ(shutter_.Start_(), 0) << shutter_.ErrMsg();
  EXPECT_EQ(shutter_.Completed_(), 0);
}

TEST_F(ShutterTest, EventCounterKeywordSelectsItsRegister) {
  ASSERT_EQ(shutter_.SetupKey("DET.SHUT.EXPTIME", nullptr, "100000", nullptr), 0) << shutter_.ErrMsg();
  ASSERT_EQ(shutter_.Start_(), 0) << shutter_.ErrMsg();
  // The simulated shutter counts 1 on event 1 and 2 on event 2 once open;
  // events 3 and 4 keep 1 and 2 from the closed shutter before.
  const int none = 0, one = 1, two = 2, three = 3, four = 4, five = 5;
  EXPECT_EQ(Status("DET.SHUT.EVTCNT"), "1");
  EXPECT_EQ(Status("DET.SHUT.EVTCNT", &none), "1");
  EXPECT_EQ(Status("DET.SHUT.EVTCNT", &one), "1");
  EXPECT_EQ(Status("DET.SHUT.EVTCNT", &two), "2");
  EXPECT_EQ(Status("DET.SHUT.EVTCNT", &three), "1");
  EXPECT_EQ(Status("DET.SHUT.EVTCNT", &four), "2");
  EXPECT_EQ(Status("DET.SHUT.EVTCNT", &five), "error: invalid shutter event index");
}

TEST_F(ShutterTest, ExposureTimeKeyword) {
  struct Case {
    const char* value;
    std::string err;  // empty: accepted
    int written;
  };
  const Case cases[] = {
      {"1500", "", 1500},
      {"0x10", "", 16},
      {"-1", "invalid parameter value", 0},
      {"-0x1", "invalid parameter value", 0},
      {"1.5", "invalid parameter value", 0},
      {"", "invalid parameter value", 0},
      {"0xFFFFFFFF", "invalid parameter value", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zyndcsSHUTTER s(&ifc_, zynb_route_t(1));
    s.ExpTime_(7u);
    ifc_.Simulator()->ClearJournal();
    int found = 0;
    if (c.err.empty()) {
      ASSERT_EQ(s.SetupKey("DET.SHUT.EXPTIME", nullptr, c.value, &found), 0) << s.ErrMsg();
      EXPECT_EQ(Journal(), (Writes{{0xE001, {c.written}}}));
      EXPECT_EQ(s.ExpTimeValue(), static_cast<unsigned>(c.written));
    } else {
      EXPECT_EQ(s.SetupKey("DET.SHUT.EXPTIME", nullptr, c.value, &found), -1);
      EXPECT_EQ(s.ErrText(), c.err);
      EXPECT_TRUE(Journal().empty());
      EXPECT_EQ(s.ExpTimeValue(), 7u);
    }
  }
  // The status reads the register back.
  ifc_.Simulator()->ClearJournal();
  ASSERT_EQ(shutter_.SetupKey("DET.SHUT.EXPTIME", nullptr, "250", nullptr), 0) << shutter_.ErrMsg();
  EXPECT_EQ(Status("DET.SHUT.EXPTIME"), "250");
}

TEST_F(ShutterTest, IdentityAndUnknownKeywords) {
  shutter_.Name("Main shutter");
  EXPECT_EQ(Status("DET.SHUT.NAME"), "\"Main shutter\"");
  EXPECT_EQ(Status("DET.SHUT.BOARDID"), "0");
  EXPECT_EQ(Status("DET.SHUT.ROUTE"), "\"2\"");
  EXPECT_EQ(Status("DET.SHUT.DEVIDX"), "1");
  EXPECT_EQ(Status("DET.SHUT.FOO"), "not found");
  int found = 1;
  EXPECT_EQ(shutter_.SetupKey("DET.SHUT.FOO", nullptr, "1", &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(shutter_.SetupKey("DET.SHUT.FOO", nullptr, "1", nullptr), -1);
  EXPECT_EQ(shutter_.ErrText(), "invalid keyword");
  std::string answer;
  EXPECT_EQ(shutter_.StatusKey("DET.SHUT.FOO", nullptr, answer, nullptr), -1);
  EXPECT_EQ(shutter_.ErrText(), "invalid keyword");
  EXPECT_EQ(shutter_.SetupKey("DET.SHUT.REGCTRL", nullptr, "zz", nullptr), -1);
  EXPECT_EQ(shutter_.ErrText(), "invalid parameter value");
}

}  // namespace
