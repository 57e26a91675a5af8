// Exposure start and stop of one acquisition module: the module's part of
// an exposure (frame-definition refresh, integration time, header size, the
// new setup identifier, the transfer start), the exposure start time the
// headers quote, and the test for frames that stay with the process.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqExpUnit = "zyndcsAcqExp";
// Modified Julian date of the Unix epoch (1970-01-01T00:00:00).
constexpr double kMjdOfEpoch = 40587.0;
constexpr double kSecondsPerDay = 86400.0;
// Cube files (2, 5) are opened here, one per stored frame type.
bool CubeFormat(int format) { return format == 2 || format == 5; }

double Time2MJD(int64_t sec, int64_t usec) {
  return kMjdOfEpoch + (static_cast<double>(sec) + static_cast<double>(usec) * 1e-6) / kSecondsPerDay;
}

}  // namespace

int zyndcsACQ::ExpActive() {
  zynbSemGuard guard(&statsLock_);
  return expActive;
}

void zyndcsACQ::ExpStartTime(const timeval& t) {
  std::lock_guard<std::mutex> guard(startLock_);
  const timespec when{t.tv_sec, static_cast<long>(t.tv_usec) * 1000};
  ownExp.startTimeMJD = Time2MJD(t.tv_sec, t.tv_usec);
  ownExp.startTimeText = zynbFormatUTC(when, 4);
  ownExp.startTime = zyndcs_time_t{t.tv_sec, t.tv_usec};
  // Seconds of the UTC day from the text's time part; a text that does not
  // read keeps the old value.
  int hours = 0;
  int minutes = 0;
  double seconds = 0.0;
  if (std::sscanf(ownExp.startTimeText.c_str(), "%*[^T]%*[T]%2d:%2d:%80lf", &hours, &minutes, &seconds) == 3)
    ownExp.startTimeUTC = hours * 3600.0 + minutes * 60.0 + seconds;
}

zyndcsACQ::StartStamp zyndcsACQ::ExpStartStamp() const {
  std::lock_guard<std::mutex> guard(startLock_);
  return StartStamp{ownExp.startTimeText, ownExp.startTimeMJD, ownExp.startTimeUTC, ownExp.startTime};
}

int zyndcsACQ::LocalMedia() {
  if (queueDump != 0 && (queue > 0 || burstNum > 0)) return 1;
  zynbSemGuard guard(&statsLock_);
  for (const zyndcs_framedef_t& def : frameDef)
    if (def.enabled != 0 && def.gen != 0 && def.store != 0 && def.local != 0) return 1;
  return 0;
}

bool zyndcsACQ::MayKeepFrames() {
  zynbSemGuard guard(&statsLock_);
  if (queueDump != 0) return true;
  for (const zyndcs_framedef_t& def : frameDef)
    if (def.local != 0) return true;
  return false;
}

int zyndcsACQ::StartExposure() { return StartExposure(zyndcsKeptMoment()); }

int zyndcsACQ::StartExposure(int64_t keptSince) {
  const int inst = Instance() + 1;
  if (status == kIdle) return Fail_(kAcqExpUnit, __LINE__, "acquisition process not launched");
  if (expFlag == 0) return Fail_(kAcqExpUnit, __LINE__, "exposures are not enabled on this acq.-module");
  if (status == kFailure) return Fail_(kAcqExpUnit, __LINE__, "acquisition process is in error state");
  int previousSetupId = 0;
  {
    zynbSemGuard guard(&statsLock_);
    if (expActive != 0) return Fail_(kAcqExpUnit, __LINE__, "exposure is already active");
    previousSetupId = setupId_;
  }
  // The frames the process keeps for this exposure are the files at their
  // names written after the moment it began; it has not heard of it yet.
  keptSince_.store(keptSince, std::memory_order_relaxed);
  if (MayKeepFrames()) zyndcsKeptSettle(keptSince);
  if (data.Fd() < 0 && dtt.Mode() == 0) return Fail_(kAcqExpUnit, __LINE__, "data connection not established");
  {
    zynbSemGuard guard(&statsLock_);
    for (zyndcs_framedef_t& def : frameDef) {
      def.nStored = 0;
      def.nReceived = 0;
      def.burstDone = 0;
      def.initCounter = 0;
      def.frameNo = 0;
    }
    if (exp == &ownExp) {
      ++ownExp.seqNo;
    } else {
      ownExp.seqNo = exp->seqNo;
    }
    expValue = exp->dit;
    // The storing thread resolves its folders again for this exposure.
    storeEpoch_.fetch_add(1, std::memory_order_relaxed);
    framesProcessed = 0;
    sizeRecorded = 0;
    framesLost = 0;
    transferOffInExp_ = 0;
    expMode = 0;
    ownExp.fileCount = 0;
    extNoData = 0;
    extOwnFrames = 0;
    extKept.clear();
  }
  {
    // Not inside the statistics lock: the two are never held together.
    zynbSemGuard guard(ownExp.lock.get());
    ownExp.extFrames = 0;
  }
  // The process is asked for its frame types outside the statistics lock:
  // the question is a round trip on the command link, and the receiver
  // thread must not wait for it. Only the answer is applied under the lock.
  std::vector<zyndcs_framedef_t> offered;
  if (FrameDef(offered) < 0) return BailOut(kAcqExpUnit, __LINE__);
  {
    zynbSemGuard guard(&statsLock_);
    for (const zyndcs_framedef_t& def : offered) {
      const int k = zyndcsACQ_DATA::FrameIdx(def.type);
      if (k >= 0 && k < kMaxFrameDefs) frameDef[static_cast<size_t>(k)].gen = def.gen;
      if (def.store != 0) ++expMode;
    }
  }

  // A local data path set while the last exposure ran: process and server
  // take it now, before this exposure's first frame.
  if (TakePendingPath_() != Success()) return BailOut(kAcqExpUnit, __LINE__);
  // The files of this exposure describe the system as it was prepared for
  // it, whatever the main loop prepares meanwhile.
  expHdr = exp->header;
  TakeExpSettings();
  if (exp->header.NumBlock() > primaryHdr.NumBlock()) primaryHdr.NumBlock(exp->header.NumBlock());
  Verbose(0, "zyndcsACQ%d: FITS header size = %d blocks\n", inst, primaryHdr.NumBlock());
  if (streamMode == -2 || streamMode == -3) AutoStreaming_();

  const int newSetupId = (previousSetupId + 1) % zyndcsACQ::kSetupIdModulo;
  // Single-frame files are created per frame by the receiver, the
  // multi-extension file here; with an empty base name nothing is stored.
  const bool extFile = !expSet.fileName.empty() && expSet.format == zyndcsEXP::kFormatExtension;
  if (expSet.fileName.empty()) Verbose(0, "zyndcsACQ%d: executing empty exposure\n", inst);
  if (extFile && ExtFitsOpen_() != Success()) return BailOut(kAcqExpUnit, __LINE__);
  const bool cubes = !expSet.fileName.empty() && CubeFormat(expSet.format);
  if (cubes && CubeStart_(newSetupId) != Success()) return BailOut(kAcqExpUnit, __LINE__);

  // Reports of the process from here on are this exposure's: its receiver
  // waits for one when it finds a kept frame missing.
  procReport_.Begin(fdErr >= 0);
  int running = 0;
  {
    zynbSemGuard guard(&statsLock_);
    expActive = 1;
    abortWord_ = 0;
    setupId_ = newSetupId;
    running = recv.busy;
  }
  if (running != 0) return Success();
  if (StartTransferring() != Success()) {
    {
      zynbSemGuard guard(&statsLock_);
      expActive = 0;
    }
    if (extFile) {
      // The file goes again (it holds no frame); the transfer's text stays.
      const std::string why = ErrText();
      ExtFitsClose_(1);
      return Fail_(kAcqExpUnit, __LINE__, why);
    }
    if (cubes) CubeCloseAll_();
    return BailOut(kAcqExpUnit, __LINE__);
  }
  return Success();
}

void zyndcsACQ::StopExposure() {
  // The data-transfer program hears of it first; the server's receiver,
  // which reads the program's frames, then ends the exposure as it would
  // on a direct connection.
  if (dtt.Mode() != 0) DttStopExposure_();
  if (recvThread == nullptr) return;
  const int inst = Instance() + 1;
  // The abort word is written in the same hold of the statistics lock in
  // which the exposure is seen running: the receiver frees the module under
  // that lock and drops a word written for the exposure it ended, so a stop
  // that comes as the exposure ends by itself never aborts the next one.
  int continuous = 0;
  bool aborting = false;
  bool woken = true;
  {
    zynbSemGuard guard(&statsLock_);
    continuous = transfer;
    const int wake = recvThread->FdOut();
    if (expActive != 0 && continuous != 0 && wake >= 0 && abortWord_ == 0) {
      // The receiver aborts the running exposure and keeps transferring.
      const uint32_t word = 1;
      ssize_t written = 0;
      do {
        written = ::write(wake, &word, sizeof word);
      } while (written < 0 && errno == EINTR);
      woken = written == static_cast<ssize_t>(sizeof word);
      abortWord_ = woken ? 1 : 0;
      aborting = true;
    }
  }
  if (aborting) Verbose(0, "zyndcsACQ%d: aborting exposure\n", inst);
  if (continuous != 0 && woken) return;
  Verbose(0, "zyndcsACQ%d: terminating transfer\n", inst);
  StopTransferring();
}
