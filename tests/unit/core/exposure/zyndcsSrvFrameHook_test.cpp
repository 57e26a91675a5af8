// The frame handler and FITS merger entries that acquisition receiver
// threads call: counting, when the installed exposure driver takes part,
// how its results and error text come back, the signal mask of the calling
// thread and the serialisation of the driver's work.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_finfo_t.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"
#include "zynbParamNames.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;

// With a null new set, pthread_sigmask only reads the mask and ignores SIG_BLOCK. The answer holds
// for the calling thread alone, so it depends on where this is called from.
bool AlarmBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGALRM) == 1;
}

// Runs `body` on a thread that blocks SIGALRM, as receiver threads do.
template <typename Body>
void OnReceiverThread(Body body) {
  // The mask is changed inside the new thread, so the test's own thread keeps its signals. The
  // join before returning lets `body` capture the caller's locals by reference.
  std::thread thread([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    body();
  });
  thread.join();
}

// A driver whose results are set by the test; it records its calls and
// whether they overlapped.
class ScriptedDriver : public zyndcsEXPDRV {
 public:
  ScriptedDriver() : zyndcsEXPDRV(zynb_fb_t{}) {}

  // The plain fields are written between Enter and Leave without a lock of their own, so they rely
  // on the server letting one call in at a time.
  int Process(void* frame, zyndcs_finfo_t* finfo) override {
    Enter();
    lastFrame = frame;
    lastName = finfo != nullptr ? finfo->name : "";
    alarmBlockedInside = AlarmBlocked();
    ++processCalls;
    Leave();
    return Answer();
  }
  int MergeFits(zynbFITS* header) override {
    Enter();
    ++mergeCalls;
    alarmBlockedInside = AlarmBlocked();
    // Exactly one card, so the header's card count shows whether a merge reached the driver.
    if (header != nullptr) header->Add("DET.DRV.MARK", 1, "added by the driver");
    Leave();
    return Answer();
  }

  int result = 0;
  std::atomic<int> processCalls{0};
  std::atomic<int> mergeCalls{0};
  std::atomic<bool> overlapped{false};
  // Starts as true, so a false seen later must come from a call that ran with SIGALRM unblocked.
  bool alarmBlockedInside = true;
  void* lastFrame = nullptr;
  std::string lastName;

 private:
  // Only -1 and -4 set an error text. Other codes, such as -2, come back bare, which lets the
  // table check results that carry no text.
  int Answer() {
    if (result == -1 || result == -4) ErrMsg("driver refused frame (%d)", result);
    return result;
  }
  // fetch_add returns the count before the increment: 0 for a lone caller, 1 if another call is
  // still between Enter and Leave. The flag is never cleared, so a single overlap is enough to
  // fail the test. The yield gives other threads a chance to run into the section.
  void Enter() {
    if (inside_.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
  }
  void Leave() { inside_.fetch_sub(1); }
  std::atomic<int> inside_{0};
};

class FrameHook : public ::testing::Test {
 protected:
  // Ownership moves to the server; the raw pointer is only for scripting and inspecting the driver
  // while the server holds it.
  ScriptedDriver* Install() {
    auto driver = std::make_unique<ScriptedDriver>();
    ScriptedDriver* raw = driver.get();
    srv_.ExpDrv(std::move(driver));
    return raw;
  }
  // Reads the counter out of the server's info text. The label with its padding is 22 characters
  // long, hence the offset, and both must change together. stoul stops at the first non-digit, so
  // text after the number does no harm.
  unsigned Counted() {
    zynbReply info(zyndcsSRV::kReplySize);
    srv_.Info(info);
    const std::string& text = info.Text();
    const size_t at = text.find("Frames processed:     ");
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(text.substr(at + 22)));
  }

  RecordingServer srv_;
  zyndcs_finfo_t finfo_;
};

TEST_F(FrameHook, WithoutDriverFramesAreOnlyCounted) {
  finfo_.name = "DIT";
  std::string errText;
  const unsigned before = Counted();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(srv_.FrameHandler(nullptr, &finfo_, errText), 0);
  EXPECT_EQ(Counted(), before + 3);
  EXPECT_TRUE(errText.empty());

  zynbFITS header;
  EXPECT_EQ(srv_.FitsMerger(&header, errText), 0);
  EXPECT_EQ(header.NumCards(), 0);
}

// One row drives both entries, the frame handler and the FITS merger, with the same expectations.
struct HookCase {
  const char* what;
  int alwaysProcess;
  int step;
  int result;       // what the driver answers
  int expected;     // what the hook answers
  bool called;
  bool withText;    // the driver's text reaches the caller
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description in failure
// messages.
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.what; }

class FrameHookTable : public FrameHook, public ::testing::WithParamInterface<HookCase> {};

TEST_P(FrameHookTable, DriverTakesPartAndItsResultComesBack) {
  const HookCase& c = GetParam();
  ScriptedDriver* driver = Install();
  driver->alwaysProcess = c.alwaysProcess;
  driver->step = c.step;
  driver->result = c.result;
  finfo_.name = "STDEV";
  int frame = 0;

  std::string errText;
  EXPECT_EQ(srv_.FrameHandler(&frame, &finfo_, errText), c.expected);
  EXPECT_EQ(driver->processCalls, c.called ? 1 : 0);
  if (c.called) {
    EXPECT_EQ(driver->lastFrame, &frame);
    EXPECT_EQ(driver->lastName, "STDEV");
  }
  const std::string text = c.withText ? zynbFmt("driver refused frame (%d)", c.result) : std::string();
  EXPECT_EQ(errText, text);

  // A separate string, so text left by the frame handler cannot pass for the merger's.
  std::string mergeText;
  zynbFITS header;
  EXPECT_EQ(srv_.FitsMerger(&header, mergeText), c.expected);
  EXPECT_EQ(driver->mergeCalls, c.called ? 1 : 0);
  EXPECT_EQ(header.NumCards(), c.called ? 1 : 0);
  EXPECT_EQ(mergeText, text);
  // Checked in every row, including those where the driver is not called.
  EXPECT_EQ(header.Dictionary(), &srv_.Dictionary()) << "the server's dictionary is attached";
}

// The driver is called when alwaysProcess is set or step is positive; 0 and -1 leave it out. The
// uncalled rows script -4 yet expect 0, so a wrongly made call would show up in the result as well
// as in the count.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameHookTable,
    ::testing::Values(HookCase{"idle driver", 0, 0, -4, 0, false, false},
                      HookCase{"failed sequence", 0, -1, -4, 0, false, false},
                      HookCase{"running sequence", 0, 2, 0, 0, true, false},
                      HookCase{"running sequence, driver fails", 0, 1, -4, -4, true, true},
                      HookCase{"always processing, driver fails", 1, 0, -1, -1, true, true},
                      HookCase{"other results pass without text", 0, 1, -2, -2, true, false},
                      HookCase{"consumed frame", 1, 0, -3, -3, true, false}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return zynbParamName(info.param.what); });

TEST_F(FrameHook, BaseDriverLeavesTheHeaderAlone) {
  auto driver = std::make_unique<zyndcsEXPDRV>(zynb_fb_t{});
  // A positive step makes the driver take part, so the zero results come from the base class's own
  // methods.
  driver->step = 1;
  srv_.ExpDrv(std::move(driver));
  zynbFITS header;
  std::string errText;
  EXPECT_EQ(srv_.FitsMerger(&header, errText), 0);
  EXPECT_EQ(header.NumCards(), 0);
  EXPECT_EQ(srv_.FrameHandler(nullptr, &finfo_, errText), 0);
}

TEST_F(FrameHook, AlarmIsUnblockedOnlyForTheCall) {
  ScriptedDriver* driver = Install();
  driver->step = 1;
  OnReceiverThread([&] {
    std::string errText;
    zynbFITS header;
    EXPECT_EQ(srv_.FrameHandler(nullptr, &finfo_, errText), 0);
    EXPECT_FALSE(driver->alarmBlockedInside) << "frame handler";
    EXPECT_TRUE(AlarmBlocked()) << "the receiver's mask is back after the frame handler";
    // Set back to true because the frame handler call left it false; otherwise the merger check
    // would pass on the old value.
    driver->alarmBlockedInside = true;
    EXPECT_EQ(srv_.FitsMerger(&header, errText), 0);
    EXPECT_FALSE(driver->alarmBlockedInside) << "FITS merger";
    EXPECT_TRUE(AlarmBlocked()) << "the receiver's mask is back after the FITS merger";
  });
}

TEST_F(FrameHook, DriverWorkOfSeveralReceiversNeverOverlaps) {
  ScriptedDriver* driver = Install();
  driver->alwaysProcess = 1;
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> receivers;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    receivers.emplace_back([&, t] {
      zyndcs_finfo_t info;
      std::string errText;
      for (int i = 0; i < kFrames; ++i) {
        // Threads with even and odd `t` start on different entries, so frame handling and merging
        // compete with each other too. Each thread makes 100 calls of either kind.
        if ((i + t) % 2 == 0) {
          srv_.FrameHandler(nullptr, &info, errText);
        } else {
          zynbFITS header;
          srv_.FitsMerger(&header, errText);
        }
      }
    });
  }
  for (std::thread& r : receivers) r.join();
  EXPECT_FALSE(driver->overlapped);
  // alwaysProcess lets every call through, so the two counters must add up to 4 * 200 = 800; a
  // smaller sum would mean a call was dropped instead of waiting its turn.
  EXPECT_EQ(driver->processCalls + driver->mergeCalls, kThreads * kFrames);
}

}  // namespace
