// Exposure events on the server: module statuses combined into the exposure
// status, waiting clients, file counting, error-log and autoguider events,
// events kept for a receiver stopped on a full channel, the lock hand-shake
// and the event channel under load; the status setter and the elapsed time.
//
// Most cases play the main loop themselves: they write events into the
// exposure record's channel and call HandleExpEvt. The cases with waiting
// clients and with many writer threads run the server's own main loop on a
// thread, so that the events also take the main loop's road (its descriptor
// callback).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvPeerKit.h"
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;

// A server that records what the exposure-event handling hands to its hooks,
// and that has a command "park <mask>" which parks the client on the
// exposure like "wait" does, with a module mask of the test's choice.
class ExpEventsExpServer : public RecordingServer {
 public:
  struct Ag {
    int instance;
    zyndcs_2ag_t offsets;
    int error;
    std::string message;
  };

  void PublishExpEvent(int code, unsigned status, const char* file, int merge, const char* alarm) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (status != 0) statuses.push_back(ExpStatus2String(status));
      if (file != nullptr && *file != '\0') files.emplace_back(std::string(file) + (merge ? " merge" : ""));
      if (alarm != nullptr && *alarm != '\0') alarms.emplace_back(alarm);
      codes.push_back(code);
    }
    changed_.notify_all();
    RecordingServer::PublishExpEvent(code, status, file, merge, alarm);
  }
  void ErrLogEvent(int code, const char* text) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      errLogs.push_back(std::to_string(code) + " " + text);
    }
    changed_.notify_all();
  }
  int AgEvent(int instance, zyndcs_2ag_t offsets, int error, const char* message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    agEvents.push_back({instance, offsets, error, message});
    return 0;
  }

  int ExecPark_(zynb_cmd_handle_t& handle, zynbReply& reply) {
    if (ExpAddWait(handle.fd, std::atoi(handle.args.c_str())) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++parks;
    }
    changed_.notify_all();
    reply.Set("wait");
    return 0;
  }
  int AddParkCommand() {
    return AddCmd("park",
                  static_cast<int (zyndcsSRV::*)(zynb_cmd_handle_t&, zynbReply&)>(&ExpEventsExpServer::ExecPark_), 0,
                  "park <mask>", "waits for the exposure");
  }

  // Waits (bounded, as a guard against a hang only) until `n` clients in
  // all were parked.
  bool SawParks(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return parks >= n; });
  }
  // Waits (bounded, as a guard against a hang only) until the error-log
  // hook has seen `text`: every event written before it has been handled.
  bool SawErrLog(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(errLogs.begin(), errLogs.end(), "0 " + text) != errLogs.end();
    });
  }
  template <class T>
  T Snapshot(const T& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    return value;
  }
  int Count(const std::string& said) const {
    return static_cast<int>(std::count(verboseTexts.begin(), verboseTexts.end(), said));
  }

  std::vector<std::string> statuses;
  std::vector<std::string> files;
  std::vector<std::string> alarms;
  std::vector<int> codes;
  std::vector<std::string> errLogs;
  std::vector<Ag> agEvents;
  int parks = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

zyndcs_expevt_t StatusEvt(int module, unsigned status, const std::string& text = "") {
  zyndcs_expevt_t evt;
  evt.instance = static_cast<uint32_t>(module);
  evt.status = status;
  evt.text = text;
  return evt;
}

zyndcs_expevt_t TypedEvt(uint32_t type, int module = 0, const std::string& text = "") {
  zyndcs_expevt_t evt = StatusEvt(module, 0, text);
  evt.type = type;
  return evt;
}

// The last error without the time in front of it.
std::string LastErrText(const zyndcsSRV& server) {
  const std::string& last = server.LastErr();
  const size_t colon = last.find(": ");
  return colon == std::string::npos ? last : last.substr(colon + 2);
}

// Ends the test process with a message when it is not destroyed in time: a
// deadlock of the event handling would otherwise hang the whole test run.
// Real time, as a guard only; no assertion depends on it.
class HangGuard {
 public:
  explicit HangGuard(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::seconds(120), [this] { return done_; })) {
            std::fprintf(stderr, "deadlock: %s\n", what);
            std::abort();
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// Bytes waiting in the channel, not yet read by the main loop.
int Unread(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// A started server whose exposure is under way on the modules of `runMask`;
// the test thread plays the main loop.
class ExpEvents : public testing::Test {
 protected:
  void Begin(uint32_t runMask, const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(zyndcs_test::StartServer(srv, extra));
    zyndcsEXP& e = srv.Exposure();
    e.status = ZYNDCS_EXP_INTEGRATING;
    e.runMask = runMask;
    e.activeMask = 0;
    e.abortMask = 0;
    e.fileCount = 0;
    e.checkFrames = 0;
  }
  void Deliver(const zyndcs_expevt_t& evt) {
    ASSERT_EQ(srv.Exposure().IssueEvt(evt), 0);
    ASSERT_EQ(srv.HandleExpEvt(), 0) << srv.ErrMsg();
  }

  zyndcs_test::ServerEnv env;
  ExpEventsExpServer srv;
};

// ---- combining the modules' statuses ----

TEST(ExpStatusEvents, ModuleStatusesMakeOneExposureStatus) {
  zyndcs_test::ServerEnv env;
  struct Ev {
    int module;
    unsigned status;
    std::string text;
  };
  struct Case {
    const char* name;
    const char* profile;
    int ended;
    int checkFrames;
    uint32_t runMask;
    std::vector<Ev> events;
    std::vector<std::string> statuses;  // published, in order
    std::vector<std::string> alarms;
    unsigned final;
  };
  const std::vector<Case> cases = {
      {"transferring once every module transfers, success once every module completed", "KWO", 0, 0, 0x3,
       {{0, 64, ""}, {1, 64, ""}, {0, 128, ""}, {1, 128, ""}}, {"transferring", "success"}, {}, 128},
      {"one module transferring is not yet the exposure", "KWO", 0, 0, 0x3, {{0, 64, ""}}, {}, {}, 4},
      {"an abort waits for the other module and then wins", "KWO", 0, 0, 0x3, {{0, 512, ""}, {1, 128, ""}},
       {"aborted"}, {}, 512},
      {"a failure ends the exposure at once; what follows changes nothing", "KWO", 0, 0, 0x3,
       {{0, 256, "link lost"}, {1, 64, ""}, {1, 128, ""}}, {"failure"}, {"acq.-module 1 error - link lost"}, 256},
      {"a failure stays a failure when the other module aborts", "KWO", 0, 0, 0x3, {{0, 256, "disk"}, {1, 512, ""}},
       {"failure"}, {"acq.-module 1 error - disk"}, 256},
      {"QOR: completed after the end command is Stopped", "QOR", 1, 0, 0x1, {{0, 128, ""}}, {"Stopped"}, {}, 1024},
      {"QOR: completed without the end command", "QOR", 0, 0, 0x1, {{0, 128, ""}}, {"Completed"}, {}, 128},
      {"KWO: completed after the end command is success", "KWO", 1, 0, 0x1, {{0, 128, ""}}, {"success"}, {}, 128},
      {"frame check: an exposure without files fails", "KWO", 0, 1, 0x1, {{0, 128, ""}}, {"failure"},
       {"exposure is empty - no file produced"}, 256},
      {"frame check: an exposure with a file completes", "KWO", 0, 1, 0x1, {{0, 0, "/d/a.fits"}, {0, 128, ""}},
       {"success"}, {}, 128},
      {"the status the exposure already has is not published again", "KWO", 0, 0, 0x1, {{0, 4, ""}}, {}, {}, 4},
      {"a second end of the same module changes nothing", "KWO", 0, 0, 0x1, {{0, 128, ""}, {0, 128, ""}},
       {"success"}, {}, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpEventsExpServer server;
    ASSERT_TRUE(zyndcs_test::StartServer(server, {"-profile", c.profile}));
    zyndcsEXP& e = server.Exposure();
    server.ExpStatus(ZYNDCS_EXP_INTEGRATING);
    server.statuses.clear();
    e.runMask = c.runMask;
    e.ended = c.ended;
    e.checkFrames = c.checkFrames;
    for (const Ev& ev : c.events) {
      ASSERT_EQ(e.IssueEvt(StatusEvt(ev.module, ev.status, ev.text)), 0);
      ASSERT_EQ(server.HandleExpEvt(), 0) << server.ErrMsg();
    }
    EXPECT_EQ(server.statuses, c.statuses);
    EXPECT_EQ(server.alarms, c.alarms);
    EXPECT_EQ(e.status, c.final);
    EXPECT_EQ(server.SubState() == ZYNDCS_SUB_ACTIVE, zyndcsExpActive(c.final));
  }
}

TEST_F(ExpEvents, FilesAreCountedAndHeaderFilesMarkedForMerging) {
  Begin(0x3);
  zyndcs_expevt_t marked = StatusEvt(1, 0, "/d/b.fits");
  marked.merge = 1;
  Deliver(StatusEvt(0, 0, "/d/a.fits"));
  Deliver(StatusEvt(0, 0, "/d/a.hdr"));
  Deliver(marked);
  Deliver(StatusEvt(1, 128, "/d/c.fits"));  // the last file comes with the module's end
  EXPECT_EQ(srv.files, (std::vector<std::string>{"/d/a.fits", "/d/a.hdr merge", "/d/b.fits merge", "/d/c.fits"}));
  EXPECT_EQ(srv.LastFile(), "/d/c.fits");
  EXPECT_EQ(srv.Exposure().fileCount, 4);
  EXPECT_EQ(srv.FilesSaved(), 4u);
  // Longer than the server's own files may be (an application's frame
  // handler names up to 511 characters): announced and kept whole.
  const std::string handlerFile = "/d/" + std::string(508, 'h');
  Deliver(StatusEvt(1, 0, handlerFile));
  EXPECT_EQ(srv.files.back(), handlerFile);
  EXPECT_EQ(srv.LastFile(), handlerFile);
  // The text of a failure is no file.
  Deliver(StatusEvt(0, 256, "/d/not-a-file"));
  EXPECT_EQ(srv.Exposure().fileCount, 5);
  EXPECT_EQ(srv.RecFailed(), 1u);
}

TEST_F(ExpEvents, ModuleIoErrorPutsTheServerInErrorAndPublishesCode13) {
  Begin(0x1);
  zyndcs_expevt_t evt = StatusEvt(0, 64);
  evt.ioError = 1;
  Deliver(evt);
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(LastErrText(srv), "exposure i/o-error");
  ASSERT_FALSE(srv.codes.empty());
  EXPECT_EQ(srv.codes.back(), 13);
  // The module's failure carries its mapped error code.
  zyndcs_expevt_t failure = StatusEvt(0, 256, "gone");
  failure.error = -2;
  Deliver(failure);
  EXPECT_EQ(srv.codes.back(), 15);
}

// A module whose receiver ends an exposure that failed already (the main
// loop failed it on the process's report) is published, but leaves the
// last error to what happened since - here the failed restart a state
// query ran - with its text and with its i/o error alike.
TEST_F(ExpEvents, ALateFailureOfAFailedExposureLeavesTheLastErrorAlone) {
  Begin(0x1);
  srv.ExpStatus(ZYNDCS_EXP_FAILED, "process report");
  srv.SaveErr("state - error starting acquisition process 1");
  zyndcs_expevt_t late = StatusEvt(0, 256, "cannot keep frame 0");
  late.ioError = 1;
  Deliver(late);
  EXPECT_EQ(LastErrText(srv), "state - error starting acquisition process 1");
  EXPECT_EQ(srv.alarms.back(), "acq.-module 1 error - cannot keep frame 0");
  EXPECT_EQ(srv.Exposure().status, ZYNDCS_EXP_FAILED);
}

// An event read early (while the main loop waits for the record's lock) must
// not let its module count as finished before the events ahead of it are
// handled: module 1 completing, then module 2 failing, is a failure.
TEST_F(ExpEvents, EventReadWhileWaitingForTheRecordLockKeepsItsTurn) {
  Begin(0x3);
  zyndcsEXP& e = srv.Exposure();
  HangGuard guard("the main loop waits for the record's lock of a blocked writer");
  std::atomic<bool> written{false};
  std::thread holder([&] {
    e.lock->Lock();
    e.IssueEvt(StatusEvt(0, 128));
    e.IssueEvt(StatusEvt(1, 256, "broken"));
    written = true;
    // Hold the lock until the main loop has taken both events off the channel.
    while (Unread(e.readFd) != 0) std::this_thread::yield();
    e.lock->Unlock();
  });
  while (!written) std::this_thread::yield();
  ASSERT_EQ(srv.HandleExpEvt(), 0) << srv.ErrMsg();
  holder.join();
  EXPECT_EQ(srv.statuses, std::vector<std::string>{"failure"});
  EXPECT_EQ(e.status, ZYNDCS_EXP_FAILED);
  EXPECT_EQ(e.runMask, 0u);
}

// A receiver stopped while the channel was full keeps its last events
// behind the channel; once the socket is read empty they make no
// descriptor readable, so the one call the main loop makes for the full
// socket handles them all: every file is announced, then the abort.
TEST_F(ExpEvents, EventsKeptForAStoppedReceiverAreHandledInTheSameCall) {
  Begin(0x1);
  zyndcsEXP& e = srv.Exposure();
  std::vector<std::string> files;
  for (;;) {
    pollfd room{e.writeFd, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1) break;
    files.push_back("/d/f" + std::to_string(files.size()) + ".fits");
    ASSERT_EQ(e.IssueEvt(StatusEvt(0, 0, files.back())), 0);
  }
  std::array<int, 2> stop{-1, -1};
  ASSERT_EQ(::pipe(stop.data()), 0);
  ::close(stop[1]);
  files.push_back("/d/last.fits");
  ASSERT_EQ(e.IssueEvt(StatusEvt(0, 0, files.back()), stop[0]), 0);
  ASSERT_EQ(e.IssueEvt(StatusEvt(0, 512), stop[0]), 0);
  ::close(stop[0]);
  ASSERT_EQ(e.Kept(), 2u);

  ASSERT_EQ(srv.HandleExpEvt(), 0) << srv.ErrMsg();
  EXPECT_EQ(srv.files, files);
  EXPECT_EQ(srv.statuses, std::vector<std::string>{"aborted"});
  EXPECT_EQ(e.status, ZYNDCS_EXP_ABORTED);
  EXPECT_EQ(e.fileCount, static_cast<int>(files.size()));
  EXPECT_EQ(e.Kept(), 0u);
  EXPECT_EQ(Unread(e.readFd), 0);
}

// ---- the lock hand-shake ----

TEST_F(ExpEvents, EventsSentDuringTheHandshakeAreHandledAfterIt) {
  Begin(0x1);
  srv.VerboseLevel(1);
  zyndcsEXP& e = srv.Exposure();
  std::thread locker([&] {
    e.IssueEvt(TypedEvt(ZYNDCS_EVT_LOCK));
    e.lockAck->Wait();  // the server is ours now
    e.IssueEvt(StatusEvt(0, 0, "/d/kept.fits"));
    e.IssueEvt(StatusEvt(0, 128));
    e.IssueEvt(TypedEvt(ZYNDCS_EVT_UNLOCK));
  });
  ASSERT_EQ(srv.HandleExpEvt(), 0) << srv.ErrMsg();
  locker.join();
  EXPECT_EQ(srv.files, std::vector<std::string>{"/d/kept.fits"});
  EXPECT_EQ(srv.statuses, std::vector<std::string>{"success"});
  EXPECT_EQ(srv.Count("zyndcsSRV: LOCKED!\n"), 1);
  EXPECT_EQ(srv.Count("zyndcsSRV: UNLOCKED!\n"), 1);
  EXPECT_EQ(Unread(e.readFd), 0);
  EXPECT_EQ(e.lockAck->Value(), 0);
}

// The request of a receiver that was stopped before the main loop read it:
// nobody will send the unlock, so the main loop must not wait for it.
TEST_F(ExpEvents, LockRequestOfAStoppedTransferDoesNotHoldTheMainLoop) {
  Begin(0x1);
  zyndcsEXP& e = srv.Exposure();
  e.lockCancel = 1;
  HangGuard guard("the main loop waits for the unlock of a stopped receiver");
  Deliver(TypedEvt(ZYNDCS_EVT_LOCK));
  EXPECT_EQ(e.lockAck->Value(), 1) << "a thread that still waits goes on";
  Deliver(StatusEvt(0, 128));
  EXPECT_EQ(srv.statuses, std::vector<std::string>{"success"});
}

// A transfer stopped while modules store in turn cancels the lock request
// its thread left in the channel (nobody would unlock), and only while such
// a request can still come: a status update or an exposure start that finds
// none left ends the cancel, and the next requester owns the main loop
// again - acknowledged by the hand-shake, not by a post the stop left.
TEST_F(ExpEvents, AStoppedTransferCancelsOnlyTheLockRequestsItLeftBehind) {
  Begin(0x1);
  srv.VerboseLevel(1);
  zyndcsEXP& e = srv.Exposure();
  e.instLock = 1;
  zyndcsACQ acq;
  acq.exp = &e;
  // A transfer whose thread asks for the hand-shake (or not) before the
  // main loop stops it.
  auto stopTransfer = [&](bool asking) {
    std::promise<void> asked;
    acq.recvThread = acq.NewThread(
        [&](zynbTHREAD*, void*) {
          if (asking) e.IssueEvt(TypedEvt(ZYNDCS_EVT_LOCK));
          asked.set_value();
          if (asking) e.lockAck->Wait();
        },
        nullptr, 0);
    ASSERT_NE(acq.recvThread, nullptr);
    asked.get_future().wait();
    acq.StopTransferring();
  };
  // A thread of the test owns the main loop for two events.
  auto handshake = [&](const std::string& file) {
    const int before = srv.Count("zyndcsSRV: LOCKED!\n");
    std::thread locker([&] {
      e.IssueEvt(TypedEvt(ZYNDCS_EVT_LOCK));
      e.lockAck->Wait();
      e.IssueEvt(StatusEvt(0, 0, file));
      e.IssueEvt(StatusEvt(0, ZYNDCS_EXP_TRANSFERRING));
      e.IssueEvt(TypedEvt(ZYNDCS_EVT_UNLOCK));
    });
    EXPECT_EQ(srv.HandleExpEvt(), 0) << srv.ErrMsg();
    locker.join();
    EXPECT_EQ(srv.Count("zyndcsSRV: LOCKED!\n"), before + 1) << file;
    EXPECT_EQ(srv.Snapshot(srv.files).back(), file);
    EXPECT_EQ(e.lockAck->Value(), 0);
  };
  const std::string cancelled = "zyndcsSRV: lock request of a stopped transfer - not locked\n";

  stopTransfer(true);
  srv.Update();  // the request is still to be read: the cancel stays
  {
    HangGuard guard("the main loop waits for the unlock of a stopped transfer");
    ASSERT_EQ(srv.HandleExpEvt(), 0) << srv.ErrMsg();
  }
  EXPECT_EQ(srv.Count(cancelled), 1);
  srv.Update();
  EXPECT_EQ(e.lockCancel, 0);
  EXPECT_EQ(e.lockAck->Value(), 0) << "the stop's post taken back";
  handshake("/d/after-update.fits");

  // A stop whose thread asked nothing: the exposure start ends the cancel
  // (the start itself fails later: the server has no modules).
  stopTransfer(false);
  EXPECT_NE(srv.ExpStart(0, 0.0), 0);
  EXPECT_EQ(e.lockCancel, 0);
  handshake("/d/after-start.fits");
  EXPECT_EQ(srv.Count(cancelled), 1);
}

// ---- error-log, autoguider and stray events ----

TEST_F(ExpEvents, ErrorLogAndAutoguiderEventsReachTheirHooks) {
  Begin(0x1);
  srv.VerboseLevel(3);
  zyndcs_expevt_t log = TypedEvt(ZYNDCS_EVT_ERRLOG, 0, "disk nearly full");
  log.error = -2;
  Deliver(log);
  EXPECT_EQ(srv.errLogs, std::vector<std::string>{"15 disk nearly full"});

  zyndcs_expevt_t offsets = TypedEvt(ZYNDCS_EVT_GUIDING, 1);
  offsets.ag.offset = {1.5f, -2.25f, 0.125f};
  offsets.ag.timeStamp = 12.5;
  Deliver(offsets);
  EXPECT_TRUE(srv.Said("zyndcsSRV: 2-AG offet (1.500, -2.250, 0.125, 12.500000000)\n"));

  zyndcs_expevt_t lost = TypedEvt(ZYNDCS_EVT_GUIDING, 1, "lost star");
  lost.error = -3;
  Deliver(lost);
  EXPECT_EQ(LastErrText(srv), "acq-module 2 guiding error - lost star");

  zyndcs_expevt_t broken = TypedEvt(ZYNDCS_EVT_GUIDING, 0, "link");
  broken.ioError = 1;
  Deliver(broken);
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_ERROR);
  EXPECT_EQ(LastErrText(srv), "acq-module 1 guiding error - link");

  ASSERT_EQ(srv.agEvents.size(), 3u);
  EXPECT_EQ(srv.agEvents[0].instance, 1);
  EXPECT_EQ(srv.agEvents[0].offsets.offset, (std::array<float, 3>{1.5f, -2.25f, 0.125f}));
  EXPECT_EQ(srv.agEvents[0].offsets.timeStamp, 12.5);
  EXPECT_EQ(srv.agEvents[0].error, 0);
  EXPECT_EQ(srv.agEvents[0].message, "");
  EXPECT_EQ(srv.agEvents[1].error, 14);
  EXPECT_EQ(srv.agEvents[1].message, "acq-module 2 guiding error - lost star");
  EXPECT_EQ(srv.agEvents[2].error, 13);

  // An unlock without a hand-shake is ignored; none of these is a status.
  Deliver(TypedEvt(ZYNDCS_EVT_UNLOCK));
  EXPECT_TRUE(srv.statuses.empty());
  EXPECT_EQ(srv.Exposure().status, ZYNDCS_EXP_INTEGRATING);
}

TEST_F(ExpEvents, CorruptChannelIsAFatalErrorThatStopsTheServer) {
  Begin(0x1);
  zyndcsEXP& e = srv.Exposure();
  std::vector<unsigned char> head(zyndcsEXP::kEvtHeadSize, 0);
  const uint32_t type = ZYNDCS_EVT_STATUS;
  const int32_t length = 5000;
  std::memcpy(head.data(), &type, sizeof type);
  std::memcpy(head.data() + 24, &length, sizeof length);
  ASSERT_EQ(write(e.writeFd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  EXPECT_EQ(srv.HandleExpEvt(), -1);
  const std::string text = "exposure event error - internal pipe error - event text of 5000 bytes exceeds 1023";
  EXPECT_EQ(std::string(srv.ErrMsg()), text);
  EXPECT_EQ(srv.FatalError(), 1);
  EXPECT_EQ(LastErrText(srv), "fatal error - " + text);
  EXPECT_TRUE(srv.Stopping());
}

// ---- the status setter, the waiting table, the elapsed time ----

TEST_F(ExpEvents, StatusSetterMovesTheSubStateAndPublishesChangesOnly) {
  Begin(0x1);
  zyndcsEXP& e = srv.Exposure();
  e.status = ZYNDCS_EXP_INACTIVE;
  srv.ExpStatus(ZYNDCS_EXP_INTEGRATING);
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_ACTIVE);
  srv.ExpStatus(ZYNDCS_EXP_INTEGRATING);
  EXPECT_EQ(srv.statuses, std::vector<std::string>{"integrating"});

  // A command during the exposure leaves it active; the end still returns
  // the server to idle.
  EXPECT_EQ(zyndcs_test::RunLine(srv, "ping").result, 0);
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_ACTIVE);
  srv.ExpStatus(ZYNDCS_EXP_COMPLETED, "done early");
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_IDLE);
  EXPECT_EQ(srv.statuses, (std::vector<std::string>{"integrating", "success"}));
  EXPECT_EQ(srv.alarms, std::vector<std::string>{"done early"});

  // The error sub-state is kept when an exposure ends.
  srv.ExpStatus(ZYNDCS_EXP_INTEGRATING);
  srv.SubState(ZYNDCS_SUB_ERROR);
  srv.ExpStatus(ZYNDCS_EXP_ABORTED);
  EXPECT_EQ(srv.SubState(), ZYNDCS_SUB_ERROR);
}

TEST_F(ExpEvents, WaitingTableHoldsSixteenClients) {
  Begin(0x1);
  EXPECT_EQ(srv.ExpAddWait(-1, 0), -1);
  EXPECT_STREQ(srv.ErrMsg(), "invalid waiting client");
  for (int fd = 100; fd < 116; ++fd) ASSERT_EQ(srv.ExpAddWait(fd, 0), 0) << fd;
  EXPECT_EQ(srv.ExpAddWait(116, 0), -1);
  EXPECT_STREQ(srv.ErrMsg(), "maximum number of waiting clients has been reached");
}

TEST(ExpTime, ElapsedAndRemainingTimeInVirtualTime) {
  zynbScopedVirtualClock clock;
  zyndcs_test::ServerEnv env;
  ExpEventsExpServer srv;
  ASSERT_TRUE(zyndcs_test::StartServer(srv));
  zyndcsEXP& e = srv.Exposure();
  EXPECT_EQ(srv.RemainingTime(), 0.0);
  const timespec now = zynbClock().Realtime();
  e.startTime = {now.tv_sec, now.tv_nsec / 1000};
  e.expTime = 10;
  e.runMask = 0x1;
  e.checkFrames = 0;
  srv.ExpStatus(ZYNDCS_EXP_INTEGRATING);
  clock->Advance(3'250'000);
  EXPECT_NEAR(srv.TimeElapsed(), 3.25, 1e-6);
  EXPECT_NEAR(srv.RemainingTime(), 6.75, 1e-6);
  clock->Advance(8'000'000);
  EXPECT_NEAR(srv.RemainingTime(), -1.25, 1e-6) << "past the expected time";

  ASSERT_EQ(e.IssueEvt(StatusEvt(0, 128)), 0);
  ASSERT_EQ(srv.HandleExpEvt(), 0);
  clock->Advance(5'000'000);
  EXPECT_NEAR(srv.TimeElapsed(), 11.25, 1e-6) << "the time it took";
  EXPECT_EQ(srv.RemainingTime(), 0.0);
}

// ---- the server's main loop with clients and many writer threads ----

// A command client: the reply text with "-" in front for a failure.
class ExpEventsClient : public zyndcs_test::Peer {
 public:
  using Peer::Peer;
  std::optional<std::string> Text() {
    const auto reply = Reply();
    if (!reply) return std::nullopt;
    return (reply->first ? "" : "-") + reply->second;
  }
};

class ExpLoop : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zyndcs_test::StartServer(srv));
    ASSERT_EQ(srv.AddParkCommand(), 0) << srv.ErrMsg();
    zyndcsEXP& e = srv.Exposure();
    e.status = ZYNDCS_EXP_INTEGRATING;
    e.checkFrames = 0;
    e.fileCount = 0;
  }
  void Run() {
    loop_ = std::thread([this] { srv.MainLoop(); });
  }
  void TearDown() override {
    if (loop_.joinable()) {
      srv.StopServer();
      loop_.join();
    }
  }
  // Parks `client` on the exposure and waits until it is parked.
  bool Park(ExpEventsClient& client, int mask) {
    const int before = srv.Snapshot(srv.parks);
    return client.Send("park " + std::to_string(mask) + "\n") && srv.SawParks(before + 1);
  }
  // Every event written so far has been handled once this returns true.
  bool Settled(const std::string& mark) {
    if (srv.Exposure().IssueEvt(TypedEvt(ZYNDCS_EVT_ERRLOG, 0, mark)) != 0) return false;
    return srv.SawErrLog(mark);
  }

  zyndcs_test::ServerEnv env;
  ExpEventsExpServer srv;
  std::thread loop_;
};

TEST_F(ExpLoop, WaitingClientsAreAnsweredWhenTheirModulesEnd) {
  srv.Exposure().runMask = 0x3;
  Run();
  ExpEventsClient whole(srv.SrvCmdPort());
  ExpEventsClient second(srv.SrvCmdPort());
  ExpEventsClient first(srv.SrvCmdPort());
  ASSERT_TRUE(Park(whole, 0));
  ASSERT_TRUE(Park(second, 0x2));
  ASSERT_TRUE(Park(first, 0x1));

  zyndcsEXP& e = srv.Exposure();
  ASSERT_EQ(e.IssueEvt(StatusEvt(1, 512)), 0);
  EXPECT_EQ(second.Text(), "aborted") << "the status of its module";
  ASSERT_TRUE(Settled("after module 2"));
  EXPECT_FALSE(whole.HasReply());
  EXPECT_FALSE(first.HasReply());

  ASSERT_EQ(e.IssueEvt(StatusEvt(0, 128)), 0);
  EXPECT_EQ(first.Text(), "success") << "the status of its module";
  EXPECT_EQ(whole.Text(), "aborted") << "the status of the exposure";
  ASSERT_TRUE(Settled("end"));
  EXPECT_EQ(srv.Snapshot(srv.statuses), std::vector<std::string>{"aborted"});
}

// Many receiver threads write at once: file events, status events that make
// the main loop read the record's `ended` under the record's lock, a thread
// that holds that lock while it writes into the full channel, and two
// threads that take the server alone through the lock hand-shake again and
// again. Nothing may hang and no event may get lost.
TEST_F(ExpLoop, EventFloodWithLockHoldersAndHandshakesLosesNothing) {
  constexpr int kModules = 4;
  constexpr int kFilesPerModule = 1500;
  constexpr int kHeldRounds = 3;
  constexpr int kFilesWhileHeld = 2000;
  constexpr int kHandshakes = 25;
  srv.VerboseLevel(1);
  zyndcsEXP& e = srv.Exposure();
  e.runMask = (1u << kModules) - 1;
  Run();
  ExpEventsClient waiter(srv.SrvCmdPort());
  ASSERT_TRUE(Park(waiter, 0));

  HangGuard guard("event writers and the main loop block each other");
  std::vector<std::thread> writers;
  for (int m = 0; m < kModules; ++m) {
    writers.emplace_back([&e, m] {
      for (int i = 0; i < kFilesPerModule; ++i) {
        e.IssueEvt(StatusEvt(m, 0, "/data/m" + std::to_string(m) + "_" + std::to_string(i) + ".fits"));
        if (i % 16 == 0) e.IssueEvt(StatusEvt(m, ZYNDCS_EXP_TRANSFERRING));
      }
    });
  }
  writers.emplace_back([&e] {
    for (int r = 0; r < kHeldRounds; ++r) {
      e.lock->Lock();
      e.IssueEvt(StatusEvt(0, ZYNDCS_EXP_TRANSFERRING));
      for (int i = 0; i < kFilesWhileHeld; ++i)
        e.IssueEvt(StatusEvt(0, 0, "/data/held" + std::to_string(r) + "_" + std::to_string(i) + ".fits"));
      e.lock->Unlock();
    }
  });
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&] {
      for (int r = 0; r < kHandshakes; ++r) {
        e.IssueEvt(TypedEvt(ZYNDCS_EVT_LOCK));
        e.lockAck->Wait();
        const int now = ++inside;
        mostInside = std::max(mostInside.load(), now);
        std::this_thread::yield();
        --inside;
        e.IssueEvt(TypedEvt(ZYNDCS_EVT_UNLOCK));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int m = 0; m < kModules; ++m) ASSERT_EQ(e.IssueEvt(StatusEvt(m, ZYNDCS_EXP_COMPLETED)), 0);

  EXPECT_EQ(waiter.Text(), "success");
  ASSERT_TRUE(Settled("flood done"));
  const int files = kModules * kFilesPerModule + kHeldRounds * kFilesWhileHeld;
  EXPECT_EQ(static_cast<int>(srv.Snapshot(srv.files).size()), files);
  EXPECT_EQ(srv.FilesSaved(), static_cast<unsigned>(files));
  EXPECT_EQ(e.fileCount, files);
  EXPECT_EQ(srv.Snapshot(srv.statuses), (std::vector<std::string>{"transferring", "success"}));
  EXPECT_EQ(mostInside.load(), 1) << "one thread at a time owns the server";
  EXPECT_EQ(srv.Count("zyndcsSRV: LOCKED!\n"), 2 * kHandshakes);
  EXPECT_EQ(srv.Count("zyndcsSRV: UNLOCKED!\n"), 2 * kHandshakes);
}

}  // namespace
