// The server's side of the trust rule on a started simulated system: the
// voice follows the source of a text (the server outside commands and in
// a VoiceScope, else the command's client, logged in or not); the
// configuration's own presets apply when a client without login sends
// "init" (they did not: the preset's program road refused them); a setup
// transaction that names one refused road applies none of its pairs; the
// road table covers keywords with indexes and the TASK lines of an
// instruction file in the data directory; a program in the data directory
// named without login has its script block refused when it is compiled,
// also later on another client's command, until a logged-in client names
// one; a file named without login is read as it was judged, whatever its
// name leads to afterwards, and its stored name is judged again at each
// later read.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zynb/zynbJudgedFile.h"
#include "zynbStoredNameKit.h"
#include "zyndcsSrvActTestKit.h"

namespace srvact {
namespace {

namespace fs = std::filesystem;

class SrvTrust : public SimSystem {
 protected:
  void SetUp() override {
    std::ofstream(dir.Path() / "passwords") << "operator secret\n";
    // A task whose every run leaves one line in a file.
    marker = (dir.Path() / "runs.txt").string();
    task = (dir.Path() / "task.py").string();
    std::ofstream(task) << "open(" << '"' << marker << '"' << ", 'a').write('ran\\n')\n";
  }
  void Started(const std::string& extraCfg = "") {
    Start(extraCfg);
    srv.AssignPassword((dir.Path() / "passwords").string());
    // The data directory where the search path reaches it, as when the
    // server runs in the directory of its configuration.
    fs::create_directory(dir.Path() / "data");
    srv.Exposure().dataDir = (dir.Path() / "data").string();
  }
  zyndcs_test::CmdResult Client(const std::string& line) {
    zynbReply reply(zyndcsSRV::kReplySize);
    const int result = srv.Execute(line, reply, 0, kClientFd);
    return {result, reply.Text()};
  }
  int Runs() const {
    std::ifstream in(marker);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  std::string Status(const std::string& key) { return Client("status " + key).reply; }

  static constexpr int kClientFd = 7;
  std::string marker;
  std::string task;
};

TEST_F(SrvTrust, TheVoiceFollowsTheSourceOfTheText) {
  ASSERT_NO_FATAL_FAILURE(Started());
  std::string error;
  std::vector<zyndcsVoice> heard;
  ASSERT_EQ(srv.CmdList()->Add("voice",
                               [&](zynb_cmd_handle_t&, zynbReply& reply) {
                                 heard.push_back(srv.Voice());
                                 {
                                   const zyndcsSRV::VoiceScope own(srv, zyndcsVoice::kServer);
                                   heard.push_back(srv.Voice());
                                   const zyndcsSRV::VoiceScope lowered(srv, zyndcsVoice::kAnonymous);
                                   heard.push_back(srv.Voice());
                                 }
                                 heard.push_back(srv.Voice());
                                 reply.Set("OK");
                                 return 0;
                               },
                               0, "voice", "", nullptr, &error),
            0)
      << error;
  EXPECT_EQ(srv.Voice(), zyndcsVoice::kServer);  // no command runs
  ASSERT_EQ(Client("voice").result, 0);
      ASSERT_EQ(Client("login operator secret").result, 0);
  ASSERT_EQ(Client("voice").result, 0);
  const std::vector<zyndcsVoice> expected = {
      zyndcsVoice::kAnonymous, zyndcsVoice::kServer, zyndcsVoice::kAnonymous, zyndcsVoice::kAnonymous,
      zyndcsVoice::kLoggedIn,  zyndcsVoice::kServer, zyndcsVoice::kAnonymous, zyndcsVoice::kLoggedIn};
  EXPECT_EQ(heard, expected);
}

TEST_F(SrvTrust, TheConfigurationsPresetsApplyOnAnyClientsInit) {
  // A preset that runs a task: the configuration's word.
  ASSERT_NO_FATAL_FAILURE(Started("DET.DEV1.TASK " + task + "\n"));
  ASSERT_EQ(Runs(), 1);
  const zyndcs_test::CmdResult init = Client("init");
  EXPECT_EQ(init.reply, "OK");
  EXPECT_EQ(Runs(), 2);
  // The same task named by the client is refused, and does not run.
  EXPECT_EQ(Client("setup DET.DEV1.TASK " + task).reply, "permission denied - DET.DEV1.TASK requires login");
  EXPECT_EQ(Runs(), 2);
      ASSERT_EQ(Client("login operator secret").result, 0);
  EXPECT_EQ(Client("setup DET.DEV1.TASK " + task).reply, "OK");
  EXPECT_EQ(Runs(), 3);
}

TEST_F(SrvTrust, ATransactionWithOneRefusedRoadAppliesNothing) {
  ASSERT_NO_FATAL_FAILURE(Started());
  const std::string ndit = Status("DET.NDIT");
  const std::string macro = (dir.Path() / "x.cmd").string();
  std::ofstream(macro) << "setup DET.NDIT 7\n";
  std::ofstream(dir.Path() / "data" / "task.ini") << "0xB002 0xE1\n# then a script\n  TASK task.py\n";
  std::ofstream(dir.Path() / "plain.ini") << "0xB002 0xE1\n";
  struct Case {
    std::string pairs;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"DET.NDIT 5 DET.MACRO " + macro, "permission denied - DET.MACRO requires login"},
      {"DET.NDIT 5 DET.ACQ2.BURST.PROC \"touch x\"", "permission denied - DET.ACQ2.BURST.PROC requires login"},
      {"DET.NDIT 5 DET.EXP.DRVFB 127.0.0.1:9", "permission denied - DET.EXP.DRVFB requires login"},
      {"DET.NDIT 5 DET.EXP.DRVLIB3 mydrv", "permission denied - DET.EXP.DRVLIB3 requires login"},
      {"DET.NDIT 5 DET.FRAM.FILENAME /tmp/x", "DET.FRAM.FILENAME /tmp/x outside the data directory"},
      {"DET.NDIT 5 DET.SEQ1.PRGFILE /etc/passwd",
       "DET.SEQ1.PRGFILE /etc/passwd outside the configuration path requires login"},
      {"DET.NDIT 5 DET.ZYNII2.INITFILE3 data/task.ini",
       "permission denied - DET.ZYNII2.INITFILE3 - TASK line 3 of task.ini requires login - "
       "it lies in the data directory"},
      {"DET.NDIT 5 DET.DICTIONARY2 /etc/passwd",
       "DET.DICTIONARY2 /etc/passwd outside the configuration path requires login"},
      {"DET.NDIT 5 DET.MERGE.ARG \"-sv -name /tmp/x.lst -cleanup\"",
       "permission denied - DET.MERGE.ARG - option -name requires login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs);
    EXPECT_EQ(Client("setup " + c.pairs).reply, c.refusal);
    EXPECT_EQ(Status("DET.NDIT"), ndit);
  }
  EXPECT_EQ(Status("DET.MERGE.ARG"), "DET.MERGE.ARG \"\"");
  // Names that name nothing pass, and so does a file without TASK line, and
  // merge options that name no file.
  EXPECT_EQ(Client("setup DET.EXP.DRVFB stdout DET.EXP.DRVLIB3 none").reply, "OK");
  EXPECT_EQ(Client("setup DET.MERGE.ARG \"-sv -cs 8\"").reply, "OK");
  EXPECT_EQ(Status("DET.MERGE.ARG"), "DET.MERGE.ARG \"-sv -cs 8\"");
  const zyndcs_test::CmdResult plain = Client("setup DET.ZYNII2.INITFILE3 plain.ini");
  EXPECT_EQ(plain.reply.find("permission"), std::string::npos) << plain.reply;
}

TEST_F(SrvTrust, ScriptBlocksGoWithTheNameOfTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Started());
  // A script block that would start the script program, and nothing the
  // simulated board's missing patterns could refuse first.
  std::ofstream(dir.Path() / "data" / "script.seq") << "SCRIPT !python\nSCRIPT_END\nEXIT\n";
  zyndcsSEQ0* seq = srv.SeqFn(0);
  ASSERT_NE(seq, nullptr);
  const std::string refusal = "permission denied - SCRIPT block of a program named by DET.SEQ1.PRGFILE requires login";

  // Offline the name is only stored; it takes its refusal along.
  ASSERT_EQ(Client("setup DET.SEQ1.PRGFILE data/script.seq").reply, "OK");
  EXPECT_EQ(seq->ScriptRefusal(), refusal);
      ASSERT_EQ(Client("login operator secret").result, 0);
  // Going online compiles it on a logged-in client's command: refused all
  // the same, before the script program is started.
  const zyndcs_test::CmdResult online = Client("online");
  EXPECT_NE(online.reply.find(refusal), std::string::npos) << online.reply;

  // A logged-in client's name carries no refusal.
  ASSERT_EQ(Client("setup DET.SEQ1.PRGFILE readout.bseq").reply, "OK");
  EXPECT_EQ(seq->ScriptRefusal(), "");
  ASSERT_EQ(Client("online").reply, "OK");
  // Named without login while online, the program is refused at once, and
  // the program that stays keeps its own (empty) refusal.
      ASSERT_EQ(Client("logout").result, 0);
  const zyndcs_test::CmdResult refused = Client("ldseq 1 data/script.seq");
  EXPECT_NE(refused.reply.find("permission denied - SCRIPT block of a program named by ldseq requires login"),
            std::string::npos)
      << refused.reply;
  EXPECT_EQ(seq->ScriptRefusal(), "");
  EXPECT_EQ(fs::path(seq->PrgFileName()).filename(), "readout.bseq");
  EXPECT_EQ(Client("ldseq 1 readout.bseq").reply, "OK");
}

// A file a client without login names is read as it was judged: the roads
// that read a file (a voltage file of a setup, a program of ldseq) judge
// the file they open for the read and read that very file, whatever the
// name leads to once the judgement is made (a link renamed over it at the
// judgement's seam): not the file outside the configuration path the link
// reaches, not a program in the data directory whose script would then
// run. A name with nothing behind it at the judgement stays missing for
// the read.
TEST_F(SrvTrust, AFileAClientNamesIsReadAsItWasJudged) {
  ASSERT_NO_FATAL_FAILURE(Started());
  ASSERT_EQ(Client("online").reply, "OK");
  fs::create_directory(dir.Path() / "outside");
  std::ofstream(dir.Path() / "judged.v") << "DET.CLDC.DC1 -1.5;\n";
  std::ofstream(dir.Path() / "outside" / "elsewhere.v") << "DET.CLDC.DC1 3.25;\n";
  std::ofstream(dir.Path() / "judged.seq") << "EXIT\n";
  std::ofstream(dir.Path() / "data" / "script.seq") << "SCRIPT !python\nopen(" << '"' << marker << '"'
                                                    << ", 'a').write('ran\\n')\nSCRIPT_END\nEXIT\n";
  zyndcsCLDC0* board = srv.CldcFn(0);
  ASSERT_NE(board, nullptr);
  struct Case {
    std::string command;
    std::string name;   // in the configuration's directory
    fs::path later;     // where a link renamed over the name then leads
    std::string reply;  // how it begins
  };
  const std::vector<Case> cases = {
      {"setup DET.CLDC1.FILE judged.v", "judged.v", dir.Path() / "outside" / "elsewhere.v", "OK"},
      {"ldseq 1 judged.seq", "judged.seq", dir.Path() / "data" / "script.seq", "OK"},
      {"setup DET.CLDC1.FILE nothing.v", "nothing.v", dir.Path() / "outside" / "elsewhere.v",
       "failed to set DET.CLDC1.FILE - cannot access voltage file <nothing.v>"},
  };
  fs::path swapAt;
  fs::path swapTo;
  zynbJudgedSeam([&](const std::string& path) {
    if (swapAt.empty() || fs::path(path).filename() != swapAt.filename()) return;
    const fs::path fresh = swapAt.string() + ".new";
    fs::create_symlink(swapTo, fresh);
    fs::rename(fresh, swapAt);
    swapAt.clear();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    swapAt = dir.Path() / c.name;
    swapTo = c.later;
    const zyndcs_test::CmdResult result = Client(c.command);
    EXPECT_TRUE(swapAt.empty()) << "the judgement was never made";
    EXPECT_EQ(result.reply.rfind(c.reply, 0), 0U) << result.reply;
    EXPECT_EQ(board->DC()->at(0).value, -1.5);  // judged.v's, never elsewhere.v's
    EXPECT_EQ(Runs(), 0);
  }
  zynbJudgedSeam({});
}

// Clock patterns of one idle state that lasts `ticks`.
std::string ClockPatterns(int ticks) {
  return "DET.CLK.NUM 20\nDET.CLK.MAP1 \"1,2,3,4,5,6,7,8,9,10\"\nDET.CLK.MAP2 \"11,12,13,14,15,16,17,18,33,61\"\n"
         "DET.PAT1.NAME \"Idle\"\nDET.PAT1.NSTAT 1\nDET.PAT1.CLK1 \"1\"\nDET.PAT1.DTV \"" +
         std::to_string(ticks) + "\"\nDET.PAT1.DTM \"1\"\n";
}

// A name stored without login and read after the command (a program the
// system compiles when it goes online, clock patterns loaded again with
// it, a voltage file loaded again when the board is enabled, an
// initial-voltage file loaded when its outputs are switched on) is judged
// again, by the rule it was judged by, on the file each later read opens:
// a new version or a link within the configuration's folder renamed over
// it is read; a link to a file outside the configuration is refused at the
// read with the rule's reason and what it leads to is not loaded. A
// logged-in client's name is read by its name, whatever lies there by
// then. The initial-voltage name is found by the search as every other:
// the server's working folder plays no part.
TEST_F(SrvTrust, AStoredNameIsJudgedAgainAtEachLaterRead) {
  ASSERT_NO_FATAL_FAILURE(Started());
  zyndcsCLDC0* board = srv.CldcFn(0);
  ASSERT_NE(board, nullptr);
  constexpr double kSwappedVolts = 3.25;
  const auto swappedVoltsUsed = [&] { return board->DC()->at(0).value == kSwappedVolts; };
  struct Road {
    std::string key;
    std::string name;                // beside the configuration
    std::string judged;              // its text when it is set
    std::string swapped;             // the text of what is put there later
    std::vector<std::string> reads;  // the commands that read it later
    std::function<bool()> swappedUsed;  // null: nothing tells
    bool lasting;                    // whether what was read stays in use after the reads
  };
  const std::vector<Road> roads = {
      {"DET.SEQ1.PRGFILE", "stored.seq", "EXIT\n", "EXIT\n", {"online"}, nullptr, false},
      // The board switches its outputs on with the initial file, then goes
      // back to its held voltages: the refusal tells, and a refused
      // power-up leaves the held voltages.
      {"DET.CLDC1.INITFILE", "init.v", "DET.CLDC.DC1 -1.25;\n", "DET.CLDC.DC1 3.25;\n",
       {"online", "setup DET.CLDC1.ENABLE T"}, swappedVoltsUsed, false},
      {"DET.SEQ1.CLKFILE", "stored.clk", ClockPatterns(100), ClockPatterns(200), {"online"}, nullptr, false},
      // Last: its clean-up leaves the board without a held file.
      {"DET.CLDC1.FILE", "stored.v", "DET.CLDC.DC1 -1.5;\n", "DET.CLDC.DC1 3.25;\n", {"online"}, swappedVoltsUsed,
       true},
  };
  using zynb_stored::Swap;
  for (const Road& road : roads) {
    const fs::path name = dir.Path() / road.name;
    const std::string refusal = road.key + " " + road.name + " outside the configuration path requires login";
    for (const zynb_stored::StoredCase& c : zynb_stored::kStoredCases) {
      SCOPED_TRACE(road.key + ": " + c.what);
      ASSERT_EQ(Client("standby").reply, "OK");
      if (!c.anonymous) {
        ASSERT_EQ(Client("login operator secret").result, 0);
      }
      fs::remove(name);
      std::ofstream(name) << road.judged;
      ASSERT_EQ(Client("setup " + road.key + " " + road.name).reply, "OK");
      EXPECT_EQ(Status(road.key), road.key + " \"" + name.string() + "\"");
      zynb_stored::SwapStored(name.string(), c.swap, road.swapped);
      zyndcs_test::CmdResult read;
      for (const std::string& command : road.reads) {
        read = Client(command);
        if (read.reply != "OK") break;
      }
      if (c.refused) {
        EXPECT_NE(read.reply.find(refusal), std::string::npos) << read.reply;
      } else {
        EXPECT_EQ(read.reply, "OK");
      }
      if (road.swappedUsed) {
        EXPECT_EQ(road.swappedUsed(), road.lasting && c.swap != Swap::kNone && !c.refused);
      }
      if (!c.anonymous) {
        ASSERT_EQ(Client("logout").result, 0);
      }
    }
    // The next road starts without this one's name.
    ASSERT_EQ(Client("standby").reply, "OK");
    ASSERT_EQ(Client("login operator secret").result, 0);
    ASSERT_EQ(Client("setup " + road.key + " NONE").reply, "OK");
    ASSERT_EQ(Client("logout").result, 0);
  }
}

// The later judgement of a stored name is made on the file its read
// opened, and that file is read: a new version the installation put at the
// name passes, and a link out of the configuration renamed over the name
// right after that judgement (at the judgement's seam) changes nothing of
// what the board loads.
TEST_F(SrvTrust, AStoredNameIsReadAsItWasJudgedAgain) {
  ASSERT_NO_FATAL_FAILURE(Started());
  zyndcsCLDC0* board = srv.CldcFn(0);
  ASSERT_NE(board, nullptr);
  const fs::path name = dir.Path() / "stored.v";
  std::ofstream(name) << "DET.CLDC.DC1 -1.5;\n";
  ASSERT_EQ(Client("setup DET.CLDC1.FILE stored.v").reply, "OK");
  zynb_stored::SwapStored(name.string(), zynb_stored::Swap::kFile, "DET.CLDC.DC1 2.5;\n");
  const fs::path outside = zynb_stored::OutsideFolder() / "later.v";
  std::ofstream(outside) << "DET.CLDC.DC1 3.25;\n";
  int judged = 0;
  zynbJudgedSeam([&](const std::string& path) {
    if (fs::path(path).filename() != name.filename()) return;
    ++judged;
    const fs::path fresh = name.string() + ".link";
    fs::create_symlink(outside, fresh);
    fs::rename(fresh, name);
  });
  const zyndcs_test::CmdResult online = Client("online");
  zynbJudgedSeam({});
  EXPECT_EQ(online.reply, "OK");
  EXPECT_EQ(judged, 1);
  EXPECT_EQ(board->DC()->at(0).value, 2.5);  // the new version's, never the link's
  // The link now at the name is refused at the next read.
  ASSERT_EQ(Client("standby").reply, "OK");
  EXPECT_NE(Client("online").reply.find("DET.CLDC1.FILE stored.v outside the configuration path requires login"),
            std::string::npos);
  EXPECT_EQ(board->DC()->at(0).value, 2.5);
}

}  // namespace
}  // namespace srvact
