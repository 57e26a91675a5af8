// File-merger control in a started server (HOME and DATAROOT are fresh
// directories, so the merger slots are the test's own): the merge
// command-line options for each setting; a list name or DET.MERGE.ARG
// holding shell syntax never reaches a shell; options stored in
// DET.MERGE.ARG never replace the server's list or slot; the merge command's
// refusals; the relay's event lines updating the merge list (failure
// message, completion, missing fields); an end no event told, taken from
// the slot before the merger is used again; the alignment with the merge
// log at start; a pending list that cannot start on a free merger failing
// at once, while a busy merger makes it wait; no merge starting before the
// relay stands, which only the running relay does, its lines counting only
// on the connection it stood on; and "merge -delete" leaving no slot behind.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zynbIpcAtKey.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RelayStands;
using zyndcs_test::RunLine;
using zyndcs_test::RunRelayLine;
using zyndcs_test::ScopedEnv;
using zyndcs_test::ServerEnv;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
  return line;
}

void Touch(const std::filesystem::path& path, const std::string& text = "") {
  std::ofstream out(path);
  out << text;
}

// The start-up's merger step, callable again by the test.
class MergeServer : public RecordingServer {
 public:
  using zyndcsSRV::MergeForgetClient_;
  using zyndcsSRV::MergeInit;
};

class SrvMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.Path() / "data");
    ASSERT_TRUE(StartServer(srv_));
    // Merges start once the relay stands. No main loop reads the relay's
    // own stand line here: the test tells it in the relay's place.
    if (StandsAtStart()) {
      ASSERT_EQ(RelayStands(srv_).reply, "OK");
    }
  }
  virtual bool StandsAtStart() const { return true; }
  // "merge -delete" leaves no slot and nothing this process made at the
  // keys (another program's object may stand at one by chance).
  void TearDown() override {
    EXPECT_EQ(RunLine(srv_, "merge -delete").reply, "OK");
    for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) {
      const int key = zyndcsMRGSHM::Key(i);
      EXPECT_FALSE(zynbIpcPairAt(key, zyndcsMRGSHM::kSize, 1).Any()) << "merger " << i + 1 << " left";
      const zynbIpcIds made = zynbIpcMadeAt(key, ::getpid());
      EXPECT_EQ(made.shmId, -1) << "segment of merger " << i + 1 << " left";
      EXPECT_EQ(made.semId, -1) << "semaphore set of merger " << i + 1 << " left";
    }
  }
  void MakeSlots() {
    for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) {
      std::string err;
      ASSERT_EQ(zyndcsMRGSHM::Create(i, err), 0) << err;
    }
  }
  // Writes into slot `merger` (1..4) as a merge process would.
  void WriteSlot(int merger, int pid, int status, const std::string& text, const std::string& message) {
    zyndcsMRGSHM slot(merger - 1);
    ASSERT_TRUE(slot.Valid()) << slot.ErrText();
    ASSERT_EQ(slot.Lock_(), 0);
    slot.SetPid(pid);
    slot.SetStatus(status, text);
    slot.SetMessage(message);
    slot.Unlock();
  }
  // Waits (real time, generously) until the merge process started last on
  // `merger` wrote its final status (and with it freed the slot).
  int FinalStatus(int merger) {
    for (int i = 0; i < 3000; ++i) {
      zyndcsMRGSHM slot(merger - 1);
      if (slot.Valid() && slot.Lock_() == 0) {
        const int pid = slot.Pid();
        const int status = slot.Status();
        slot.Unlock();
        if (pid <= 0 && status > 127) return status;
      }
      ::usleep(10000);
    }
    return -1;
  }

  TempDir root_;
  ScopedEnv insRoot_{"INS_ROOT", std::nullopt};
  ScopedEnv intRoot_{"INTROOT", std::nullopt};
  ScopedEnv dataRoot_{"DATAROOT", root_.Path().string()};
  ServerEnv env_;  // HOME among it: a fresh directory whose keys hold nothing
  MergeServer srv_;
};

TEST_F(SrvMerge, CommandLineOptionsFollowTheSettings) {
  const std::string head = "zyndcsMerge -norql -ipc -id 2 -name /d/x.lst";
  const struct {
    std::vector<std::string> setup;
    int display;
    int cleanup;
    std::string options;
  } cases[] = {
      {{"DET.MERGE.INVLDT T", "DET.MERGE.VERIFY F", "DET.MERGE.CHUNK 4", "DET.MERGE.ARG -x"}, 1, 1, " -cleanup"},
      {{}, 0, 0, " -silent"},
      {{}, 1, 0, ""},
      {{"DET.MERGE.AUTO T"}, 1, 0, " -close"},
      {{"DET.MERGE.AUTO T"}, 0, 0, " -silent"},
      {{"DET.MERGE.INVLDT T"}, 1, 0, " -iv"},
      {{"DET.FRAM.LRGFILE T"}, 1, 0, " -lf"},
      {{"DET.MERGE.VERIFY F"}, 1, 0, " -sv"},
      {{"DET.MERGE.CHUNK 0"}, 1, 0, " -cs 0"},
      {{"DET.MERGE.ARG \"-a -b\""}, 1, 0, " -a -b"},
      {{"DET.MERGE.INVLDT T", "DET.FRAM.LRGFILE T", "DET.MERGE.VERIFY F", "DET.MERGE.CHUNK 16", "DET.MERGE.ARG -q"},
       0,
       0,
       " -silent -iv -lf -sv -cs 16 -q"},
  };
  for (const auto& c : cases) {
    for (const char* reset : {"DET.MERGE.AUTO F", "DET.MERGE.INVLDT F", "DET.FRAM.LRGFILE F", "DET.MERGE.VERIFY T",
                              "DET.MERGE.CHUNK -1", "DET.MERGE.ARG \"\""})
      ASSERT_EQ(RunLine(srv_, std::string("setup ") + reset).result, 0) << reset;
    for (const std::string& s : c.setup) ASSERT_EQ(RunLine(srv_, "setup " + s).result, 0) << s;
    std::vector<std::string> words;
    ASSERT_EQ(srv_.MergeWords("/d/x.lst", 2, c.display, c.cleanup, words), 0) << srv_.ErrMsg();
    EXPECT_EQ(Joined(words), head + c.options) << c.options;
  }
}

// A fresh server displays, verifies and leaves the chunk size to the
// merger: a manual merge gets no option at all.
TEST_F(SrvMerge, FreshSettingsAddNoOption) {
  for (const char* reply : {"DET.MERGE.DISPLAY T", "DET.MERGE.VERIFY T", "DET.MERGE.CHUNK -1"}) {
    const std::string key(reply, std::strchr(reply, ' '));
    EXPECT_EQ(RunLine(srv_, "status " + key).reply, reply);
  }
  std::vector<std::string> words;
  ASSERT_EQ(srv_.MergeWords("/d/x.lst", 1, srv_.SrvSetup().mergeDisplay, 0, words), 0) << srv_.ErrMsg();
  EXPECT_EQ(Joined(words), "zyndcsMerge -norql -ipc -id 1 -name /d/x.lst");
}

TEST_F(SrvMerge, ALineOverFiveHundredElevenCharactersIsRefused) {
  for (const char* setting : {"DET.MERGE.VERIFY T", "DET.MERGE.CHUNK -1", "DET.MERGE.INVLDT F", "DET.FRAM.LRGFILE F"})
    ASSERT_EQ(RunLine(srv_, std::string("setup ") + setting).result, 0) << setting;
  ASSERT_EQ(RunLine(srv_, "setup DET.MERGE.ARG " + std::string(100, 'a')).result, 0);
  const std::string prefix = "zyndcsMerge -norql -ipc -id 0 -name ";
  const size_t fits = 511 - prefix.size() - 1 - 100;
  std::vector<std::string> words;
  EXPECT_EQ(srv_.MergeWords(std::string(fits, 'n'), 0, 1, 0, words), 0);
  EXPECT_EQ(srv_.MergeWords(std::string(fits + 1, 'n'), 0, 1, 0, words), -1);
  EXPECT_NE(std::string(srv_.ErrMsg()).find("too long"), std::string::npos) << srv_.ErrMsg();
}

TEST_F(SrvMerge, ShellSyntaxInANameOrInTheArgumentsRunsNothing) {
  MakeSlots();
  const std::filesystem::path marker = root_.Path() / "marker";
  // A name followed by more words, and a name that is no file, are refused
  // before anything starts.
  const std::string missing = (root_.Path() / "x.lst").string() + ";touch";
  const auto refused = RunLine(srv_, "merge " + missing + " " + marker.string());
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.reply, "unexpected <" + marker.string() + "> after the file name <" + missing + ">");
  EXPECT_EQ(RunLine(srv_, "merge " + missing).reply, "invalid list file <" + missing + "> - No such file or directory");
  EXPECT_EQ(RunLine(srv_, "merge " + root_.Path().string()).reply,
            "invalid list file <" + root_.Path().string() + "> - " + root_.Path().string() + " is not a regular file");

  // A file whose name holds shell syntax is handed over as one word.
  const std::filesystem::path odd = root_.Path() / "a.lst;touch marker;";
  Touch(odd);
  {
    zyndcs_test::ScopedCwd cwd(root_.Path());
    const int merger = srv_.MergeStart(odd.string(), 1, 1, 0);
    ASSERT_EQ(merger, 1) << srv_.ErrMsg();
    EXPECT_EQ(FinalStatus(1), 128);
  }
  // And so is every word of DET.MERGE.ARG.
  ASSERT_EQ(RunLine(srv_, "setup DET.MERGE.ARG \";touch " + marker.string() + "\"").result, 0);
  const std::filesystem::path plain = root_.Path() / "b.lst";
  Touch(plain);
  ASSERT_EQ(srv_.MergeStart(plain.string(), 1, 1, 0), 1) << srv_.ErrMsg();
  EXPECT_EQ(FinalStatus(1), 256);
  std::string message;
  ASSERT_EQ(srv_.MergeMsg(1, message), 0);
  EXPECT_EQ(message, "unknown option ;touch");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(root_.Path() / "marker;"));
}

// Options stored in DET.MERGE.ARG come after the server's own: a second
// list or slot among them fails the merge before any file is touched.
TEST_F(SrvMerge, StoredOptionsNeverReplaceTheListOrTheSlot) {
  MakeSlots();
  const std::filesystem::path other = root_.Path() / "other.lst";
  const std::filesystem::path header = root_.Path() / "x.hdr";
  Touch(header, "header");
  Touch(other, "localhost : " + header.string() + "\n!\n");
  const std::filesystem::path plain = root_.Path() / "plain.lst";
  Touch(plain);
  const struct {
    std::string arg;
    std::string message;
  } cases[] = {
      {"-name " + other.string() + " -cleanup", "option -name given twice"},
      {"-sv -id 3", "option -id given twice"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RunLine(srv_, "setup DET.MERGE.ARG \"" + c.arg + "\"").result, 0) << c.arg;
    ASSERT_EQ(srv_.MergeStart(plain.string(), 1, 1, 0), 1) << srv_.ErrMsg();
    EXPECT_EQ(FinalStatus(1), 256) << c.arg;
    std::string message;
    ASSERT_EQ(srv_.MergeMsg(1, message), 0);
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(std::filesystem::exists(header)) << c.arg;
    EXPECT_FALSE(std::filesystem::exists(root_.Path() / "x.fits")) << c.arg;
  }
}

TEST_F(SrvMerge, CommandRefusals) {
  Touch(root_.Path() / "c.lst");
  const struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"merge -abort 5", "merger id out of range [1,4]"},
      {"merge -abort 0", "merger id out of range [1,4]"},
      {"merge", "no valid exposure"},
      {"merge " + std::string(600, 'x'), "name is too long"},
  };
  for (const auto& c : cases) {
    const auto result = RunLine(srv_, c.line);
    EXPECT_EQ(result.result, -1) << c.line.substr(0, 40);
    EXPECT_EQ(result.reply, c.reply) << c.line.substr(0, 40);
  }
  MakeSlots();
  for (int merger = 1; merger <= 4; ++merger) WriteSlot(merger, static_cast<int>(::getpid()), 4, "merging", "");
  const auto busy = RunLine(srv_, "merge " + (root_.Path() / "c.lst").string());
  EXPECT_EQ(busy.reply, "no free merging process");
  EXPECT_EQ(srv_.MergeStart((root_.Path() / "c.lst").string(), 1, 3, 0), -1);
  EXPECT_STREQ(srv_.ErrMsg(), "merger <3> is still busy");
  for (int merger = 1; merger <= 4; ++merger) WriteSlot(merger, 0, 0, "idle", "");

  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_EQ(RunLine(srv_, "merge " + (root_.Path() / "c.lst").string()).reply, "unable to retrieve IPC-key");
  EXPECT_EQ(RunLine(srv_, "status DET.MERGE1.STATUS").reply.find("unable to retrieve IPC-key") != std::string::npos,
            true);
}

TEST_F(SrvMerge, RelayLinesUpdateTheMergeList) {
  MakeSlots();
  zyndcsMRGLIST& list = srv_.MergeList();
  zyndcs_mfile_t* failing = list.Add("/d/f.lst");
  failing->status = 2;
  failing->merger = 1;
  zyndcs_mfile_t* aborting = list.Add("/d/a.lst");
  aborting->status = 2;
  aborting->merger = 2;
  zyndcs_mfile_t* done = list.Add("/d/d.lst");
  done->status = 2;
  done->merger = 3;
  list.Add("/d/p.lst");
  WriteSlot(1, 0, 256, "failed", "size of x.frm does not match x.hdr");

  const struct {
    const char* line;
    int result;
    const char* reply;
  } lines[] = {
      {"!mrgstat: 1 256 failed", 0, "OK"},
      {"!mrgstat: 2 512 aborted", 0, "OK"},
      {"!mrgstat: 3 128 done", 0, "OK"},
      {"!mrgstat: 3", -1, "FAILED"},
      {"!mrgfile: 1", -1, "FAILED"},
      {"!mrgfile: 1 - /d/x.fits", 0, "OK"},
      {"!mrgexit: 1", 0, "OK"},
  };
  for (const auto& l : lines) {
    const auto result = RunRelayLine(srv_, l.line);
    EXPECT_EQ(result.result, l.result) << l.line;
    EXPECT_EQ(result.reply, l.reply) << l.line;
  }
  EXPECT_EQ(failing->status, 256);
  EXPECT_EQ(failing->merger, -1);
  EXPECT_EQ(failing->message, "size of x.frm does not match x.hdr");
  EXPECT_EQ(aborting->message, "aborted");
  EXPECT_EQ(list.Get(std::string("/d/d.lst")), nullptr);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(RunLine(srv_, "merge -history").reply, "PENDING: 1\nACTIVE : 0\nABORTED: 1\nFAILURE: 1\n");
  EXPECT_EQ(RunLine(srv_, "merge -clear").reply, "OK");
  EXPECT_EQ(RunLine(srv_, "merge -history").reply, "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 0\n");
}

// A merge that ended while no relay event told it (the relay looks only
// now and then): when the next list takes its merger, the end is told first,
// from the slot. A late relay report of that end then changes nothing: the
// failed list stays failed, and the next list ends with its own status.
TEST_F(SrvMerge, AnEndNoEventToldIsTakenFromTheSlotBeforeTheMergerIsReused) {
  MakeSlots();
  const std::filesystem::path next = root_.Path() / "next.lst";
  Touch(next);  // an empty list: its merge is done at once
  const struct {
    const char* what;
    int slotStatus;
    const char* slotText;
    const char* slotMessage;
    int status;           // of the earlier list afterwards; 0: dropped as done
    const char* message;
    const char* history;
  } cases[] = {
      {"failed", 256, "failed", "size of x.frm does not match x.hdr", 256, "size of x.frm does not match x.hdr",
       "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 1\n"},
      {"aborted", 512, "aborted", "", 512, "aborted", "PENDING: 0\nACTIVE : 0\nABORTED: 1\nFAILURE: 0\n"},
      {"done", 128, "done", "", 0, "", "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 0\n"},
      {"no final status", 4, "merging", "", 256, "merge ended without a final status",
       "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zyndcsMRGLIST& list = srv_.MergeList();
    list.Clear();
    zyndcs_mfile_t* earlier = list.Add("/d/earlier.lst");
    earlier->status = 2;
    earlier->merger = 1;
    list.Add(next.string());
    WriteSlot(1, 0, c.slotStatus, c.slotText, c.slotMessage);

    ASSERT_EQ(srv_.MergeNext(), 0);
    const zyndcs_mfile_t* told = list.Get(std::string("/d/earlier.lst"));
    if (c.status == 0) {
      EXPECT_EQ(told, nullptr);
    } else {
      ASSERT_NE(told, nullptr);
      EXPECT_EQ(told->status, c.status);
      EXPECT_EQ(told->merger, -1);
      EXPECT_EQ(told->message, c.message);
    }
    const zyndcs_mfile_t* started = list.Get(next.string());
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->merger, 1);
    EXPECT_EQ(started->status, 2);

    // The relay's late report of the earlier end, while the next merge
    // holds the merger or after it ended: never the next list's end.
    if (c.slotStatus > 127) {
      EXPECT_EQ(RunRelayLine(srv_, std::string("!mrgstat: 1 ") + std::to_string(c.slotStatus) + " " + c.slotText).reply,
                "OK");
      const zyndcs_mfile_t* still = list.Get(next.string());
      EXPECT_TRUE(still == nullptr || (still->status >= 2 && still->status <= 127));
    }
    ASSERT_EQ(FinalStatus(1), 128);
    EXPECT_EQ(RunRelayLine(srv_, "!mrgstat: 1 128 done").reply, "OK");
    EXPECT_EQ(list.Get(next.string()), nullptr);
    EXPECT_EQ(RunLine(srv_, "merge -history").reply, c.history);
  }
}

// The relay's line of an end comes late when the server told that end from
// the slot as the next list took the merger; by then the next merge may
// have ended too. The relay notes in the slot the run whose end it tells
// before its line goes out (done here in its place): the late line ends
// nothing, and the next merge's own line ends it.
TEST_F(SrvMerge, ALateEndLineIsNeverTakenForTheNextMergesEnd) {
  MakeSlots();
  const std::filesystem::path fail = root_.Path() / "fail";
  ScopedEnv failOnce("ZYN_MERGE_FAIL", fail.string());
  Touch(fail);  // the first merge fails on request, the second is done
  const std::string first = (root_.Path() / "first.lst").string();
  const std::string second = (root_.Path() / "second.lst").string();
  Touch(first);
  Touch(second);
  const auto relayLooks = [] {  // as the relay does before it sends an end
    zyndcsMRGSHM slot(0);
    if (slot.Valid() && slot.Lock_() == 0) {
      slot.SetEndTold(slot.Run());
      slot.Unlock();
    }
  };
  zyndcsMRGLIST& list = srv_.MergeList();
  list.Add(first);
  ASSERT_EQ(srv_.MergeNext(), 0);
  ASSERT_EQ(FinalStatus(1), 256);
  relayLooks();
  list.Add(second);
  ASSERT_EQ(srv_.MergeNext(), 0);
  ASSERT_EQ(list.Get(first)->status, 256);
  ASSERT_EQ(list.Get(second)->merger, 1);
  ASSERT_EQ(FinalStatus(1), 128);

  EXPECT_EQ(RunRelayLine(srv_, "!mrgstat: 1 256 failed").reply, "OK");
  EXPECT_EQ(RunLine(srv_, "merge -history").reply, "PENDING: 0\nACTIVE : 1\nABORTED: 0\nFAILURE: 1\n");
  relayLooks();
  EXPECT_EQ(RunRelayLine(srv_, "!mrgstat: 1 128 done").reply, "OK");
  EXPECT_EQ(list.Get(second), nullptr);
  EXPECT_EQ(RunLine(srv_, "merge -history").reply, "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 1\n");
}

// Only a busy merger holds the queue: a pending list that cannot start on
// a free one fails at once with the reason (its message, lasterr; the
// merger reads failed), and the list after it starts. On a busy merger the
// same list waits, and fails only once the merger is free.
TEST_F(SrvMerge, APendingListThatCannotStartFailsAndTheNextStarts) {
  MakeSlots();
  const std::filesystem::path next = root_.Path() / "next.lst";
  Touch(next);  // an empty list: its merge is done at once
  const std::filesystem::path folder = root_.Path() / "folder.lst";
  std::filesystem::create_directory(folder);
  const std::string gone = (root_.Path() / "gone.lst").string();
  const struct {
    const char* what;
    std::string list;
    std::string reason;
  } cases[] = {
      {"no list file", gone, "invalid list file <" + gone + "> - No such file or directory"},
      {"a folder", folder.string(),
       "invalid list file <" + folder.string() + "> - " + folder.string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zyndcsMRGLIST& list = srv_.MergeList();
    list.Clear();
    list.Add(c.list);

    WriteSlot(1, static_cast<int>(::getpid()), 4, "merging", "");
    ASSERT_EQ(srv_.MergeNext(), 0);
    EXPECT_EQ(list.Get(c.list)->status, 1) << "a busy merger makes it wait";

    WriteSlot(1, 0, 128, "done", "");
    ASSERT_EQ(srv_.MergeNext(), 0);
    const zyndcs_mfile_t* failed = list.Get(c.list);
    EXPECT_EQ(failed->status, 256);
    EXPECT_EQ(failed->merger, -1);
    EXPECT_EQ(failed->message, c.reason);
    EXPECT_NE(srv_.LastErr().find(": merge of " + c.list + " not started - " + c.reason), std::string::npos)
        << srv_.LastErr();
    EXPECT_EQ(RunLine(srv_, "status DET.MERGE1.STATUS").reply, "DET.MERGE1.STATUS \"failed\"");
    EXPECT_EQ(RunLine(srv_, "merge -history").reply, "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 1\n");

    // The next list starts on that merger, which reads its own status again.
    list.Add(next.string());
    ASSERT_EQ(srv_.MergeNext(), 0);
    EXPECT_EQ(list.Get(next.string())->merger, 1);
    ASSERT_EQ(FinalStatus(1), 128);
    EXPECT_EQ(RunLine(srv_, "status DET.MERGE1.STATUS").reply, "DET.MERGE1.STATUS \"done\"");
    EXPECT_EQ(RunRelayLine(srv_, "!mrgstat: 1 128 done").reply, "OK");
    EXPECT_EQ(RunLine(srv_, "merge -history").reply, "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 1\n");
  }
}

TEST_F(SrvMerge, AlignmentDropsCompletedEntriesAndTakesSlotMessages) {
  MakeSlots();
  WriteSlot(1, 0, 128, "done", "");
  WriteSlot(2, 0, 256, "failed", "cannot read a.hdr - No such file or directory");
  const std::string log = (root_.Path() / "data" / "zyndcs_mergelog.dat").string();
  Touch(log, "/d/one.lst\n\n7\n2 1\n/d/two.lst\n\n8\n4 2\n/d/three.lst\n\n9\n1 -1\n");
  srv_.MergeList().Clear();
  ASSERT_EQ(srv_.MergeInit(), 0);
  zyndcsMRGLIST& list = srv_.MergeList();
  EXPECT_EQ(list.Get(std::string("/d/one.lst")), nullptr);
  const zyndcs_mfile_t* two = list.Get(std::string("/d/two.lst"));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->status, 256);
  EXPECT_EQ(two->message, "cannot read a.hdr - No such file or directory");
  ASSERT_NE(list.Get(std::string("/d/three.lst")), nullptr);
  EXPECT_EQ(list.BackupFile(), log);
}

// A server whose relay has not told yet that it stands.
class SrvMergeBeforeTheStand : public SrvMerge {
 protected:
  bool StandsAtStart() const override { return false; }
};

// No merge starts before the relay stands (by then it has looked at every
// slot, and announces what a merge writes there): a queued list stays
// pending, and "merge" of the core shell, which cannot wait for a later
// reply, fails saying why. Only the running relay stands: a stand that
// names no process group or another one (a relay stopped since, or
// someone else), or that comes from no connection, is refused and changes
// nothing; so is every other relay line before the stand. The stand starts
// the queue, and "merge" starts at once from then on.
TEST_F(SrvMergeBeforeTheStand, NoMergeStartsBeforeTheRelayStands) {
  MakeSlots();
  const std::filesystem::path queued = root_.Path() / "queued.lst";
  const std::filesystem::path manual = root_.Path() / "manual.lst";
  Touch(queued);  // empty lists: their merges are done at once
  Touch(manual);
  ASSERT_EQ(RunLine(srv_, "setup DET.MERGE.AUTO T").result, 0);
  zyndcsMRGLIST& list = srv_.MergeList();
  list.Add(queued.string());
  ASSERT_EQ(srv_.MergeNext(), 0);
  EXPECT_EQ(list.Get(queued.string())->status, 1);
  const auto refused = RunLine(srv_, "merge " + manual.string());
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.reply.rfind("file-merger interface (pid = ", 0), 0u) << refused.reply;
  EXPECT_NE(refused.reply.find(") not ready yet"), std::string::npos) << refused.reply;

  ASSERT_GT(srv_.RelayPid(), 1);
  const std::string group = std::to_string(srv_.RelayPid());
  const struct {
    bool onRelayFd;  // else typed into the core shell
    std::string line;
    std::string reply;
  } stands[] = {
      {true, "!mrgexit: 0", "!mrgexit: refused - a stand names the process group of the file-merger interface"},
      {true, "!mrgexit: 0 1", "!mrgexit: refused - process group 1 is not that of the running file-merger interface"},
      {false, "!mrgexit: 0 " + group, "!mrgexit: refused - not the connection of the file-merger interface"},
      {true, "!mrgexit: 1", "!mrgexit: refused - not the connection of the file-merger interface"},
      {true, "!mrgfile: 1 - /d/x.fits", "!mrgfile: refused - not the connection of the file-merger interface"},
      {true, "!mrgstat: 1 128 done", "!mrgstat: refused - not the connection of the file-merger interface"},
  };
  for (const auto& c : stands) {
    SCOPED_TRACE(c.line);
    const auto result = c.onRelayFd ? RunRelayLine(srv_, c.line) : RunLine(srv_, c.line);
    EXPECT_EQ(result.result, -1);
    EXPECT_EQ(result.reply, c.reply);
    EXPECT_EQ(list.Get(queued.string())->status, 1) << "the queue started";
  }

  EXPECT_EQ(RelayStands(srv_).reply, "OK");
  const zyndcs_mfile_t* started = list.Get(queued.string());
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->status, 2);
  EXPECT_EQ(started->merger, 1);
  ASSERT_EQ(FinalStatus(1), 128);
  const auto manualMerge = RunLine(srv_, "merge " + manual.string());
  ASSERT_EQ(manualMerge.result, 0) << manualMerge.reply;
  EXPECT_EQ(FinalStatus(std::stoi(manualMerge.reply)), 128);
}

// Once the relay stood, its lines count only on its connection: another
// client's stand and lines are refused and change nothing. A relay started
// in its place ("merge -reset") stands on a connection of its own, which
// replaces the old one; a connection that closes is the relay's no more.
TEST_F(SrvMergeBeforeTheStand, RelayLinesCountOnlyOnTheConnectionThatStood) {
  MakeSlots();
  zyndcsMRGLIST& list = srv_.MergeList();
  zyndcs_mfile_t* running = list.Add("/d/r.lst");
  running->status = 2;
  running->merger = 1;
  ASSERT_EQ(RelayStands(srv_).reply, "OK");
  const std::string notTheRelay = " refused - not the connection of the file-merger interface";
  constexpr int kOther = zyndcs_test::kRelayFd + 1;
  const auto on = [this](int fd, const std::string& line) {
    zynbReply reply(zyndcsSRV::kReplySize);
    const int result = srv_.Execute(line, reply, 0, fd);
    return std::make_pair(result, reply.Text());
  };
  const std::string group = std::to_string(srv_.RelayPid());
  const std::string elsewhere = "!mrgexit: refused - the file-merger interface stands on another connection";
  EXPECT_EQ(on(kOther, "!mrgexit: 0 " + group), std::make_pair(-1, elsewhere));
  EXPECT_EQ(on(kOther, "!mrgstat: 1 128 done"), std::make_pair(-1, "!mrgstat:" + notTheRelay));
  EXPECT_EQ(on(kOther, "!mrgfile: 1 - /d/x.fits"), std::make_pair(-1, "!mrgfile:" + notTheRelay));
  const zyndcs_mfile_t* still = list.Get(std::string("/d/r.lst"));
  ASSERT_NE(still, nullptr) << "another client's status line reached the list";
  EXPECT_EQ(still->status, 2) << "another client's status line reached the list";

  // A new relay: the old connection is no relay's, the new one stands.
  ASSERT_EQ(RunLine(srv_, "merge -reset").reply, "OK");
  MakeSlots();
  ASSERT_GT(srv_.RelayPid(), 1);
  EXPECT_NE(std::to_string(srv_.RelayPid()), group);
  EXPECT_EQ(RunRelayLine(srv_, "!mrgstat: 1 128 done").reply, "!mrgstat:" + notTheRelay);
  EXPECT_EQ(on(kOther, "!mrgexit: 0 " + std::to_string(srv_.RelayPid())), std::make_pair(0, std::string("OK")));
  EXPECT_EQ(on(kOther, "!mrgfile: 1 - /d/x.fits"), std::make_pair(0, std::string("OK")));
  EXPECT_EQ(RunRelayLine(srv_, "!mrgfile: 1 - /d/x.fits").reply, "!mrgfile:" + notTheRelay);

  // Its connection closed: merges wait for the relay that stands next.
  srv_.MergeForgetClient_(kOther);
  EXPECT_EQ(on(kOther, "!mrgfile: 1 - /d/x.fits"), std::make_pair(-1, "!mrgfile:" + notTheRelay));
  const std::filesystem::path manual = root_.Path() / "manual.lst";
  Touch(manual);
  const auto waits = RunLine(srv_, "merge " + manual.string());
  EXPECT_NE(waits.reply.find(") not ready yet"), std::string::npos) << waits.reply;
}

}  // namespace
