// The setup transaction and the "setup" command on a started server with a
// simulated link: a new system configuration through DET.SYSCFG, the
// register table, dictionaries, header keywords and setup files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyndcsSrvActTestKit.h"

namespace srvact {
namespace {

using zyndcs_test::RunLine;

class SrvSetupSys : public SimSystem {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }
  std::string RunSetup(const std::string& args) { return RunLine(srv, "setup " + args).reply; }
  // The same from a client on the command port (the core shell's operator
  // speaks for the server).
  std::string ClientSetup(const std::string& args) {
    zynbReply reply(zyndcsSRV::kReplySize);
    srv.Execute("setup " + args, reply, 0, kClientFd);
    return reply.Text();
  }
  static constexpr int kClientFd = 7;
};

TEST_F(SrvSetupSys, NewSystemConfigurationWhileOnlineEndsLoadedWithItsModules) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  const std::string other = Write("other.cfg",
                                  "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n"
                                  "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\n"
                                  "DET.CLDC2.DEVIDX 1\nDET.CLDC2.BOARDID 2\n");
  EXPECT_EQ(RunSetup("DET.SYSCFG " + other), "OK");
  EXPECT_EQ(srv.State(), ZYNDCS_STATE_LOADED);
  EXPECT_EQ(srv.NumCldc(), 2);
  EXPECT_EQ(srv.NumSeq(), 0);
}

TEST_F(SrvSetupSys, SystemConfigurationThatDoesNotLoadLeavesTheSystemOnline) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  const std::string bad = Write("bad.cfg", "DET.DEV1.NAME \"sim\nDET.CLDC1.DEVIDX 1\n");
  const zyndcs_test::CmdResult r = RunLine(srv, "setup DET.SYSCFG " + bad);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.reply.rfind("failed to set DET.SYSCFG - ", 0), 0u) << r.reply;
  EXPECT_NE(r.reply.find("line 1"), std::string::npos) << "the loader's text: " << r.reply;
  EXPECT_EQ(srv.State(), ZYNDCS_STATE_ONLINE);
  EXPECT_EQ(srv.NumSeq(), 1);
  EXPECT_EQ(srv.NumCldc(), 1);
}

// A register of the simulated board that keeps what is written, reached by
// a keyword of the system configuration's register table.
TEST_F(SrvSetupSys, RegisterKeywordWritesItsBitsOnly) {
  ASSERT_NO_FATAL_FAILURE(Start("DET.REG1.NAME \"DET.TST.GAIN\"\nDET.REG1.DEVIDX 1\nDET.REG1.ROUTE 2\n"
                                "DET.REG1.ADDRESS B000\nDET.REG1.MASK FF00\n"
                                "DET.REG2.NAME \"DET.TST.MODE\"\nDET.REG2.DEVIDX 1\nDET.REG2.ROUTE 2\n"
                                "DET.REG2.ADDRESS B000\nDET.REG2.MASK 000F\n"));
  // Offline the interface is not connected: nobody takes the keyword.
  EXPECT_EQ(RunSetup("DET.TST.GAIN 0x12"), "parameter DET.TST.GAIN is not defined");

  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  EXPECT_EQ(RunSetup("DET.TST.GAIN 0x12"), "OK");
  EXPECT_EQ(Reg(srv.CldcFn(0), 0xB000), 0x1200);
  EXPECT_EQ(RunSetup("DET.TST.MODE 5"), "OK");
  EXPECT_EQ(Reg(srv.CldcFn(0), 0xB000), 0x1205) << "the other register on the address keeps its bits";
  EXPECT_EQ(srv.SysCfg().reg[1].value, "5");
}

TEST_F(SrvSetupSys, PlainDictionaryKeywordWinsOverNumberedOnes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string a = Write("a.did", "DICTIONARY \"a\"\nKEYWORD DET.TSTA.KEY\nTYPE integer\nFLAGS setup\n");
  const std::string b = Write("b.did", "DICTIONARY \"b\"\nKEYWORD DET.TSTB.KEY\nTYPE integer\nFLAGS setup\n");
  EXPECT_EQ(RunSetup("DICTIONARY " + a + " DICTIONARY1 " + b), "parameter DICTIONARY1 is not defined");
  EXPECT_NE(srv.Dictionary().Lookup("DET.TSTA.KEY"), nullptr);
  EXPECT_EQ(srv.Dictionary().Lookup("DET.TSTB.KEY"), nullptr);

  EXPECT_EQ(RunSetup("DICTIONARY2 " + b + " DET.DICT1 " + a), "OK");
  EXPECT_NE(srv.Dictionary().Lookup("DET.TSTB.KEY"), nullptr);

  const std::string missing = (dir.Path() / "missing.did").string();
  const std::string reply = RunSetup("DET.DICT " + missing);
  EXPECT_EQ(reply.rfind("failed to set DET.DICT - ", 0), 0u) << reply;
}

TEST_F(SrvSetupSys, DictionarySetupKeywordsNobodyTookGoToTheHeader) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string dic = Write("h.did",
                                "DICTIONARY \"h\"\n"
                                "KEYWORD DET.TSTH.SETUP\nTYPE integer\nFLAGS setup\nCOMMENT \"taken\"\n"
                                "KEYWORD DET.TSTH.STATUS\nTYPE integer\nFLAGS status\n");
  ASSERT_EQ(RunSetup("DICTIONARY " + dic), "OK");
  EXPECT_EQ(RunSetup("DET.TSTH.SETUP 7"), "OK");
  EXPECT_EQ(RunSetup("DET.TSTH.STATUS 7"), "parameter DET.TSTH.STATUS is not defined");
}

// The header keyword list is bounded: once it is full a new keyword fails
// the setup naming it (those before it in the setup are kept), while a
// keyword the list holds still takes a new value.
TEST_F(SrvSetupSys, FullHeaderKeywordListFailsTheSetupNamingTheKeyword) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string dic =
      Write("h.did", "DICTIONARY \"h\"\nKEYWORD DET.TSTH.KEYi\nTYPE integer\nFLAGS setup status\n");
  ASSERT_EQ(RunSetup("DICTIONARY " + dic), "OK");
  const auto key = [](size_t i) { return "DET.TSTH.KEY" + std::to_string(i); };
  const auto held = [&](size_t i) {
    return RunLine(srv, "status " + key(i)).reply == key(i) + " " + std::to_string(i);
  };
  // Keyword i gets the value i, 32 to a setup (a command line holds them),
  // until one is refused.
  size_t next = 1;
  std::string reply = "OK";
  while (reply == "OK" && next <= zyndcsSRV::kMaxHdrKeys + 32) {
    std::string pairs;
    for (int k = 0; k < 32; ++k, ++next) pairs += " " + key(next) + " " + std::to_string(next);
    reply = RunSetup(pairs.substr(1));
  }
  const std::string prefix = "cannot add DET.TSTH.KEY";
  ASSERT_EQ(reply.rfind(prefix, 0), 0u) << "the list takes more than its bound: " << reply;
  const size_t refused = std::stoul(reply.substr(prefix.size()));
  ASSERT_EQ(reply, "cannot add " + key(refused) + " - out of space");
  ASSERT_GT(refused, 1u);
  EXPECT_TRUE(held(refused - 1)) << "the keyword before the refused one is kept";
  EXPECT_FALSE(held(refused));
  EXPECT_EQ(RunSetup(key(refused) + " 5"), reply) << "still full";
  EXPECT_EQ(RunSetup(key(1) + " 7"), "OK");
  EXPECT_EQ(RunLine(srv, "status " + key(1)).reply, key(1) + " 7");
}

TEST_F(SrvSetupSys, OneWordAndFileOptionLoadTheSetupFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Write("win.sup", "DET.WIN.NX 33\nDET.WIN.NY 44\n");
  zyndcs_test::ScopedCwd cwd(dir.Path());
  // Without a login only the configuration search path is read: the file
  // beside the configuration by its name, no absolute path.
  const std::string absolute = (dir.Path() / "win.sup").string();
  EXPECT_EQ(ClientSetup(absolute), "setup file " + absolute + " outside the configuration path requires login");
  EXPECT_EQ(ClientSetup("win.sup"), "OK");
  EXPECT_EQ(srv.Window()[2], 33);
  EXPECT_EQ(RunSetup("DET.WIN.NX 0"), "OK");
  EXPECT_EQ(RunSetup("-file win.sup"), "OK");
  EXPECT_EQ(srv.Window()[3], 44);

  const zyndcs_test::CmdResult none = RunLine(srv, "setup " + (dir.Path() / "none.sup").string());
  EXPECT_EQ(none.result, -1);
  EXPECT_FALSE(none.reply.empty());
}

TEST_F(SrvSetupSys, SetupCommandDistinguishesDefaultFromKeywords) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunSetup("-default"), "OK");
  EXPECT_EQ(RunLine(srv, "setup -DEFAULT").result, -1) << "only the exact word selects the default setup";
  EXPECT_EQ(RunSetup("FOO 1 DET.WIN.NX 21"), "parameter FOO is not defined");
  EXPECT_EQ(srv.Window()[2], 21);
}

TEST_F(SrvSetupSys, UnknownKeywordIsReportedWhileTheOthersAreApplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunSetup("FOO 1 DET.FRAM.NAMING auto"), "parameter FOO is not defined");
  EXPECT_EQ(srv.SysCfg().naming, 3);
  EXPECT_EQ(RunSetup("DET.FRAM.FORMAT bad"), "failed to set DET.FRAM.FORMAT - unsupported data file format");
}

// A keyword that fails in the per-keyword pass ends the transaction: the
// special keywords and the keywords before it stay applied, the ones after
// it are not applied.
TEST_F(SrvSetupSys, FailureInThePassLeavesEarlierKeywordsApplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunSetup("DET.FRAM.NAMING auto DET.FRAM.FORMAT bad DET.WIN.NX 55"),
            "failed to set DET.FRAM.FORMAT - unsupported data file format");
  EXPECT_EQ(srv.SysCfg().naming, 3);
  EXPECT_EQ(srv.Window()[2], 55) << "the window step runs before the pass";
  EXPECT_EQ(RunSetup("DET.FRAM.FORMAT bad DET.FRAM.NAMING id"),
            "failed to set DET.FRAM.FORMAT - unsupported data file format");
  EXPECT_EQ(srv.SysCfg().naming, 3) << "a keyword after the failing one is not applied";
}

}  // namespace
}  // namespace srvact
