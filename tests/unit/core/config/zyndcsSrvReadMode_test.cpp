// Read modes on a started server with a simulated link: finding one by id
// and name, switching offline (names and files only) and ONLINE (programs
// loaded), a switch that fails keeping the previous mode, and the default
// setup of the current read mode ("setup -default").
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RunLine;

// Each test starts the server itself, through StartWithModes or, for a server without read modes,
// through Start. Program, detector and setup files go into dir, and the expectations compare the
// full paths built from it.
class ReadModes : public srvact::SimSystem {
 protected:
  // Both words are written into the program files and expected back from the program RAM, so the
  // two uses must stay the same value.
  static constexpr int kExit = srvact::SimSystem::kExit;
  static constexpr int kExec = srvact::SimSystem::kExec1x3;

  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the server opens the file. Writing a name again replaces its content.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // Two programs that the program RAM tells apart, and a configuration
  // with three read modes: fast (id 1), slow (id 2, the default) and
  // broken (id 5), whose program file does not exist.
  void StartWithModes(const std::string& extraDet = "") {
    // A fatal assertion in a helper leaves only the helper. Callers therefore wrap StartWithModes
    // in ASSERT_NO_FATAL_FAILURE too, or a test would run on after a failed start.
    ASSERT_NO_FATAL_FAILURE(Start());
    Write("fast.bseq", "0x4000 " + std::to_string(kExit) + " !\n");
    Write("slow.bseq", "0x4000 " + std::to_string(kExec) + " " + std::to_string(kExit) + " !\n");
    // The ids skip 3 and 4 so that id and index differ: broken has id 5 but index 2. extraDet
    // comes last and must consist of whole lines.
    Write("modes.det",
          "DET.READ1.NAME fast\nDET.READ1.SEQ1 fast.bseq\n"
          "DET.READ2.NAME slow\nDET.READ2.DESC \"the slow one\"\nDET.READ2.SEQ1 slow.bseq\n"
          "DET.READ5.NAME broken\nDET.READ5.SEQ1 nothere.bseq\n"
          "DET.READ.DEFAULT 2\n" +
              extraDet);
    ASSERT_EQ(RunLine(srv, "setup DET.DETCFG modes.det").reply, "OK");
    ASSERT_EQ(srv.ReadModeName(), "slow");
  }
  std::string SetupReply(const std::string& args) { return RunLine(srv, "setup " + args).reply; }
  std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
};

TEST_F(ReadModes, FoundByIdAndByExactName) {
  ASSERT_NO_FATAL_FAILURE(StartWithModes());
  // The result is a position in the list, not an id: ids 1, 2 and 5 give 0, 1 and 2, and -1 means
  // not found.
  EXPECT_EQ(srv.ReadModeIdx(1), 0);
  EXPECT_EQ(srv.ReadModeIdx(5), 2);
  EXPECT_EQ(srv.ReadModeIdx(3), -1);
  EXPECT_EQ(srv.ReadModeIdx("slow"), 1);
  EXPECT_EQ(srv.ReadModeIdx("Slow"), -1);
  EXPECT_EQ(srv.ReadModeIdx(""), -1);
}

TEST_F(ReadModes, NoReadModesWithoutADetectorConfiguration) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(srv.ReadModeIdx(1), -1);
  EXPECT_EQ(srv.ReadModeId(), -1);
  EXPECT_EQ(SetupReply("DET.READ.CURNAME fast"), "invalid read-mode (fast)");
  EXPECT_EQ(SetupReply("DET.READ.CURID 1"), "invalid read-mode id (1)");
  EXPECT_EQ(srv.ReadMode(0), -1);
  EXPECT_STREQ(srv.ErrMsg(), "undefined read-out mode");
}

TEST_F(ReadModes, OfflineSwitchRecordsNamesAndFilesOnly) {
  ASSERT_NO_FATAL_FAILURE(StartWithModes());
  EXPECT_EQ(SetupReply("DET.READ.CURNAME fast"), "OK");
  EXPECT_EQ(srv.ReadModeId(), 1);
  EXPECT_EQ(srv.ReadModeName(), "fast");
  // modes.det gives the bare name fast.bseq; the sequencer holds it with its directory.
  EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), Path("fast.bseq"));
  EXPECT_EQ(srv.SeqFn(0)->Connected(), 0) << "nothing is loaded offline";

  EXPECT_EQ(SetupReply("DET.READ.CURID 2"), "OK");
  EXPECT_EQ(srv.ReadModeName(), "slow");
  EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), Path("slow.bseq"));
  // A missing program file is only a name offline.
  EXPECT_EQ(SetupReply("DET.READ.CURNAME broken"), "OK");
  EXPECT_EQ(srv.ReadModeId(), 5);
}

TEST_F(ReadModes, UnknownReadModeKeepsThePreviousOne) {
  ASSERT_NO_FATAL_FAILURE(StartWithModes());
  const struct {
    const char* setup;
    const char* reply;
  } cases[] = {
      {"DET.READ.CURNAME Fast", "invalid read-mode (Fast)"},
      {"DET.READ.CURNAME fast2", "invalid read-mode (fast2)"},
      {"DET.READ.CURID 7", "invalid read-mode id (7)"},
      {"DET.READ.CURID 0", "invalid read-mode id (0)"},
      {"DET.READ.CURID x", "invalid value x for DET.READ.CURID"},
  };
  // The cases need no reset between them, because each refusal must leave slow in force. The value
  // x is refused as a value, the others as unknown modes.
  for (const auto& c : cases) {
    EXPECT_EQ(SetupReply(c.setup), c.reply);
    EXPECT_EQ(srv.ReadModeName(), "slow") << c.setup;
    EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), Path("slow.bseq")) << c.setup;
  }
  // 3 is past the last index, 2, and is no configured id either.
  EXPECT_EQ(srv.ReadMode(3), -1);
  EXPECT_STREQ(srv.ErrMsg(), "undefined read-out mode");
  EXPECT_EQ(srv.ReadMode(-1), -1);
}

TEST_F(ReadModes, OnlineSwitchLoadsTheNewProgram) {
  ASSERT_NO_FATAL_FAILURE(StartWithModes());
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  ASSERT_EQ(ProgramRam(2), (std::vector<int>{kExec, kExit})) << "going online loads the slow program";

  EXPECT_EQ(SetupReply("DET.READ.CURNAME fast"), "OK");
  EXPECT_EQ(srv.ReadModeName(), "fast");
  // Slow has kExec as its first word, so kExit here proves the program was replaced.
  EXPECT_EQ(ProgramRam(1), (std::vector<int>{kExit}));
  EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), Path("fast.bseq"));
  EXPECT_EQ(srv.State(), ZYNDCS_STATE_ONLINE);
}

TEST_F(ReadModes, FailedOnlineSwitchAppliesThePreviousModeAgain) {
  ASSERT_NO_FATAL_FAILURE(StartWithModes());
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  // The system must be online here: offline, the same switch succeeds because the missing program
  // is not opened.
  const zyndcs_test::CmdResult r = RunLine(srv, "setup DET.READ.CURNAME broken");
  EXPECT_EQ(r.result, -1);
  // rfind with position 0 matches only at the start of the reply; the cause that follows is left
  // open.
  EXPECT_EQ(r.reply.rfind("failed to set DET.READ.CURNAME - ", 0), 0u) << r.reply;
  EXPECT_EQ(srv.ReadModeName(), "slow");
  EXPECT_EQ(srv.SeqFn(0)->PrgFileName(), Path("slow.bseq"));
  EXPECT_EQ(ProgramRam(2), (std::vector<int>{kExec, kExit})) << "the slow program is loaded again";
}

TEST_F(ReadModes, SetupDefaultAppliesTheCurrentReadModesSetupFile) {
  ASSERT_NO_FATAL_FAILURE(StartWithModes("DET.READ1.DSUP fast.sup\n"));
  // Written only after the configuration was loaded, which shows that loading accepts a setup file
  // that does not exist yet.
  Write("fast.sup", "DET.SEQ1.DIT 0.25\n");
  // The slow mode names no setup file: nothing happens.
  EXPECT_EQ(RunLine(srv, "setup -default").reply, "OK");
  EXPECT_NE(srv.ParamList()->Get("DET.SEQ1.DIT")->Get(), "0.25");

  ASSERT_EQ(SetupReply("DET.READ.CURNAME fast"), "OK");
  EXPECT_EQ(RunLine(srv, "setup -default").reply, "OK");
  double dit = 0.0;
  ASSERT_EQ(srv.ParamList()->ValDouble("DET.SEQ1.DIT", dit), 0);
  EXPECT_DOUBLE_EQ(dit, 0.25);

  // The file is read anew on each call, so rewriting it is enough to change the outcome.
  Write("fast.sup", "DET.SEQ1.DIT 0.5\nDET.NOSUCH.KEY 1\n");
  EXPECT_EQ(RunLine(srv, "setup -default").reply, "parameter DET.NOSUCH.KEY is not defined");
  Write("fast.sup", "DET.SEQ1.DIT \"unterminated\n");
  EXPECT_EQ(RunLine(srv, "setup -default").result, -1);
}

TEST_F(ReadModes, GoingOnlineAppliesTheCurrentReadModesSetupFile) {
  Write("slow.sup", "DET.SLOWPAR 3\n");
  ASSERT_NO_FATAL_FAILURE(StartWithModes("DET.READ2.DSUP slow.sup\n"));
  EXPECT_EQ(srv.ParamList()->Get("DET.SLOWPAR"), nullptr) << "offline the file is not applied";
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  // Looked up again because the keyword did not exist before. Going online adds it, whereas "setup
  // -default" refuses an undefined keyword.
  const zynbPARAM* param = srv.ParamList()->Get("DET.SLOWPAR");
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->Get(), "3");
}

}  // namespace
