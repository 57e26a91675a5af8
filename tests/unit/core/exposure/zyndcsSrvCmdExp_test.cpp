// The exposure and frame commands over the command layer: the exposure id
// check of end, abort, pause, cont and wait, parked waiters, the start with
// its id forms, the frame command's parsing and refusals, getframes and
// statistics, and the rows of the command table.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_acqperf_t.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::CmdResult;
using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// Two acquisition modules without a process.
constexpr const char* kCmdExpTwoModules = "DET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n";

// A connected socket pair whose first end stands for a command client.
class CmdExpClient {
 public:
  // A failed socketpair leaves ok_ false, so a test must ask Ok() before it hands Fd() to the
  // server.
  CmdExpClient() { ok_ = socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()) == 0; }
  ~CmdExpClient() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  // Each object closes its own two descriptors. A copy would close them a second time, perhaps
  // after the numbers had been given to other sockets.
  CmdExpClient(const CmdExpClient&) = delete;
  CmdExpClient& operator=(const CmdExpClient&) = delete;
  bool Ok() const { return ok_; }
  int Fd() const { return fds_[0]; }

 private:
  // -1 marks an end that was never opened, which the destructor skips.
  std::array<int, 2> fds_{-1, -1};
  bool ok_ = false;
};

// Runs command lines straight through Execute on the test's own thread, without a main loop.
// Exposure states are written into the record by hand, so a test can put the server into a state
// that no real start has produced.
class CmdExp : public ::testing::Test {
 protected:
  ::testing::AssertionResult Start(const std::string& text = "# no devices\n",
                                   std::vector<std::string> extra = {}) {
    const std::string path = (dir_.Path() / "exp.cfg").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the server reads it.
    std::ofstream(path) << text;
    // The configuration goes in front of the caller's options, so a test passes only what it adds,
    // such as {"-profile", "QOR"}.
    extra.insert(extra.begin(), {"-cfg", path});
    return StartServer(srv_, extra);
  }
  // An exposure with id `id` in status `status`, as a start would leave it.
  void Running(const std::string& id, unsigned status = ZYNDCS_EXP_INTEGRATING) {
    // Sets the two fields directly instead of calling the server's status setter, so no status
    // change is published and no module is involved.
    srv_.Exposure().expId = id;
    srv_.Exposure().status = status;
  }
  // The default descriptor stands for a line that no client sent. Tests that need a client which
  // can be parked pass the descriptor of a CmdExpClient.
  CmdResult Run(const std::string& line, int fd = zyndcs_test::kShellFd) {
    zynbReply reply(zyndcsSRV::kReplySize);
    const int result = srv_.Execute(line, reply, 0, fd);
    return {result, reply.Text()};
  }

  // Clients outlive the server, which may still answer parked ones.
  std::vector<std::unique_ptr<CmdExpClient>> clients_;
  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

// ---------------------------------------------------------------------------
// Exposure id

TEST_F(CmdExp, ForeignOrStaleIdIsRefusedAndNothingIsCalled) {
  ASSERT_TRUE(Start());
  const char* words[] = {"end", "abort", "pause", "cont"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    // Set again for each word, because the last step of the round before left the exposure
    // completed.
    Running("7");
    // The id 77 begins with the running id 7, so a comparison of the first characters alone would
    // wrongly accept it. Both spellings, -id 8 and id=8, must reach the same check.
    for (const std::string& args : {std::string(" -id 8"), std::string(" id=8"), std::string(" id=77")}) {
      const CmdResult r = Run(word + args);
      EXPECT_EQ(r.result, -1);
      EXPECT_EQ(r.reply, "exposure not active");
      EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_INTEGRATING);
    }
    // The right id of an exposure that is no longer active.
    Running("7", ZYNDCS_EXP_COMPLETED);
    // A matching id is not enough: the exposure must also be active. The status stays completed,
    // so a late abort cannot rewrite how the exposure ended.
    EXPECT_EQ(Run(std::string(word) + " -id 7").reply, "exposure not active");
    EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_COMPLETED);
  }
}

TEST_F(CmdExp, MatchingIdOrNoIdRunsTheAction) {
  ASSERT_TRUE(Start());
  // Without acquisition modules an abort ends the exposure at once.
  Running("7");
  CmdResult r = Run("abort -id 7");
  EXPECT_EQ(r.result, 0) << r.reply;
  EXPECT_EQ(r.reply, "OK");
  EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_ABORTED);

  // Ids are text, not numbers, so a name such as obs42 must match as well.
  Running("obs42");
  r = Run("pause id=obs42");
  EXPECT_EQ(r.reply, "OK");
  EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_PAUSED);
  // Without an id the command applies to whatever exposure is there, and the status returns to the
  // one held before the pause.
  r = Run("cont");
  EXPECT_EQ(r.reply, "OK");
  EXPECT_EQ(srv_.Exposure().status, ZYNDCS_EXP_INTEGRATING);

  // Without an id the action decides: continuing what was never paused.
  r = Run("cont");
  // The exposure is integrating again, so the refusal comes from the action itself and carries the
  // server's error text, not the fixed text of the id check.
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.reply, srv_.ErrMsg());
  EXPECT_NE(r.reply, "exposure not active");
}

TEST_F(CmdExp, StartKeepsTheIdOfEitherForm) {
  // The profile is needed for the RecStart case, since that word is missing from the command table
  // of other profiles.
  ASSERT_TRUE(Start("# no devices\n", {"-profile", "QOR"}));
  struct Case {
    const char* line;
    const char* id;
  };
  // A start without an id and one with an empty id both have to store an empty id.
  const Case cases[] = {{"RecStart id=obs42", "obs42"}, {"start -id 5", "5"}, {"start", ""}, {"start id=", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The planted id shows that even an empty one replaces what an earlier exposure left. The
    // status is reset because a start refused during a running exposure would keep that exposure's
    // id.
    srv_.Exposure().expId = "old";
    srv_.Exposure().status = ZYNDCS_EXP_INACTIVE;
    const CmdResult r = Run(c.line);
    EXPECT_EQ(srv_.Exposure().expId, c.id);
    // The start may succeed or fail here. The id must be stored in both cases, and the reply must
    // agree with the result.
    EXPECT_EQ(r.reply, r.result == 0 ? std::string("OK") : std::string(srv_.ErrMsg()));
  }
}

// An id names the files of the recording-id scheme: one longer than the
// record holds is refused, never cut to the running exposure's (or another
// file's) id.
TEST_F(CmdExp, IdLongerThan63CharactersIsRefused) {
  ASSERT_TRUE(Start());
  // The running id is 63 times x and the commands send 70 times x. Cut to 63 characters, the two
  // would be equal, and an abort meant for another exposure would hit this one.
  Running(std::string(63, 'x'));
  for (const char* command : {"abort", "end", "pause", "cont", "wait", "start"}) {
    SCOPED_TRACE(command);
    const CmdResult r = Run(std::string(command) + " id=" + std::string(70, 'x'));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.reply, "exposure id is too long (70 characters, at most 63)");
    EXPECT_EQ(srv_.Exposure().expId, std::string(63, 'x'));
    // Checked after each command, because the next one in the list needs an exposure that is still
    // active.
    EXPECT_TRUE(zyndcsExpActive(srv_.Exposure().status));
  }
  // Exactly 63 characters are still accepted, which fixes the limit from the other side.
  EXPECT_EQ(Run("abort id=" + std::string(63, 'x')).reply, "OK");
}

// ---------------------------------------------------------------------------
// wait

TEST_F(CmdExp, WaitAnswersTheLastStatusAtOnceWhenNothingRuns) {
  struct Case {
    const char* profile;
    unsigned status;
    const char* reply;
  };
  const Case cases[] = {
      {"QOR", ZYNDCS_EXP_COMPLETED, "Completed"}, {"QOR", ZYNDCS_EXP_ABORTED, "Aborted"},
      {"KWO", ZYNDCS_EXP_COMPLETED, "success"},   {"KWO", ZYNDCS_EXP_FAILED, "failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.reply);
    // The profile is chosen when a server starts, so each case needs a new one. The same status
    // reads Completed under QOR and success under KWO.
    RecordingServer server;
    ASSERT_TRUE(StartServer(server, {"-profile", c.profile}));
    server.Exposure().status = c.status;
    server.Exposure().expId = "3";
    // Id 9 does not match the stored 3 and is answered all the same: with no active exposure, wait
    // does not refuse a foreign id. The third line uses RecWait only where the profile has it.
    for (const char* line : {"wait", "wait -id 9", c.profile == std::string("QOR") ? "RecWait id=3" : "wait id=3"}) {
      const CmdResult r = RunLine(server, line);
      // The result tells whether the wait worked, not how the exposure went, so an aborted or
      // failed exposure still gives 0.
      EXPECT_EQ(r.result, 0) << line;
      EXPECT_EQ(r.reply, c.reply) << line;
    }
  }
}

TEST_F(CmdExp, WaitParksClientsUpToSixteen) {
  ASSERT_TRUE(Start());
  Running("7");
  // This line has no client either, yet the id refusal is what comes back: the id is checked
  // before the client.
  EXPECT_EQ(Run("wait -id 8").reply, "exposure not active");
  // A line without a client cannot wait.
  EXPECT_EQ(Run("wait").reply, "invalid waiting client");
  for (int i = 0; i < zyndcsSRV::kWaitSlots; ++i) {
    // Kept in the fixture rather than in the loop, so each socket stays open while the server
    // holds its descriptor.
    clients_.push_back(std::make_unique<CmdExpClient>());
    ASSERT_TRUE(clients_.back()->Ok());
    const CmdResult r = Run(i % 2 == 0 ? "wait" : "wait -id 7", clients_.back()->Fd());
    EXPECT_EQ(r.result, 0) << i;
    // The word wait reports that the client was parked. The status itself follows when the
    // exposure ends.
    EXPECT_EQ(r.reply, "wait") << i;
  }
  // One client more than there are slots. It is refused with an error and does not push out a
  // client that is already parked.
  clients_.push_back(std::make_unique<CmdExpClient>());
  const CmdResult r = Run("wait", clients_.back()->Fd());
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.reply, "maximum number of waiting clients has been reached");
}

// ---------------------------------------------------------------------------
// frame, getframes, statistics

TEST_F(CmdExp, FrameRefusesIncompleteOrUnknownOperations) {
  ASSERT_TRUE(Start(kCmdExpTwoModules));
  struct Case {
    const char* line;
    const char* reply;
  };
  // The replies also fix the order of the checks. An unknown operation is refused before the frame
  // type is looked up (foo), but the type is looked up before the value of gen or store is judged
  // (gen x, store 1x). The operation is quoted in lower case, so FOO comes back as foo.
  const Case cases[] = {
      {"frame", "missing parameter"},
      {"frame IMG store", "missing parameter"},
      {"frame 2 IMG store", "invalid operation (img)"},  // three words: no module
      {"frame IMG win 1,2,3", "missing parameter"},
      {"frame IMG win 1,2,3,x", "invalid value x for the window"},
      {"frame IMG win 1,2,3,4,5", "invalid value 5 for the window"},
      {"frame IMG win 1,2,3,-4", "invalid value -4 for the window (0 or more)"},
      {"frame IMG store 1 2", "invalid value 2 for the end of the command"},
      {"frame 2x IMG store 1", "invalid value 2x for the acquisition module index"},
      {"frame IMG gen x", "frame <IMG> is currently not defined"},
      {"frame IMG store 1x", "frame <IMG> is currently not defined"},
      {"frame IMG foo 1", "invalid operation (foo)"},
      {"frame IMG FOO 1", "invalid operation (foo)"},
      {"frame -module 1 IMG", "missing parameter"},
      {"frame 3 IMG store 1", "acquisition module index out of range [0,2]"},
      {"frame -module 3 IMG store 1", "acquisition module index out of range [0,2]"},
      {"frame -module -1 IMG store 1", "acquisition module index out of range [0,2]"},
  };
  for (const Case& c : cases) {
    const CmdResult r = Run(c.line);
    EXPECT_EQ(r.result, -1) << c.line;
    EXPECT_EQ(r.reply, c.reply) << c.line;
  }
}

TEST_F(CmdExp, FrameNamesTheTypeInUpperCase) {
  ASSERT_TRUE(Start(kCmdExpTwoModules));
  // The modules know no frame type before their process declares some: the
  // refusal names the type as the command made it.
  const CmdResult r = Run("frame 2 dark store 0");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.reply, "frame <DARK> is currently not defined");
}

// With the simulated process, which declares DIT, STDEV, SAMPLE and OFFSET.
TEST_F(CmdExp, FrameChangesTheDefinitionsOfTheChosenModules) {
  ASSERT_TRUE(Start("DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
                    "DET.ACQ2.HOST localhost\nDET.ACQ2.PROC zynppSim\n"));
  // The frame types come from the process, so the definitions can be looked up only once the
  // modules are online.
  ASSERT_EQ(Run("online").reply, "OK");
  // Both pointers are read again after every command below, so the commands have to change these
  // definitions in place.
  zyndcs_framedef_t* first = srv_.Acq(0)->Frame("DIT");
  zyndcs_framedef_t* second = srv_.Acq(1)->Frame("DIT");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // No module is named, so the change goes to both.
  EXPECT_EQ(Run("frame DIT break 3").reply, "OK");
  EXPECT_EQ(first->breakCount, 3);
  EXPECT_EQ(second->breakCount, 3);

  // The new value is the opposite of the present one, 1 for 0 and otherwise 0, so the change shows
  // whatever the process declared.
  const int storedBefore = first->store;
  EXPECT_EQ(Run("frame 2 dit store " + std::to_string(storedBefore == 0 ? 1 : 0)).reply, "OK");
  EXPECT_EQ(first->store, storedBefore);
  EXPECT_EQ(second->store, storedBefore == 0 ? 1 : 0);

  // The four numbers are start x, start y, width and height, in that order.
  EXPECT_EQ(Run("frame -module 1 DIT win 4,2,100,50").reply, "OK");
  EXPECT_EQ((std::array<int, 4>{first->startX, first->startY, first->nx, first->ny}),
            (std::array<int, 4>{4, 2, 100, 50}));
  // A width of 0 shows that the window set for module 1 did not reach module 2.
  EXPECT_EQ(second->nx, 0);

  const CmdResult listing = Run("getframes 2");
  EXPECT_EQ(listing.result, 0);
  // Module 2 alone is listed after a line break, as in the full listing.
  EXPECT_EQ(listing.reply.rfind("\nprocess 2:\n", 0), 0u) << listing.reply;
  EXPECT_NE(listing.reply.find("DIT ("), std::string::npos) << listing.reply;
}

TEST_F(CmdExp, FrameIsGuardedWhileAnExposureRuns) {
  ASSERT_TRUE(Start(kCmdExpTwoModules));
  // The guard refuses only while this parameter is set; with it off, a running exposure does not
  // block the command.
  ASSERT_EQ(Run("setup DET.EXP.SECURE T").result, 0);
  Running("1");
  // DARK is not defined on these modules either, so this reply shows that the guard is asked
  // before the frame type is looked up.
  const CmdResult r = Run("frame DARK store 1");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.reply, "an exposure is still active");
}

TEST_F(CmdExp, GetFramesChecksTheModuleIndex) {
  ASSERT_TRUE(Start(kCmdExpTwoModules));
  // The -1 must be read as a module index that is out of range, not as an unknown option.
  for (const char* line : {"getframes -1", "getframes 3", "getframes -module 3"}) {
    const CmdResult r = Run(line);
    EXPECT_EQ(r.result, -1) << line;
    EXPECT_EQ(r.reply, "acquisition module index out of range [0,2]") << line;
  }
  CmdResult r = Run("getframes");
  EXPECT_EQ(r.result, 0);
  std::string all;
  // Index 0 stands for all modules, which is what the command without an argument has to ask for.
  ASSERT_EQ(srv_.GetFrames(0, all), 0);
  EXPECT_EQ(r.reply, all);
  r = Run("getframes -module 2");
  std::string second;
  ASSERT_EQ(srv_.GetFrames(2, second), 0);
  EXPECT_EQ(r.reply, second);
}

TEST_F(CmdExp, StatisticsReportsTimesAndSpeeds) {
  ASSERT_TRUE(Start(kCmdExpTwoModules));
  zyndcs_acqperf_t sample;
  // Fills one entry with mean and maximum. The means are binary fractions, so the printed digits
  // are exact.
  auto set = [&sample](int k, double mean, double max) {
    sample.triple[static_cast<size_t>(k)] = {mean, max, 1.0};
  };
  set(zyndcs_acqperf_t::kFrameSize, 2.0 * 1048576.0, 0.0);
  set(zyndcs_acqperf_t::kNetwork, 0.5, 0.75);
  set(zyndcs_acqperf_t::kPostProc, 0.125, 0.25);
  set(zyndcs_acqperf_t::kFile, 0.75, 1.0);
  set(zyndcs_acqperf_t::kDisk, 0.25, 0.5);
  set(zyndcs_acqperf_t::kClose, 0.25, 0.5);
  set(zyndcs_acqperf_t::kFits, 0.0625, 0.125);
  set(zyndcs_acqperf_t::kTotal, 1.5, 2.0);
  set(zyndcs_acqperf_t::kExposure, 10.0, 10.0);
  // Acq counts from 0 and the commands from 1, so this is the module reported as process 2.
  srv_.Acq(1)->perf = sample;
  srv_.Acq(1)->framesLost = 12;

  // Single-frame files: the close belongs to the disk time (2 MB / 0.5 s).
  const std::string expected =
      "process 2:\n"
      "  Network: 0.500000 s (max 0.750000 s)\n"
      "  Post-Processing: 0.125000 s (max 0.250000 s)\n"
      "  File: 0.750000 s (max 1.000000 s)\n"
      "    Disk:  0.250000 s (max 0.500000 s)\n"
      "    Close: 0.250000 s (max 0.500000 s)\n"
      "    FITS:  0.062500 s (max 0.125000 s)\n"
      "  Speed: Network 4.000 MBytes/s, Disk 4.000 MBytes/s\n"
      "  Total: 1.500000 s (max 2.000000 s)\n"
      "  Exposure: 10.000000 s\n"
      "  Lost: 12 frames";
  // The network speed is the frame size over the network time: 2 MB / 0.5 s = 4 MB/s. The File
  // line shows its own measured 0.75 s, not the sum of the three parts below it, which is 0.5625
  // s.
  CmdResult r = Run("statistics 2");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.reply, expected);
  EXPECT_EQ(Run("statistics -module 2").reply, expected);

  // Cubes stay open: the disk time alone counts.
  srv_.Exposure().format = 2;
  // Without the close time the same frame gives 2 MB / 0.25 s = 8 MB/s.
  EXPECT_NE(Run("statistics 2").reply.find("Disk 8.000 MBytes/s"), std::string::npos);

  // Every module, separated by a blank line; an idle one reports zeros.
  r = Run("statistics");
  EXPECT_EQ(r.reply.rfind("process 1:\n  Network: 0.000000 s (max 0.000000 s)\n", 0), 0u);
  // Module 1 has measured nothing, so its times are zero. Its speeds must be printed as 0 and not
  // come from a division by zero.
  EXPECT_NE(r.reply.find("Speed: Network 0.000 MBytes/s, Disk 0.000 MBytes/s"), std::string::npos);
  EXPECT_NE(r.reply.find("s\n\nprocess 2:\n"), std::string::npos);

  r = Run("statistics 3");
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.reply, "acquisition module index out of range [0,2]");

  // Clearing without an index has to reach module 2 as well, whose mean network time was 0.5 s
  // until now.
  r = Run("statistics clear");
  EXPECT_EQ(r.reply, "OK");
  zyndcs_acqperf_t after;
  srv_.Acq(1)->Statistics(&after);
  EXPECT_EQ(after.triple[zyndcs_acqperf_t::kNetwork].mean, 0.0);
}

// ---------------------------------------------------------------------------
// Command table

TEST_F(CmdExp, RecordingWordsExistOnlyWithTheQorProfile) {
  struct Case {
    const char* profile;
    bool recWords;
  };
  for (const Case& c : {Case{"QOR", true}, Case{"KWO", false}}) {
    SCOPED_TRACE(c.profile);
    RecordingServer server;
    ASSERT_TRUE(StartServer(server, {"-profile", c.profile}));
    // Asking for help tells whether a word is in the table without running it, so no exposure is
    // started or aborted here.
    for (const char* word : {"RecStart", "RecAbort", "RecStop", "RecWait"})
      EXPECT_EQ(RunLine(server, std::string("help ") + word).result == 0, c.recWords) << word;
    // The plain words must be there under both profiles.
    for (const char* word : {"start", "end", "abort", "pause", "cont", "wait", "frame", "getframes", "statistics"})
      EXPECT_EQ(RunLine(server, std::string("help ") + word).result, 0) << word;
  }
}

TEST_F(CmdExp, HelpShowsSynopsisAndHelp) {
  ASSERT_TRUE(Start());
  const CmdResult r = Run("help wait");
  // Only parts of the text are searched for, so the layout around synopsis and help may change.
  EXPECT_NE(r.reply.find("wait [-id <exposure id>]"), std::string::npos) << r.reply;
  EXPECT_NE(r.reply.find("Wait for recording sequence to complete."), std::string::npos) << r.reply;
  EXPECT_NE(Run("help statistics").reply.find("'statistics clear' clears the statistics."), std::string::npos);
}

}  // namespace
