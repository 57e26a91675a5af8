// The exposure receiver of the acquisition proxy against the real simulated
// acquisition process (zynppSim, free-running): transfer control, the frame
// decision (setup identifiers, break counts, frames outside exposures),
// chip bands, windows and image operations, the frame handler's results,
// storage failures, aborts, the test errors, and the events on the
// exposure record's channel. Storage is replaced by a recording double, so
// every frame the receiver hands over is checked pixel by pixel against the
// simulator's pattern (big-endian FITS order after the unsigned conversion).
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsACQ_DATA.h"
#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyndcsAcqKit.h"
#include "zyndcsFrameStallKit.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppPattern.h"

namespace {

using zyndcs_acqtest::SimProgram;

struct StoredFrame {
  zyndcs_finfo_t info;
  std::vector<uint8_t> pixels;  // empty for a frame kept by the process
  int tmp = 0;
};

// The proxy with storage replaced by a recorder. The receiver calls Store,
// so the double ends the receiver before its own members go.
class AcqRecvFrameRecordingAcq : public zyndcsACQ {
 public:
  using zyndcsACQ::zyndcsACQ;
  ~AcqRecvFrameRecordingAcq() override { StopTransferring(); }

  int Store(uint8_t* data, const zyndcs_finfo_t& info, std::string& name, int tmp) override {
    std::lock_guard<std::mutex> lock(mutex_);
    name.clear();
    if (failStore) return SetErr("disk full");
    StoredFrame frame{info, {}, tmp};
    if (data != nullptr) {
      const size_t size = static_cast<size_t>(info.nx) * info.ny * (info.bitpix < 0 ? -info.bitpix : info.bitpix) / 8;
      frame.pixels.assign(data, data + size);
    }
    stored.push_back(std::move(frame));
    name = zynbFmt("/virtual/frame%02zu%s.fits", stored.size(), tmp != 0 ? "_tmp" : "");
    return Success();
  }

  std::vector<StoredFrame> Stored() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored;
  }

  bool failStore = false;  // set before the receiver runs

 private:
  std::mutex mutex_;
  std::vector<StoredFrame> stored;
};

// The server side: frame handler with a chosen answer, error states; the
// handler can hold the receiver on a frame (stall).
class AcqRecvFrameService : public zyndcsACQ_SERVICE {
 public:
  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  int ParamLookup(const char*, std::string&, int) override { return 0; }
  int FrameHandler(void*, zyndcs_finfo_t* finfo, std::string& errText) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handled.push_back(*finfo);
      if (!handlerFile.empty()) finfo->handlerFile = handlerFile;
      if (!handlerMsg.empty()) errText = handlerMsg;
    }
    stall.Pass();
    return handlerResult;
  }
  int FitsMerger(zynbFITS*, std::string&) override { return 0; }
  void AcqError(const char* text, int code, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors.emplace_back(text, code);
  }
  std::vector<zyndcs_finfo_t> Handled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handled;
  }
  std::vector<std::pair<std::string, int>> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors;
  }

  // Set before the receiver runs.
  int handlerResult = 0;
  std::string handlerFile;
  std::string handlerMsg;
  zyndcs_test::FrameStall stall;

 private:
  std::mutex mutex_;
  std::vector<zyndcs_finfo_t> handled;
  std::vector<std::pair<std::string, int>> errors;
};

struct Evt {
  unsigned status;
  std::string text;
  int error;
  unsigned ioError;
};

// Upper bound of a wait for something the receiver does by itself; a
// safety net against hanging, never a timing the test depends on.
constexpr int kAcqRecvFramePatienceMs = 20000;

class AcqRecvFrameRig {
 public:
  explicit AcqRecvFrameRig(const std::string& simOptions = "") {
    zyndcs_acq_cfg_t cfg;
    cfg.host = "localhost";
    acq = std::make_unique<AcqRecvFrameRecordingAcq>(cfg, &list);
    acq->VerboseLevel(0);
    acq->extraOpts = "-st 0 " + simOptions;
    acq->AttachServices(&service);
  }
  ~AcqRecvFrameRig() {
    if (puller) puller->Close();
    if (acq->Status() != zyndcsACQ::kIdle) acq->Stop();
    acq.reset();
  }

  int Launch() { return acq->Exec(SimProgram().c_str()); }

  // Makes frame type `type` (bit index `idx`) the stored type of an active
  // exposure of setup `setup`, as an exposure start does.
  void Expose(int breakCount, int setup = 1, int idx = 1) {
    acq->SetupId(setup);
    zynbSemGuard guard(&acq->StatsLock());
    for (zyndcs_framedef_t& d : acq->frameDef) {
      d.nStored = d.nReceived = d.burstDone = d.initCounter = 0;
      d.frameNo = 0;
    }
    zyndcs_framedef_t& def = acq->frameDef[static_cast<size_t>(idx)];
    def.store = 1;
    def.gen = 1;
    def.breakCount = breakCount;
    acq->expMode = 1;
    acq->framesLost = 0;
    acq->expActive = 1;
  }
  // Takes n frames off the process with a data client of the test's own.
  // The process runs free: each is a new cycle, made for this client alone.
  // The client stays connected for later pulls: the process frees a
  // client's slot only some time after it disconnects, so a new client
  // right after could find every slot still taken.
  void Pull(int n) {
    if (!puller) {
      zyndcs_acq_cfg_t cfg;
      cfg.host = "localhost";
      cfg.dataPort = acq->dataPort;
      puller = std::make_unique<zyndcsACQ_DATA>(cfg);
      ASSERT_EQ(puller->Open(), puller->Success()) << puller->ErrMsg();
    }
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(puller->Request(-1), puller->Success()) << puller->ErrMsg();
      ASSERT_EQ(puller->Wait(), puller->Success()) << puller->ErrMsg();
      ASSERT_TRUE(puller->Valid());
    }
  }
  // The setup identifier the process takes its frames with.
  void ProcessSetup(int id) { ASSERT_EQ(acq->SetParam("DET.SETUPID", std::to_string(id).c_str(), 1), 0); }

  // The next event of the module, false when none came.
  bool Next(Evt& out, int ms = kAcqRecvFramePatienceMs) {
    pollfd p{acq->Exposure()->readFd, POLLIN, 0};
    // Events kept behind the channel show on no descriptor.
    if (acq->Exposure()->Kept() == 0 && ::poll(&p, 1, ms) != 1) return false;
    zyndcs_expevt_t ev;
    if (acq->Exposure()->RecvEvt(&ev) != 0) return false;
    out = {ev.status, ev.text, ev.error, ev.ioError};
    return true;
  }
  // Events up to and including the exposure's final one (128, 256, 512).
  std::vector<Evt> UntilEnd() {
    std::vector<Evt> events;
    Evt e{};
    while (Next(e)) {
      events.push_back(e);
      if (e.status == 128 || e.status == 256 || e.status == 512) break;
    }
    return events;
  }
  // Waits until the receiver has ended by itself.
  bool ReceiverEnded() {
    for (int i = 0; i < kAcqRecvFramePatienceMs && acq->Transferring() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return acq->Transferring() == 0;
  }
  void Abort() {
    const uint32_t word = 1;
    ASSERT_EQ(::write(acq->recvThread->FdOut(), &word, sizeof word), 4);
  }

  zynbPARAM_LIST list;
  AcqRecvFrameService service;
  std::unique_ptr<AcqRecvFrameRecordingAcq> acq;
  std::unique_ptr<zyndcsACQ_DATA> puller;  // the test's own data client (Pull)
};

// The unsigned 16-bit value of a stored pixel (big-endian, offset by 32768).
uint32_t StoredValue(const StoredFrame& f, int col, int row) {
  const size_t at = 2 * (static_cast<size_t>(row) * f.info.nx + col);
  const uint16_t be = static_cast<uint16_t>(f.pixels[at] << 8 | f.pixels[at + 1]);
  return static_cast<uint16_t>(be ^ 0x8000u);
}

std::string Statuses(const std::vector<Evt>& events) {
  std::string text;
  for (const Evt& e : events) text += std::to_string(e.status) + ":" + e.text + " ";
  return text;
}

}  // namespace

// ---- transfer control ----

TEST(AcqRecvTransfer, OnWithoutProcessOnlyRecordsTheWishAndTheLaunchStartsTheReceiver) {
  ACQTEST_NEED_SIM();
  AcqRecvFrameRig rig;
  ASSERT_EQ(rig.acq->Transfer(1), 0);
  EXPECT_EQ(rig.acq->transfer, 1);
  EXPECT_EQ(rig.acq->recvThread, nullptr);
  ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
  EXPECT_EQ(rig.acq->Transferring(), 1);
  EXPECT_EQ(rig.acq->StartTransferring(), -1);
  EXPECT_STREQ(rig.acq->ErrMsg(), "data transfer is already started");
  // Between exposures "off" stops the receiver at once.
  ASSERT_EQ(rig.acq->Transfer(0), 0);
  EXPECT_EQ(rig.acq->recvThread, nullptr);
  EXPECT_EQ(rig.acq->Transferring(), 0);
}

TEST(AcqRecvTransfer, RefusesWithoutProcessAndAbortEndsTheReceiver) {
  ACQTEST_NEED_SIM();
  AcqRecvFrameRig rig;
  EXPECT_EQ(rig.acq->StartTransferring(), -1);
  EXPECT_STREQ(rig.acq->ErrMsg(), "acquisition process not launched");
  ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
  ASSERT_EQ(rig.acq->Transfer(1), 0);
  rig.acq->Abort();
  EXPECT_EQ(rig.acq->recvThread, nullptr);
  EXPECT_EQ(rig.acq->Transferring(), 0);
  EXPECT_EQ(rig.acq->data.Fd(), -1);
}

// ---- exposures ----

// "off" during an exposure lets the receiver finish it; with transfer on
// it stays for the next exposure. The last of three frames is announced by
// the completion event only, after a second status 64 before its accept.
TEST(AcqRecvExposure, BreakCountEndsTheExposureWithTheLastFileInTheCompletion) {
  ACQTEST_NEED_SIM();
  for (const bool stayOn : {true, false}) {
    SCOPED_TRACE(stayOn ? "transfer stays on" : "transfer off during the exposure");
    AcqRecvFrameRig rig;
    ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
    rig.ProcessSetup(1);
    ASSERT_EQ(rig.acq->Transfer(1), 0) << rig.acq->ErrMsg();
    rig.Expose(3);
    if (!stayOn) {
      ASSERT_EQ(rig.acq->Transfer(0), 0);
      EXPECT_NE(rig.acq->recvThread, nullptr);
    }
    ASSERT_EQ(rig.acq->Start(0), 0) << rig.acq->ErrMsg();
    const std::vector<Evt> events = rig.UntilEnd();
    EXPECT_EQ(Statuses(events), "64: 0:/virtual/frame01.fits 0:/virtual/frame02.fits 64: 128:/virtual/frame03.fits ");
    for (const Evt& e : events) EXPECT_EQ(e.error, -3);
    EXPECT_EQ(rig.acq->LastTransfer(), 1);

    const std::vector<StoredFrame> stored = rig.acq->Stored();
    ASSERT_EQ(stored.size(), 3u);
    for (size_t k = 0; k < stored.size(); ++k) {
      const StoredFrame& f = stored[k];
      EXPECT_EQ(f.tmp, 0);
      EXPECT_EQ(f.info.fileNo, static_cast<int>(k) + 1);
      EXPECT_EQ(f.info.counter, stored[0].info.counter + static_cast<int>(k));
      EXPECT_EQ(f.info.setupMatch, 1);
      EXPECT_EQ(f.info.chip, 0);
      EXPECT_EQ(f.info.bitpix, 16);
      EXPECT_DOUBLE_EQ(f.info.bzero, 32768.0);
      EXPECT_EQ(f.info.type, 0x2u);
      EXPECT_EQ(f.info.name, "DIT");
      EXPECT_EQ(f.info.utc.size(), 24u);
      ASSERT_EQ(f.pixels.size(), 128u * 128u * 2u);
      const uint32_t c = static_cast<uint32_t>(f.info.counter);
      for (const auto& [x, y] : {std::pair{1, 1}, {2, 1}, {128, 1}, {1, 2}, {77, 99}, {128, 128}})
        ASSERT_EQ(StoredValue(f, x - 1, y - 1), zynppPixelValue(c, x, y, 128)) << x << "," << y;
    }
    EXPECT_EQ(rig.acq->SizeRecorded(), 3u * 128u * 128u * 2u);
    if (stayOn) {
      EXPECT_EQ(rig.acq->Transferring(), 1);
      // The receiver serves the next exposure on the same connection.
      rig.Expose(2);
      EXPECT_EQ(Statuses(rig.UntilEnd()), "64: 0:/virtual/frame04.fits 64: 128:/virtual/frame05.fits ");
    } else {
      EXPECT_TRUE(rig.ReceiverEnded());
      // The handle left behind is replaced by a new start.
      EXPECT_EQ(rig.acq->StartTransferring(), 0) << rig.acq->ErrMsg();
    }
  }
}

TEST(AcqRecvExposure, FramesOfAnotherSetupAreSkippedAndNotCounted) {
  ACQTEST_NEED_SIM();
  AcqRecvFrameRig rig;
  ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
  rig.ProcessSetup(4);
  ASSERT_EQ(rig.acq->Transfer(1), 0);
  rig.Expose(2, 5);
  ASSERT_EQ(rig.acq->Start(0), 0);
  // Let the process produce frames of its old setup for a while.
  for (int i = 0; i < kAcqRecvFramePatienceMs && rig.acq->DmaCnt(0) < 20; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(rig.acq->DmaCnt(0), 20u);
  Evt e{};
  EXPECT_FALSE(rig.Next(e, 0)) << "no event for skipped frames, got " << e.status;
  {
    zynbSemGuard guard(&rig.acq->StatsLock());
    EXPECT_EQ(rig.acq->frameDef[1].nReceived, 0);
    EXPECT_EQ(rig.acq->frameDef[1].frameNo, 0);
  }
  EXPECT_TRUE(rig.acq->Stored().empty());
  EXPECT_TRUE(rig.service.Handled().empty());
  rig.ProcessSetup(5);
  EXPECT_EQ(Statuses(rig.UntilEnd()), "64: 0:/virtual/frame01.fits 64: 128:/virtual/frame02.fits ");
}

TEST(AcqRecvExposure, FramesOutsideAnExposureAreHandledButNeitherStoredNorCounted) {
  ACQTEST_NEED_SIM();
  AcqRecvFrameRig rig;
  ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
  rig.ProcessSetup(1);
  rig.Expose(2, 1);
  {
    // A stored type of the current setup, but no exposure runs.
    zynbSemGuard guard(&rig.acq->StatsLock());
    rig.acq->expActive = 0;
  }
  ASSERT_EQ(rig.acq->Transfer(1), 0);
  ASSERT_EQ(rig.acq->Start(0), 0);
  for (int i = 0; i < kAcqRecvFramePatienceMs && rig.service.Handled().size() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rig.acq->Stop();
  const std::vector<zyndcs_finfo_t> handled = rig.service.Handled();
  ASSERT_GE(handled.size(), 5u);
  for (const zyndcs_finfo_t& f : handled) {
    EXPECT_EQ(f.setupMatch, 0);
    EXPECT_EQ(f.bitpix, -16);  // no conversion for frames that are not stored
  }
  EXPECT_TRUE(rig.acq->Stored().empty());
  Evt e{};
  EXPECT_FALSE(rig.Next(e, 0));
  zynbSemGuard guard(&rig.acq->StatsLock());
  EXPECT_EQ(rig.acq->frameDef[1].nReceived, 0);
}

// Frames the process drops count as lost only when they belong to the
// running exposure: not outside an exposure, not for frames of another
// setup, and not for those of the setup before when the first stored frame
// follows them. The receiver is held in the frame handler on one frame
// while a second data client takes many frames off the free-running
// process, each a new cycle: far more than the held receiver has asked for
// ahead, so with a ring of one cycle the process drops frames it would have
// offered to the receiver.
TEST(AcqRecvExposure, OnlyFramesDroppedFromTheExposureAreLost) {
  ACQTEST_NEED_SIM();
  enum class Where { kOutside, kOtherSetup, kBeforeFirst, kBetweenStored };
  struct Case {
    const char* what;
    Where where;
    bool lost;
  };
  // Beyond any number of frames a data link asks for ahead; and an exposure
  // long enough to store frames after the drop.
  constexpr int kPulled = 64;
  constexpr int kBreak = 24;
  const std::vector<Case> cases = {
      {"outside an exposure", Where::kOutside, false},
      {"frames of another setup", Where::kOtherSetup, false},
      {"of the setup before, before the first stored frame", Where::kBeforeFirst, false},
      {"between stored frames", Where::kBetweenStored, true},
  };
  auto gaps = [](const std::vector<int>& counters) {
    uint64_t n = 0;
    for (size_t k = 1; k < counters.size(); ++k) n += static_cast<uint64_t>(counters[k] - counters[k - 1] - 1);
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcqRecvFrameRig rig("-nx 16 -ny 8");
    ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
    rig.service.stall.Arm(1);
    // The frame to hold: the exposure's first, or one of the stored type
    // and setup handled while no exposure runs.
    rig.ProcessSetup(4);
    rig.Expose(kBreak, 4);
    if (c.where != Where::kBetweenStored) {
      zynbSemGuard guard(&rig.acq->StatsLock());
      rig.acq->expActive = 0;
    }
    ASSERT_EQ(rig.acq->Transfer(1), 0);
    ASSERT_EQ(rig.acq->Start(0), 0);

    ASSERT_TRUE(rig.service.stall.WaitHeld());
    const int held = rig.service.Handled().back().counter;
    if (c.where == Where::kOtherSetup || c.where == Where::kBeforeFirst) rig.Expose(kBreak, 5);
    rig.Pull(kPulled);
    if (c.where == Where::kBeforeFirst) {
      // The frame after the drop is the first of the exposure's setup.
      rig.ProcessSetup(5);
      rig.Pull(1);
    }
    rig.service.stall.Release();

    std::vector<int> counters;  // of the frames that the exposure stored
    if (c.where == Where::kOutside) {
      // The drop shows in the frames handled outside the exposure.
      std::vector<int> handled;
      for (int i = 0; i < kAcqRecvFramePatienceMs && (handled.empty() || handled.back() < held + kPulled); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handled.clear();
        for (const zyndcs_finfo_t& f : rig.service.Handled()) handled.push_back(f.counter);
      }
      rig.acq->Stop();
      ASSERT_GE(handled.back(), held + kPulled);
      EXPECT_GT(gaps(handled), 0u);
    } else {
      if (c.where == Where::kOtherSetup) rig.ProcessSetup(5);
      const std::vector<Evt> events = rig.UntilEnd();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().status, 128u) << Statuses(events);
      for (const StoredFrame& f : rig.acq->Stored()) counters.push_back(f.info.counter);
      ASSERT_EQ(counters.size(), static_cast<size_t>(kBreak));
    }
    EXPECT_EQ(rig.acq->FramesLost(), gaps(counters));
    EXPECT_EQ(rig.acq->FramesLost() > 0, c.lost) << rig.acq->FramesLost();
    // The first stored frame came after the drop.
    if (c.where == Where::kBeforeFirst) {
      EXPECT_GE(counters.front(), held + kPulled);
    }
  }
}

// Every frame the process made for an exposure or a burst is stored or
// counted lost: the process drops chosen cycles of the acquisition (before
// the first stored frame, between two, right before the last) and nothing
// else, for its ring holds more cycles than the receiver ever falls behind.
// A burst inside the process ends with its last frame, whatever the type's
// requested count.
TEST(AcqRecvExposure, StoredAndLostFramesMakeUpEveryFrameTheProcessMade) {
  ACQTEST_NEED_SIM();
  struct Case {
    const char* what;
    int burst;       // the proxy's burst mode
    int breakCount;  // of the stored type
    std::vector<std::string> drops;
    std::vector<int> stored;  // cycles of the acquisition that are stored
  };
  const std::vector<Case> cases = {
      {"exposure of six frames", 0, 6, {"drop 0 2", "drop 3"}, {2, 4, 5, 6, 7, 8}},
      {"burst program of eight", 8, 8, {"drop 0 2", "drop 3 2", "drop 6"}, {2, 5, 7}},
      {"burst of eight inside the process", -8, 2, {"drop 0 2", "drop 3 2", "drop 6"}, {2, 5, 7}},
      {"burst of one inside the process", -1, 3, {}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcqRecvFrameRig rig("-nx 16 -ny 8 -q 32");
    if (c.burst != 0) {
      rig.acq->burstProc = (std::filesystem::path(SimProgram()).parent_path() / "zynppBurst").string();
      ASSERT_EQ(rig.acq->Burst(c.burst), 0) << rig.acq->ErrMsg();
    }
    ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
    ASSERT_EQ(rig.acq->Transfer(1), 0) << rig.acq->ErrMsg();
    // The burst program stores its SAMPLE frames, the normal process DIT.
    rig.Expose(c.breakCount, 1, c.burst > 0 ? 6 : 1);
    for (const std::string& drop : c.drops) {
      std::string reply;
      ASSERT_EQ(rig.acq->Cmd(("fault " + drop).c_str(), reply), 0) << rig.acq->ErrMsg();
    }
    // The exposure's acquisition: its setup, then the start.
    ASSERT_EQ(rig.acq->NewSetup(), 0) << rig.acq->ErrMsg();
    ASSERT_EQ(rig.acq->Start(0), 0) << rig.acq->ErrMsg();
    const std::vector<Evt> events = rig.UntilEnd();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().status, 128u) << Statuses(events);
    std::vector<int> counters;
    for (const StoredFrame& f : rig.acq->Stored()) counters.push_back(f.info.counter);
    EXPECT_EQ(counters, c.stored);
    const uint64_t made = static_cast<uint64_t>(c.stored.back()) + 1;
    EXPECT_EQ(rig.acq->FramesLost(), made - c.stored.size());
  }
}

// An abort with transfer on keeps the receiver for the next exposure; with
// transfer off the receiver ends after reporting it.
TEST(AcqRecvExposure, AbortEndsTheExposureAndKeepsTheReceiverOnlyWithTransferOn) {
  ACQTEST_NEED_SIM();
  for (const bool stayOn : {true, false}) {
    SCOPED_TRACE(stayOn ? "transfer on" : "transfer off");
    AcqRecvFrameRig rig;
    ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
    rig.ProcessSetup(1);
    ASSERT_EQ(rig.acq->Transfer(1), 0);
    rig.Expose(0);  // any number of frames: only an abort ends it
    ASSERT_EQ(rig.acq->Start(0), 0);
    Evt e{};
    ASSERT_TRUE(rig.Next(e));
    EXPECT_EQ(e.status, 64u);
    ASSERT_TRUE(rig.Next(e));
    EXPECT_EQ(e.status, 0u);
    if (!stayOn) {
      ASSERT_EQ(rig.acq->Transfer(0), 0);
    }
    rig.Abort();
    std::vector<Evt> rest = rig.UntilEnd();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().status, 512u);
    EXPECT_EQ(rest.back().text, "");
    if (stayOn) {
      EXPECT_EQ(rig.acq->Transferring(), 1);
      rig.Expose(1);
      rest = rig.UntilEnd();
      ASSERT_FALSE(rest.empty());
      EXPECT_EQ(rest.back().status, 128u);
    } else {
      EXPECT_TRUE(rig.ReceiverEnded());
    }
  }
}

// ---- chip bands, windows, image operation ----

TEST(AcqRecvFrame, ChipBandsArriveAsPartsWithTheirRowsAndChips) {
  ACQTEST_NEED_SIM();
  struct Case {
    int firstChip;
    int chip1;
    int chip2;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{3, 3, 4}, Case{-1, -1, -1}}) {
    SCOPED_TRACE("first chip " + std::to_string(c.firstChip));
    AcqRecvFrameRig rig("-nx 64 -ny 50 -ndet 2");
    rig.acq->nDet = 2;
    rig.acq->firstChip = c.firstChip;
    ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
    rig.ProcessSetup(1);
    ASSERT_EQ(rig.acq->Transfer(1), 0);
    rig.Expose(1);
    ASSERT_EQ(rig.acq->Start(0), 0);
    // The first band is a new file; the second is the exposure's last.
    EXPECT_EQ(Statuses(rig.UntilEnd()), "64: 64: 0:/virtual/frame01.fits 128:/virtual/frame02.fits ");
    const std::vector<StoredFrame> stored = rig.acq->Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].info.chip, c.chip1);
    EXPECT_EQ(stored[1].info.chip, c.chip2);
    for (int p = 0; p < 2; ++p) {
      const StoredFrame& f = stored[static_cast<size_t>(p)];
      EXPECT_EQ(f.info.nx, 64);
      EXPECT_EQ(f.info.ny, 50);
      EXPECT_EQ(f.info.starty, 1 + 50 * p);
      EXPECT_EQ(f.info.fileNo, 0);  // the only stored type, once per exposure
      const uint32_t counter = static_cast<uint32_t>(f.info.counter);
      EXPECT_EQ(StoredValue(f, 0, 0), zynppPixelValue(counter, 1, 1 + 50 * p, 64));
      EXPECT_EQ(StoredValue(f, 63, 49), zynppPixelValue(counter, 64, 50 + 50 * p, 64));
    }
  }
}

// A window of the frame type, transposed by the image operation: sizes and
// start positions exchange, the pixels are the window's, turned.
TEST(AcqRecvFrame, WindowAndTranspositionReachHandlerAndStorage) {
  ACQTEST_NEED_SIM();
  AcqRecvFrameRig rig("-nx 64 -ny 32");
  rig.acq->imgOp.Operation(zynbIMGOP::kTranspose);
  rig.acq->imgOp.Enable(1);
  ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
  rig.ProcessSetup(1);
  {
    zynbSemGuard guard(&rig.acq->StatsLock());
    zyndcs_framedef_t& def = rig.acq->frameDef[1];
    def.startX = 5;
    def.nx = 20;
    def.startY = 3;
    def.ny = 10;
  }
  ASSERT_EQ(rig.acq->Transfer(1), 0);
  rig.Expose(1);
  ASSERT_EQ(rig.acq->Start(0), 0);
  const std::vector<Evt> events = rig.UntilEnd();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().status, 128u);
  const std::vector<StoredFrame> stored = rig.acq->Stored();
  ASSERT_EQ(stored.size(), 1u);
  const StoredFrame& f = stored[0];
  EXPECT_EQ(f.info.nx, 10);
  EXPECT_EQ(f.info.ny, 20);
  EXPECT_EQ(f.info.startx, 3);
  EXPECT_EQ(f.info.starty, 5);
  const uint32_t counter = static_cast<uint32_t>(f.info.counter);
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 10; ++i) ASSERT_EQ(StoredValue(f, i, j), zynppPixelValue(counter, 5 + j, 3 + i, 64));
  // The exposure's frame is the first handled; with transfer on more may follow.
  const std::vector<zyndcs_finfo_t> handled = rig.service.Handled();
  ASSERT_FALSE(handled.empty());
  EXPECT_EQ(handled.front().setupMatch, 1);
  EXPECT_EQ(handled.front().nx, 10);
}

// ---- frame handler and storage results ----

TEST(AcqRecvFrame, FrameHandlerResultsDecideWhatIsStoredAndAnnounced) {
  ACQTEST_NEED_SIM();
  struct Case {
    const char* what;
    int result;
    std::string file;
    std::string events;
    size_t recorded;  // frames whose size counts
    bool fails;       // the first frame ends the exposure
  };
  const std::vector<Case> cases = {
      {"consumed with a file", -3, "/h/own.fits", "64: 0:/h/own.fits 64: 128:/h/own.fits ", 2, false},
      {"consumed without a file", -3, "", "64: 64: 128: ", 0, false},
      {"failed", -1, "", "64: 256:post processing error - broken ", 0, true},
      // A name the clients could get only cut: the exposure fails.
      {"consumed with a file beyond its field", -3, "/h/" + std::string(509, 'h'),
       "64: 256:post processing error - file name of the frame handler is too long (512 characters, at most 511) ", 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcqRecvFrameRig rig("-nx 16 -ny 8");
    rig.service.handlerResult = c.result;
    rig.service.handlerFile = c.file;
    rig.service.handlerMsg = "broken";
    ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
    rig.ProcessSetup(1);
    ASSERT_EQ(rig.acq->Transfer(1), 0);
    rig.Expose(2);
    // Transfer off during the exposure: the receiver ends with it. With
    // transfer on it would go on handling the process's next frames, and
    // a frame the handler consumes with a file counts even outside an
    // exposure, so the recorded size would depend on how far it got.
    ASSERT_EQ(rig.acq->Transfer(0), 0);
    ASSERT_EQ(rig.acq->Start(0), 0);
    const std::vector<Evt> events = rig.UntilEnd();
    EXPECT_EQ(Statuses(events), c.events);
    if (c.fails) {
      EXPECT_EQ(events.back().error, -2);
    }
    EXPECT_TRUE(rig.ReceiverEnded());
    EXPECT_TRUE(rig.acq->Stored().empty());
    EXPECT_EQ(rig.acq->SizeRecorded(), c.recorded * 16u * 8u * 2u);
    // Only the exposure's frames reached the handler (a failure ends it at the first).
    EXPECT_EQ(rig.service.Handled().size(), c.fails ? 1u : 2u);
  }
}

// The test errors of SimError and a failing store: each ends the exposure
// with its event, and the receiver ends.
TEST(AcqRecvFrame, TestErrorsAndStoreFailuresEndTheExposure) {
  ACQTEST_NEED_SIM();
  struct Case {
    int code;  // SimError code, 0: the store fails
    std::string text;
    int error;
    unsigned ioError;
  };
  const std::vector<Case> cases = {
      {1024, "test error - data i/o failed", -3, 1},
      {1025, "test error - failed to store data", -3, 0},
      {1026, "post processing error - test error", -2, 0},
      {0, "disk full", -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    AcqRecvFrameRig rig("-nx 16 -ny 8");
    ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
    rig.ProcessSetup(1);
    if (c.code != 0) rig.acq->SimError(c.code);
    rig.acq->failStore = c.code == 0;
    ASSERT_EQ(rig.acq->Transfer(1), 0);
    rig.Expose(3);
    ASSERT_EQ(rig.acq->Start(0), 0);
    const std::vector<Evt> events = rig.UntilEnd();
    ASSERT_FALSE(events.empty());
    const Evt& last = events.back();
    EXPECT_EQ(last.status, 256u);
    EXPECT_EQ(last.text, c.text);
    EXPECT_EQ(last.error, c.error);
    EXPECT_EQ(last.ioError, c.ioError);
    EXPECT_TRUE(rig.ReceiverEnded());
    EXPECT_TRUE(rig.acq->Stored().empty());
    // The proxy and its connection serve the next start.
    rig.acq->failStore = false;
    EXPECT_EQ(rig.acq->StartTransferring(), 0) << rig.acq->ErrMsg();
  }
}

TEST(AcqRecvFrame, ThreadTestErrorBecomesTheErrorStateWhenTheReceiverIsStopped) {
  ACQTEST_NEED_SIM();
  AcqRecvFrameRig rig;
  ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
  rig.acq->SimError(1028);
  ASSERT_EQ(rig.acq->Transfer(1), 0);
  ASSERT_EQ(rig.acq->Transfer(0), 0);
  const auto errors = rig.service.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "test error - data receiver thread failed");
  EXPECT_EQ(errors[0].second, -1);
  EXPECT_EQ(rig.acq->SimErrorFlag(2), 0);
}

// A main loop that stops the receiver while the event channel is full
// reads nothing meanwhile: the stop must neither wait for ever nor cost an
// event. Every frame stored is announced, in order, and the exposure ends
// as aborted, with no error left for the proxy.
TEST(AcqRecvFrame, StopWithAFullEventChannelLosesNoEvent) {
  ACQTEST_NEED_SIM();
  AcqRecvFrameRig rig("-nx 4 -ny 4");
  ASSERT_EQ(rig.Launch(), 0) << rig.acq->ErrMsg();
  rig.ProcessSetup(1);
  ASSERT_EQ(rig.acq->Transfer(1), 0);
  rig.Expose(0);
  ASSERT_EQ(rig.acq->Start(0), 0);
  const int writeFd = rig.acq->Exposure()->writeFd;
  bool full = false;
  for (int i = 0; i < kAcqRecvFramePatienceMs && !full; ++i) {
    pollfd p{writeFd, POLLOUT, 0};
    full = ::poll(&p, 1, 0) == 0;
    if (!full) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(full);
  rig.acq->StopTransferring();
  EXPECT_EQ(rig.acq->recvThread, nullptr);
  EXPECT_TRUE(rig.service.Errors().empty()) << rig.service.Errors().front().first;

  std::vector<std::string> announced;
  Evt e{};
  while (rig.Next(e, 0)) {
    if (e.status == 0) announced.push_back(e.text);
    if (e.status != 0 && e.status != 64) break;
  }
  EXPECT_EQ(e.status, 512u);
  EXPECT_FALSE(rig.Next(e, 0));  // nothing after the end
  std::vector<std::string> stored;
  for (size_t k = 1; k <= rig.acq->Stored().size(); ++k) stored.push_back(zynbFmt("/virtual/frame%02zu.fits", k));
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(announced, stored);
}
