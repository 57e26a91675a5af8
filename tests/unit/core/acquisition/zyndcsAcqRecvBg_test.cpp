// Guiding between exposures: the background receiver of the acquisition
// proxy against the real simulated acquisition process (zynppSim,
// free-running, offset frames switched on). Covered:
// - every offset frame becomes a guiding event (type 2) with the three
//   floats as the simulator sent them (checked against the simulator's
//   pattern, zynppPattern.h, not against the receiver) and the frame's time
//   stamp, while the DIT frames in between are skipped;
// - offset frames that come while `guiding` is off are skipped as well;
// - a wake-up that comes with a frame: the frame is handled, the thread
//   ends, and the data link is left with nothing under way, so that the
//   next reader gets the next frame;
// - who starts it: Guiding(1) (not during a transfer, not without a
//   process), the launch, the end of the exposure receiver; a second start
//   starts no second thread; a failed start clears the wish; with a data
//   protocol below 1 the stop releases the process's queue;
// - a whole exposure after guiding stores all its frames, and guiding
//   resumes after it;
// - errors: the test error 1024 and a broken link end the thread with a
//   type-2 event (ioError 1), a failed first request with a type-1 event,
//   and an offset event that cannot be sent fails the next transfer start.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyndcsAcqExposeKit.h"
#include "zyndcsAcqKit.h"
#include "zynb/zynbSEM.h"
#include "zynpp/zynppInt.h"
#include "zynpp/zynppPattern.h"
#include "zynpp/zynppWire.h"

namespace {

using zyndcs_acqtest::SimAcq;
using zyndcs_acqtest::SimProgram;

// Upper bound of a wait for something the threads do by themselves; a
// safety net against hanging, never a timing the test depends on.
constexpr int kAcqRecvBgOffsetsPatienceMs = 20000;

double WallSeconds() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_usec);
}

// The counter of the simulator's offset frame whose three values (row 1 of
// a frame of width 3) are `v`; -1 when no frame carries them.
long OffsetCounter(const std::array<float, 3>& v) {
  for (uint32_t c = 0; c < kZynppPatternPeriod; ++c) {
    bool all = true;
    for (int x = 1; x <= 3 && all; ++x)
      all = static_cast<float>(zynppPixelValue(c, x, 1, 3)) == v[static_cast<size_t>(x - 1)];
    if (all) return static_cast<long>(c);
  }
  return -1;
}

class GuideRig {
 public:
  explicit GuideRig(const std::string& simOptions = "") {
    if (!simOptions.empty()) sim.acq->extraOpts += " " + simOptions;
  }

  zyndcsACQ& Acq() { return *sim.acq; }

  // Launches the simulator (with `faults`) and switches offset frames on.
  void Launch(const std::string& faults = "") {
    ASSERT_EQ(sim.Launch(faults), 0) << Acq().ErrMsg();
    ASSERT_EQ(Acq().FrameGen("OFFSET", 1), 0) << Acq().ErrMsg();
  }

  // The next event of the module; false when none came within `ms`.
  bool Next(zyndcs_expevt_t& ev, int ms = kAcqRecvBgOffsetsPatienceMs) {
    if (!SimAcq::Readable(Acq().Exposure()->readFd, ms)) return false;
    return Acq().Exposure()->RecvEvt(&ev) == 0;
  }
  // No event waits in the channel now.
  bool Quiet() { return !SimAcq::Readable(Acq().Exposure()->readFd, 0); }

  // Waits until the background receiver has ended by itself.
  bool BgEnded() {
    for (int i = 0; i < kAcqRecvBgOffsetsPatienceMs && Acq().RecvBgOn_() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Acq().RecvBgOn_() == 0;
  }

  // Bytes waiting on the proxy's data link.
  int Pending() {
    int n = -1;
    ::ioctl(Acq().data.Fd(), FIONREAD, &n);
    return n;
  }

  void SetGuidingField(int on) {
    zynbSemGuard guard(&Acq().StatsLock());
    Acq().guiding = on;
  }

  SimAcq sim;
};

}  // namespace

// ---- offset frames ----

TEST(AcqRecvBgOffsets, EveryOffsetFrameBecomesAnEventWithItsFloatsAndTimeStamp) {
  ACQTEST_NEED_SIM();
  GuideRig rig;
  rig.Launch();
  zyndcsACQ& acq = rig.Acq();
  ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
  ASSERT_NE(acq.bgThread, nullptr);
  EXPECT_EQ(acq.RecvBgOn_(), 1);
  EXPECT_EQ(acq.Transferring(), 0);
  // A second start finds it running.
  zynbTHREAD* running = acq.bgThread.get();
  EXPECT_EQ(acq.RecvBgStart_(), 1);
  EXPECT_EQ(acq.bgThread.get(), running);

  const double before = WallSeconds();
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  // Each cycle holds a DIT frame, then an offset frame: consecutive
  // counters show that no cycle was missed and every DIT frame was skipped.
  long last = -1;
  double lastStamp = before;
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    zyndcs_expevt_t ev;
    ASSERT_TRUE(rig.Next(ev));
    EXPECT_EQ(ev.type, ZYNDCS_EVT_GUIDING);
    EXPECT_EQ(ev.instance, 0u);
    EXPECT_EQ(ev.status, 0u);
    EXPECT_EQ(ev.error, 0);
    EXPECT_EQ(ev.ioError, 0u);
    EXPECT_EQ(ev.text, "");
    const long counter = OffsetCounter(ev.ag.offset);
    ASSERT_GE(counter, 0) << ev.ag.offset[0] << " " << ev.ag.offset[1] << " " << ev.ag.offset[2];
    if (last >= 0) {
      EXPECT_EQ(counter, last + 1);
    }
    last = counter;
    EXPECT_GE(ev.ag.timeStamp, lastStamp);
    EXPECT_LE(ev.ag.timeStamp, WallSeconds());
    lastStamp = ev.ag.timeStamp;
  }
  ASSERT_EQ(acq.Guiding(0), 0);
  EXPECT_EQ(acq.bgThread, nullptr);
  EXPECT_EQ(acq.RecvBgOn_(), 0);
  EXPECT_EQ(acq.guiding, 0);
  EXPECT_TRUE(rig.sim.service.errors.empty());
}

TEST(AcqRecvBgOffsets, OffsetFramesWhileGuidingIsOffAreSkipped) {
  ACQTEST_NEED_SIM();
  GuideRig rig;
  rig.Launch();
  zyndcsACQ& acq = rig.Acq();
  ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
  rig.SetGuidingField(0);
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  // The process makes a cycle only when the receiver asks: a count that
  // goes on rising shows the receiver taking (skipping) the frames.
  constexpr int kCycles = 20;
  zynpp_cfg_t cfg;
  for (int i = 0; i < kAcqRecvBgOffsetsPatienceMs; ++i) {
    ASSERT_EQ(acq.GetServiceConfig(&cfg), 0) << acq.ErrMsg();
    if (cfg.recvFrames[0] >= kCycles) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(cfg.recvFrames[0], kCycles);
  EXPECT_TRUE(rig.Quiet());
  // Guiding on again: the same receiver turns the next offset frames into events.
  rig.SetGuidingField(1);
  zyndcs_expevt_t ev;
  ASSERT_TRUE(rig.Next(ev));
  EXPECT_EQ(ev.type, ZYNDCS_EVT_GUIDING);
  EXPECT_GE(OffsetCounter(ev.ag.offset), kCycles - 1);
}

// The frame in hand when the wake-up comes is the offset frame of cycle 0:
// held at the statistics lock, the receiver sees the wake-up either with
// that frame or with the one after it; either way the offset frame gives
// its event and the thread ends without leaving anything on the link.
TEST(AcqRecvBgOffsets, WakeUpWithAFrameHandlesTheFrameAndLeavesACleanLink) {
  ACQTEST_NEED_SIM();
  GuideRig rig("-q 4 -nx 8 -ny 8");  // frames travel ahead of the requests
  rig.Launch();
  zyndcsACQ& acq = rig.Acq();
  zyndcsACQ_DATA& data = acq.data;
  // Cycle 0's DIT frame is taken here, then production stops: the next
  // frame this link is offered is cycle 0's offset frame.
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  ASSERT_EQ(data.Request(-1), 0) << data.ErrMsg();
  ASSERT_EQ(data.Wait(), 0) << data.ErrMsg();
  ASSERT_EQ(data.FrameType(), 0x2u);
  ASSERT_EQ(data.FrameCounter(), 0);
  ASSERT_EQ(data.Skip(), 0) << data.ErrMsg();
  ASSERT_EQ(acq.Stop(), 0) << acq.ErrMsg();
  std::string text;
  ASSERT_EQ(zynppCancelReq(data.Fd(), static_cast<int>(::getpid()), text), 0) << text;

  rig.SetGuidingField(1);
  {
    zynbSemGuard hold(&acq.StatsLock());
    ASSERT_EQ(acq.RecvBgStart_(), 1);
    const int offsetFrame = static_cast<int>(zynpp::wire::kDataHeadSize + 12);
    for (int i = 0; i < kAcqRecvBgOffsetsPatienceMs && rig.Pending() < offsetFrame; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(rig.Pending(), offsetFrame);
    const uint32_t word = 1;
    ASSERT_EQ(::write(acq.bgThread->FdOut(), &word, sizeof word), 4);
  }
  zyndcs_expevt_t ev;
  ASSERT_TRUE(rig.Next(ev));
  EXPECT_EQ(ev.type, ZYNDCS_EVT_GUIDING);
  EXPECT_EQ(ev.ioError, 0u);
  EXPECT_EQ(OffsetCounter(ev.ag.offset), 0);
  ASSERT_TRUE(rig.BgEnded());
  EXPECT_NE(acq.bgThread, nullptr);  // ended, the handle waits for the stop
  EXPECT_TRUE(rig.Quiet());
  EXPECT_EQ(acq.RecvBgStop_(), 1);
  EXPECT_EQ(acq.bgThread, nullptr);
  // Nothing under way: the next request is answered by cycle 1 (offered
  // again when it was made before the stop, made now otherwise).
  EXPECT_EQ(rig.Pending(), 0);
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  ASSERT_EQ(data.Request(-1), 0) << data.ErrMsg();
  ASSERT_EQ(data.Wait(), 0) << data.ErrMsg();
  ASSERT_TRUE(data.Valid());
  EXPECT_EQ(data.FrameCounter(), 1);
  data.Cancel();
}

// ---- who starts and stops it ----

TEST(AcqRecvBgControl, GuidingWithoutProcessOrDuringATransferOnlyRecordsTheWish) {
  ACQTEST_NEED_SIM();
  {
    SCOPED_TRACE("without a process: the launch starts it");
    GuideRig rig;
    zyndcsACQ& acq = rig.Acq();
    ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
    EXPECT_EQ(acq.guiding, 1);
    EXPECT_EQ(acq.bgThread, nullptr);
    rig.Launch();
    EXPECT_NE(acq.bgThread, nullptr);
    EXPECT_EQ(acq.RecvBgOn_(), 1);
    // The abort takes it down with the data connection.
    acq.Abort();
    EXPECT_EQ(acq.bgThread, nullptr);
    EXPECT_EQ(acq.RecvBgOn_(), 0);
  }
  {
    SCOPED_TRACE("during a transfer: the end of the exposure receiver starts it");
    GuideRig rig;
    rig.Launch();
    zyndcsACQ& acq = rig.Acq();
    ASSERT_EQ(acq.Transfer(1), 0) << acq.ErrMsg();
    ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
    EXPECT_EQ(acq.bgThread, nullptr);
    ASSERT_EQ(acq.Transfer(0), 0) << acq.ErrMsg();
    EXPECT_EQ(acq.recvThread, nullptr);
    EXPECT_NE(acq.bgThread, nullptr);
    EXPECT_EQ(acq.RecvBgOn_(), 1);
    // Starting the exposure receiver stops it first.
    ASSERT_EQ(acq.StartTransferring(), 0) << acq.ErrMsg();
    EXPECT_EQ(acq.bgThread, nullptr);
    EXPECT_EQ(acq.Transferring(), 1);
  }
  {
    SCOPED_TRACE("a start that fails clears the wish and says why");
    GuideRig rig;
    rig.Launch();
    zyndcsACQ& acq = rig.Acq();
    acq.data.Close();
    EXPECT_EQ(acq.Guiding(1), -1);
    EXPECT_STREQ(acq.ErrMsg(), "data connection not established");
    EXPECT_EQ(acq.guiding, 0);
    EXPECT_EQ(acq.bgThread, nullptr);
    EXPECT_EQ(acq.bgRecv.errText, "");
  }
}

// A process of data protocol 0 releases its frame queue only on a request:
// a receiver that ends after an error sends one and withdraws it, and the
// link is left with nothing under way.
TEST(AcqRecvBgControl, EndWithAnOldDataProtocolReleasesTheQueueAndLeavesACleanLink) {
  ACQTEST_NEED_SIM();
  GuideRig rig;
  rig.Launch();
  zyndcsACQ& acq = rig.Acq();
  acq.data.protocolVersion = 0;
  acq.SimError(1024);
  ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  zyndcs_expevt_t ev;
  ASSERT_TRUE(rig.Next(ev));
  EXPECT_EQ(ev.ioError, 1u);
  EXPECT_EQ(ev.text, "test error - data i/o failed");
  ASSERT_TRUE(rig.BgEnded());
  EXPECT_FALSE(acq.data.RequestPending());
  EXPECT_EQ(rig.Pending(), 0);
  ASSERT_EQ(acq.data.Request(-1), 0) << acq.data.ErrMsg();
  ASSERT_EQ(acq.data.Wait(), 0) << acq.data.ErrMsg();
  EXPECT_TRUE(acq.data.Valid());
  acq.data.Cancel();
}

TEST(AcqRecvBgControl, AnExposureAfterGuidingStoresAllFramesAndGuidingResumes) {
  ACQTEST_NEED_SIM();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zyn-recvbg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    zyndcs_exposekit::ExposePlan plan;
    plan.dataDir = dir.string();
    plan.frames = 3;
    zyndcs_exposekit::ExposeRig rig(plan);
    ASSERT_EQ(rig.Launch(), "");
    zyndcsACQ& acq = rig.Acq();
    ASSERT_EQ(acq.FrameGen("OFFSET", 1), 0) << acq.ErrMsg();
    ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
    ASSERT_EQ(acq.RecvBgOn_(), 1);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("exposure " + std::to_string(round));
      const zyndcs_exposekit::ExposeResult result = rig.Expose();
      ASSERT_EQ(result.error, "");
      EXPECT_EQ(result.Final(), ZYNDCS_EXP_COMPLETED);
      const std::vector<std::string> files = result.Files();
      ASSERT_EQ(files.size(), 3u);
      for (const std::string& f : files) {
        zyndcs_exposekit::FitsReader fits(f);
        EXPECT_EQ(fits.error, "") << f;
        ASSERT_EQ(fits.units.size(), 1u) << f;
        EXPECT_EQ(fits.units[0].cards["NAXIS1"], "64") << f;
      }
      // The exposure receiver started guiding again before its last event.
      EXPECT_EQ(acq.Transferring(), 0);
      EXPECT_EQ(acq.RecvBgOn_(), 1);
      zyndcs_expevt_t ev;
      do {
        ASSERT_EQ(rig.NextEvent(ev), "");
      } while (ev.type != ZYNDCS_EVT_GUIDING);
      EXPECT_EQ(ev.ioError, 0u);
      EXPECT_GE(OffsetCounter(ev.ag.offset), 0);
    }
    EXPECT_TRUE(rig.Errors().empty());
  }
  std::filesystem::remove_all(dir);
}

// ---- errors ----

TEST(AcqRecvBgErrors, TestAndLinkErrorsEndTheThreadWithAGuidingErrorEvent) {
  ACQTEST_NEED_SIM();
  struct Case {
    const char* name;
    const char* faults;
    bool armTestError;
    const char* text;  // the event's text begins with it
  };
  const Case cases[] = {
      {"test error 1024", "", true, "test error - data i/o failed"},
      {"data link closed", "close data", false, "error reading frame header - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideRig rig;
    rig.Launch(c.faults);
    zyndcsACQ& acq = rig.Acq();
    if (c.armTestError) acq.SimError(1024);
    ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
    ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
    zyndcs_expevt_t ev;
    ASSERT_TRUE(rig.Next(ev));
    EXPECT_EQ(ev.type, ZYNDCS_EVT_GUIDING);
    EXPECT_EQ(ev.ioError, 1u);
    EXPECT_EQ(ev.text.rfind(c.text, 0), 0u) << ev.text;
    ASSERT_TRUE(rig.BgEnded());
    EXPECT_EQ(acq.SimErrorFlag(0), 0);
    // The error went to the main loop: the stop reports none, the wish stays.
    EXPECT_EQ(acq.RecvBgStop_(), 1);
    EXPECT_EQ(acq.guiding, 1);
  }
}

TEST(AcqRecvBgErrors, AFailedFirstRequestGivesAStatusEventWithIoError) {
  ACQTEST_NEED_SIM();
  GuideRig rig;
  rig.Launch();
  zyndcsACQ& acq = rig.Acq();
  // A request waits on a link that the process then drops: withdrawing it,
  // the receiver's first request fails.
  ASSERT_EQ(acq.data.Request(-1), 0) << acq.data.ErrMsg();
  ASSERT_EQ(acq.data.Kill(1), 0) << acq.data.ErrMsg();
  ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
  zyndcs_expevt_t ev;
  ASSERT_TRUE(rig.Next(ev));
  EXPECT_EQ(ev.type, ZYNDCS_EVT_STATUS);
  EXPECT_EQ(ev.ioError, 1u);
  EXPECT_NE(ev.text, "");
  ASSERT_TRUE(rig.BgEnded());
}

TEST(AcqRecvBgErrors, AnOffsetEventThatCannotBeSentFailsTheNextTransferStart) {
  ACQTEST_NEED_SIM();
  GuideRig rig;
  rig.Launch();
  zyndcsACQ& acq = rig.Acq();
  // The main loop's end of the event channel reads no more.
  ASSERT_EQ(::shutdown(acq.Exposure()->readFd, SHUT_RD), 0);
  ASSERT_EQ(acq.Guiding(1), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  ASSERT_TRUE(rig.BgEnded());
  EXPECT_EQ(acq.StartTransferring(), -1);
  EXPECT_EQ(std::string(acq.ErrMsg()).rfind("offset event error - ", 0), 0u) << acq.ErrMsg();
  EXPECT_EQ(acq.bgThread, nullptr);
  // The failure is reported once: the next start goes ahead.
  EXPECT_EQ(acq.StartTransferring(), 0) << acq.ErrMsg();
}
