// The voltage-module commands "cldc", "vget", "tel" and "restore" through
// their handlers, on three recording board doubles: how the argument text
// picks the module, function and value, which action each function reaches,
// the login rules, and every reply text of the parsing and range cases.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using srvact::Cldc;
using Strings = std::vector<std::string>;
using Handler = int (zyndcsSRV::*)(zynb_cmd_handle_t&, zynbReply&);

// Runs the command handlers directly on a server with three recording voltage modules and compares
// return value, reply text and the log of board calls. SetUp adds the modules, writes a password
// file and opens a client session; Call then wraps one argument text in a handle and hands back
// what the handler answered. The boards write to one shared log, so a test that compares it must
// clear whatever earlier steps left there. Functions that need a login are reached through Login,
// which relies on the password file from SetUp.
class CldcCommands : public srvact::ActFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    dev = Device();
    for (int i = 0; i < 3; ++i) {
      Cldc* b = AddCldc(dev);
      // The file number is i + 1, so boards[0] holds /v/board1.cfg and is module 1 in the command
      // texts.
      b->LoadCfgFile(("/v/board" + std::to_string(i + 1) + ".cfg").c_str());
      boards.push_back(b);
    }
    srv.SysCfg().numCldc = 3;
    const std::string passwords = (dir.Path() / "passwords").string();
    // The unnamed stream is destroyed at the end of this statement, so the line is flushed and the
    // file closed before AssignPassword gets the path.
    std::ofstream(passwords) << "tester secret\n";
    srv.AssignPassword(passwords);
    srv.Session(kClient);
    // LoadCfgFile is itself a recorded call, so the three loads above would otherwise stand at the
    // front of the log.
    calls.all.clear();
  }

  // LogIn answers nonzero on success. The method returns void because the ASSERT macros leave the
  // function with a plain return.
  void Login() { ASSERT_NE(srv.LogIn("tester secret"), 0); }

  // Handle and reply are new for each call, so no text from an earlier command can leak into a
  // comparison. The member pointer lets one helper serve the cldc, tel, vget and restore handlers.
  zyndcs_test::CmdResult Call(Handler handler, const std::string& args) {
    zynb_cmd_handle_t handle;
    handle.args = args;
    zynbReply reply(zyndcsSRV::kReplySize);
    // The handler runs as the client's command would: in its voice.
    const zyndcsSRV::VoiceScope voice(srv, srv.LoggedIn() != 0 ? zyndcsVoice::kLoggedIn : zyndcsVoice::kAnonymous);
    const int result = (srv.*handler)(handle, reply);
    return {result, reply.Text()};
  }

  static constexpr int kClient = 9;
  zyndcs_test::TempDir dir;
  srvact::Ifc* dev = nullptr;
  std::vector<Cldc*> boards;
};

TEST_F(CldcCommands, CldcParsesModuleFunctionAndValue) {
  // The calls field is the complete expected log in order; an empty list states that the command
  // was refused before it reached a board.
  struct Case {
    const char* args;
    bool login;
    int result;
    const char* reply;
    Strings calls;
  };
  // Without a module number a function goes to the three modules in turn. The login check comes
  // before the function name is looked up, so foo is a permission error when logged out and an
  // unknown command when logged in. 4294967297 is 2^32 + 1 and would become module 1 if it wrapped
  // to 32 bits; the row expects a range error instead.
  const std::vector<Case> cases = {
      {"enable", false, 0, "OK", {"cldc1 OutputEnable", "cldc2 OutputEnable", "cldc3 OutputEnable"}},
      {"2 disable", false, 0, "OK", {"cldc2 OutputDisable"}},
      {"-module 3 check", false, 0, "OK", {"cldc3 Check"}},
      {"1 CLEAR", false, 0, "OK", {"cldc1 ClearCalibration", "cldc1 VSetup 1"}},
      {"2 calibrate now", false, 0, "OK", {"cldc2 Calibrate 0"}},
      {"3 default", false, 0, "OK", {"cldc3 LoadCfgFile (null)", "cldc3 VSetup 1"}},
      {"4 enable", false, -1, "CLDC module index out of range [0,3]", {}},
      // The module number ends at the first character that is no digit:
      // "2x disable" is module 2, function x and value disable.
      {"2x disable", false, -1, "no permission to execute command cldc <x>", {}},
      {"2x disable", true, -1, "unknown CLDC command", {}},
      {"2.5 enable", true, -1, "unknown CLDC command", {}},
      {"4294967297 zero now", true, -1, "CLDC module index out of range [0,3]", {}},
      {"foo", false, -1, "no permission to execute command cldc <foo>", {}},
      {"foo", true, -1, "unknown CLDC command", {}},
      {"", false, -1, "missing parameter", {}},
      {"-module 2", false, -1, "missing parameter", {}},
      {"selftest", false, -1, "no permission to execute CLDC selftest", {}},
      {"2 selftest", true, 0, "OK", {"cldc2 Selftest", "cldc2 LoadCfgFile (null)", "cldc2 VSetup 0", "cldc2 Check"}},
      {"5 zero", true, -1, "CLDC module index out of range [0,3]", {}},
      {"zero", false, -1, "no permission to execute command cldc <zero>", {}},
      {"cvg2 -1", true, -1, "invalid conversion gain factor <-1> - must be a positive number", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    zynb_cmd_handle_t logout;
    // The rows share one server, so a login made for one row would still hold in the next without
    // this.
    srv.LogOut(logout);
    if (c.login) Login();
    // Cleared last, right before the command, so that the log holds the calls of this row alone.
    calls.all.clear();
    const auto got = Call(&zyndcsSRV::ExecCldc_, c.args);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.reply, c.reply);
    EXPECT_EQ(calls.all, c.calls);
  }
}

TEST_F(CldcCommands, ZeroAndConversionGainsReachTheChosenModules) {
  // Both zero and the gain functions are run logged in; the table above shows zero being refused
  // without it.
  Login();
  boards[1]->VoltageDC(0, 2.5, 0);
  // Setting the voltage may already have marked the board as changed. Resetting the mark here ties
  // the 1 expected below to the zero command.
  boards[1]->VoltChanged(0);
  ASSERT_EQ(Call(&zyndcsSRV::ExecCldc_, "2 zero").reply, "OK");
  EXPECT_EQ((*boards[1]->DC())[0].value, 0.0);
  EXPECT_EQ(boards[1]->VoltChanged(), 1);

  // The starting gain of 1.0 differs from the default 1.259, so a module the command misses would
  // be noticed.
  for (Cldc* b : boards) b->Cvg1(1.0);
  ASSERT_EQ(Call(&zyndcsSRV::ExecCldc_, "cvg1 default").reply, "OK");
  for (Cldc* b : boards) EXPECT_DOUBLE_EQ(b->Cvg1(), 1.259);
  ASSERT_EQ(Call(&zyndcsSRV::ExecCldc_, "1 cvg2 1.1").reply, "OK");
  EXPECT_DOUBLE_EQ(boards[0]->Cvg2(), 1.1);
  // Nothing in this test sets Cvg2 of module 2, so 1.0 is its starting value and shows that "1
  // cvg2" left the neighbour alone.
  EXPECT_DOUBLE_EQ(boards[1]->Cvg2(), 1.0);
  // A value that reads as no number gives the default.
  ASSERT_EQ(Call(&zyndcsSRV::ExecCldc_, "-module 3 cvg2 abc").reply, "OK");
  // The default depends on the gain: 1.076 for cvg2, 1.259 for cvg1.
  EXPECT_DOUBLE_EQ(boards[2]->Cvg2(), 1.076);
  // NaN, the infinities and a number beyond double are numbers no gain can
  // be: refused, the gain kept.
  for (const std::string word : {"nan", "inf", "-inf", "Infinity", "1e999"}) {
    SCOPED_TRACE(word);
    const auto got = Call(&zyndcsSRV::ExecCldc_, "2 cvg2 " + word);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.reply, "invalid conversion gain factor <" + word + "> - not a finite number");
    EXPECT_DOUBLE_EQ(boards[1]->Cvg2(), 1.0);
  }
}

TEST_F(CldcCommands, ActionFailuresAnswerTheirText) {
  // An entry in fail makes the named action of this one board fail with the given text. For check
  // the reply puts the module number in front, while a selftest failure further down is passed on
  // as it is.
  boards[1]->fail["Check"] = "DC1 telemetry out of range";
  EXPECT_EQ(Call(&zyndcsSRV::ExecCldc_, "check").reply, "CLDC module 2 - DC1 telemetry out of range");
  Login();
  boards[2]->fail["Selftest"] = "clock voltage 1-low: set = 0.500 V, tel = 0.000 V";
  const auto failed = Call(&zyndcsSRV::ExecCldc_, "3 selftest");
  EXPECT_EQ(failed.result, -1);
  EXPECT_EQ(failed.reply, "clock voltage 1-low: set = 0.500 V, tel = 0.000 V");

  // A second server with a null controller. It has to log in first, because zero would otherwise
  // stop at the permission reply and never get to the controller test.
  srvact::Server bare(nullptr);
  bare.AssignPassword((dir.Path() / "passwords").string());
  bare.Session(kClient);
  ASSERT_NE(bare.LogIn("tester secret"), 0);
  zynb_cmd_handle_t handle;
  handle.args = "zero";
  zynbReply reply(1024);
  // The handler is called directly because Call is tied to the fixture's own server.
  EXPECT_EQ(bare.ExecCldc_(handle, reply), -1);
  EXPECT_EQ(reply.Text(), "no controller instance");
}

TEST_F(CldcCommands, TelReadsSingleValuesOrTheWholeModule) {
  for (Cldc* b : boards) {
    // The boards start with equal values, and the lines after the loop then change single
    // channels. Commands count from 1, so "dc 1" reads index 0 and gives 1.500, and "dc 2" reads
    // index 1.
    ASSERT_EQ(b->VoltageDC(0, 1.5, 0), 0);
    ASSERT_EQ(b->VoltageDC(1, -2.25, 0), 0);
    ASSERT_EQ(b->VoltageClk(0, zyndcs_clkv_t{0.5, 4.5}, 0), 0);
  }
  (*boards[0]->DC())[1].telChan = -1;
  (*boards[2]->DC())[0].used = 0;
  (*boards[2]->DC())[0].value = 3.0;  // what the model measures, but no set value
  (*boards[1]->Clk())[1].level[1].telChan = -1;
  (*boards[1]->Clk())[0].used = 0;

  struct Case {
    const char* args;
    int result;
    const char* reply;
  };
  // The measured value comes first and the set value in brackets. Module 3 has its first bias
  // voltage marked unused but measures 3.0, hence "3.000 (-.---)". One clock level without a
  // telemetry channel is enough for "not connected!", as "2 clk 2" shows.
  const std::vector<Case> cases = {
      {"dc 1", 0, "1.500 (1.500)"},
      {"DC 1", 0, "1.500 (1.500)"},
      {"3 dc 2", 0, "-2.250 (-2.250)"},
      {"-module 2 clk 1", 0, "0.500 4.500 (-.---)"},
      {"clk 1", 0, "0.500 4.500 (0.500 4.500)"},
      {"dc 2", 0, "not connected!"},
      {"2 clk 2", 0, "not connected!"},
      {"3 dc 1", 0, "3.000 (-.---)"},
      {"dc 0", -1, "bias voltage number out of range [1, 2]"},
      {"dc 3", -1, "bias voltage number out of range [1, 2]"},
      {"clk 3", -1, "clock number out of range [1, 2]"},
      {"foo 1", -1, "invalid voltage identifier <foo>"},
      {"2 dc", -1, "missing parameter"},
      {"-module 2 dc", -1, "missing parameter"},
      {"dc", -1, "command syntax error"},
      {"4 dc 1", -1, "CLDC module index out of range [1,3]"},
      {"0 dc 1", 0, "1.500 (1.500)"},  // a module below 1 is module 1
      // The doubles are voltage modules, not boards with telemetry channels.
      {"chan 5", -1, "CLDC module 1 has no telemetry channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto got = Call(&zyndcsSRV::ExecTel_, c.args);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.reply, c.reply);
  }

  // No identifier, or only a module number: the module's whole listing.
  zynbReply listing(zyndcsSRV::kReplySize);
  // The expected text is taken from Telemetry itself, so this part checks which module is chosen
  // and not how the listing is laid out.
  ASSERT_EQ(srv.Telemetry(2, listing), 0) << Text();
  EXPECT_EQ(Call(&zyndcsSRV::ExecTel_, "2").reply, listing.Text());
  EXPECT_EQ(Call(&zyndcsSRV::ExecTel_, "-module 2").reply, listing.Text());
  ASSERT_EQ(srv.Telemetry(1, listing), 0) << Text();
  EXPECT_EQ(Call(&zyndcsSRV::ExecTel_, "").reply, listing.Text());
  EXPECT_EQ(Call(&zyndcsSRV::ExecTel_, "9").reply, "CLDC module index out of range [1,3]");
}

TEST_F(CldcCommands, VgetListsTheSetValuesOfOneModule) {
  zynbReply expected(zyndcsSRV::kReplySize);
  srv.Voltages(boards[1], expected);
  EXPECT_EQ(Call(&zyndcsSRV::ExecVget_, "2").reply, expected.Text());
  EXPECT_EQ(Call(&zyndcsSRV::ExecVget_, "-module 2").reply, expected.Text());
  // The same reply object is filled again; the comparisons below hold only if it then contains
  // module 1's listing alone.
  srv.Voltages(boards[0], expected);
  // A missing, unreadable or non-positive number is module 1.
  for (const char* first : {"", "0", "-4", "x", "2x", "2.5", "0x2", "2 3"})
    EXPECT_EQ(Call(&zyndcsSRV::ExecVget_, first).reply, expected.Text()) << first;
  const auto beyond = Call(&zyndcsSRV::ExecVget_, "4");
  EXPECT_EQ(beyond.result, -1);
  EXPECT_EQ(beyond.reply, "CLDC module index out of range [1,3]");
}

TEST_F(CldcCommands, RestoreTakesModuleAndKeyword) {
  struct Case {
    const char* args;
    Strings calls;
  };
  // A keyword restores one voltage, no keyword reloads the configuration file, and both end with
  // VSetup 1. DC4 is passed on although tel accepts just two bias voltages on these boards, so
  // judging the name is left to the board.
  const std::vector<Case> cases = {
      {"2 DC1", {"cldc2 Restore DC1", "cldc2 VSetup 1"}},
      {"-module 3 CLKHI2", {"cldc3 Restore CLKHI2", "cldc3 VSetup 1"}},
      {"DC4", {"cldc1 Restore DC4", "cldc1 VSetup 1"}},
      {"", {"cldc1 LoadCfgFile (null)", "cldc1 VSetup 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    calls.all.clear();
    EXPECT_EQ(Call(&zyndcsSRV::ExecRestore_, c.args).reply, "OK");
    EXPECT_EQ(calls.all, c.calls);
  }
  const auto refused = Call(&zyndcsSRV::ExecRestore_, "7 DC1");
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.reply, "CLDC module index out of range [1,3]");
}

}  // namespace
