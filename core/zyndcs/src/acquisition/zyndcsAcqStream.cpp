// File buffering of the cube and multi-extension writers ("streaming") and
// the acquisition process's local data path.
//
// The local data path is where the process keeps frames and where the
// server looks for them and lists them (procPath, as the process reports
// it). Both must change at the same moment: a path set while the module
// receives frames - an exposure runs, or the transfer goes on between
// exposures - is only noted (localPath, pathPending_) and sent at the next
// exposure start, before that exposure takes procPath. Until then procPath
// - STATUS DET.ACQi.LPATH - stays the path in force.
//
// A receiver may be handed a queue dump at any moment, which the process
// keeps where its path is in force; the receiver finds it, or removes a
// dump it does not store, in the folder that was in force when it started
// (recvProcPath_). So no receiver runs across the switch: a receiver that
// runs on between exposures (continuous transfer) is ended first - its
// data requests withdrawn - and started again once the process has taken
// the path. A dump the process kept before the switch and was handing to
// the ended receiver comes again, to the new one, from the folder before
// (pathBefore_, recvPrevPath_).
//
// streamSize above 0 is an explicit stdio buffer, 0 unbuffered, negative the
// library's default; streamMode records how the size was chosen (-1
// default, 0 disabled, -4 explicit, -2 automatic, -3 automatic with a
// parallel cube writer). Sizes cannot change while a transfer runs: the
// open files already have their buffers. The parallel writer queues up to
// streamQueueBytes in buffers of streamSize bytes (a frame and one header
// each), so a writer that falls behind for a while holds the frames instead
// of making the receiver wait.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqStreamUnit = "zyndcsAcqStream";
constexpr const char* kStoreUnit = "zyndcsAcqStore";
constexpr int kDefaultStdioBuffer = 8192;  // what the library's default buffering amounts to
constexpr long kModeDefault = -1;
constexpr long kModeOff = 0;
constexpr long kModeAuto = -2;
constexpr long kModeAutoParallel = -3;
constexpr int kModeExplicit = -4;

}  // namespace

int zyndcsACQ::Streaming(long n) {
  if (n == kModeAutoParallel || n == kModeAuto) {
    streamMode = static_cast<int>(n);
    if (Transferring() == 0) AutoStreaming_();
    return Success();
  }
  if (n == streamSize) return Success();
  if (Transferring() != 0)
    return Fail_(kAcqStreamUnit, __LINE__, "cannot modify streaming buffer - transfer already started");
  if (n > 0) {
    streamSize = n;
    streamMode = kModeExplicit;
    Verbose(0, "zyndcsACQ%d: streaming buffer enabled\n", Instance() + 1);
  } else if (n == kModeDefault) {
    Verbose(0, "zyndcsACQ%d: default streaming buffer (%d bytes)\n", Instance() + 1, kDefaultStdioBuffer);
    streamMode = static_cast<int>(kModeDefault);
    streamSize = kModeDefault;
  } else if (n == kModeOff) {
    Verbose(0, "zyndcsACQ%d: streaming disabled\n", Instance() + 1);
    streamMode = static_cast<int>(kModeOff);
    streamSize = 0;
  } else {
    streamSize = n;  // below -3: the default buffering, the mode stays
  }
  return Success();
}

void zyndcsACQ::AutoStreaming_() {
  const long long size =
      static_cast<long long>(frameBuf.size()) + static_cast<long long>(zynbFITS::kBlockSize) * extHdr.NumBlock();
  streamSize = size != 0 ? size : -1;
}

int zyndcsACQ::StreamDepth_() const {
  constexpr long long kMaxDepth = 1 << 20;
  const long long depth = streamSize > 0 ? streamQueueBytes / streamSize : 1;
  return static_cast<int>(std::clamp(depth, 1LL, kMaxDepth));
}

void zyndcsACQ::Streaming_(std::FILE* file) {
  if (file == nullptr) return;
  if (streamSize < 0) {
    Verbose(0, "zyndcsACQ%d: default file buffering\n", Instance() + 1);
  } else if (streamSize == 0) {
    std::setbuf(file, nullptr);
    Verbose(0, "zyndcsACQ%d: file buffering disabled\n", Instance() + 1);
  } else if (std::setvbuf(file, nullptr, _IOFBF, static_cast<size_t>(streamSize)) != 0) {
    Verbose(0, "zyndcsACQ%d: streaming configuration failed - %s\n", Instance() + 1, std::strerror(errno));
  } else {
    Verbose(0, "zyndcsACQ%d: file buffering enabled \n", Instance() + 1);
  }
}

int zyndcsACQ::DataPath(const char* path) {
  std::string text;
  if (path != nullptr) {
    const std::string_view given(path);
    if (given != "default" && given != "Default" && given != "DEFAULT") text = given;
  }
  // A directory cut to its field would be another directory.
  if (text.size() > kMaxPath)
    return Fail_(kStoreUnit, __LINE__,
                 zynbFmt("local data path is too long (%zu characters, at most %zu)", text.size(), kMaxPath));
  if (status == kIdle) {
    localPath = text;
    pathPending_ = false;
    return Success();
  }
  // The exposure running on the module keeps its frames where it started,
  // and a running receiver looks for the dumps it is handed where it
  // started: the process and the server take a new path together, at the
  // next exposure start (TakePendingPath_), so that no frame lands where
  // the server does not look for it. Receivers are started on this thread
  // alone, so none starts between this look and the send.
  if (ExpActive() != 0 || Transferring() != 0) {
    localPath = text;
    pathPending_ = true;
    Verbose(0, "zyndcsACQ%d: local data path <%s> taken at the next exposure start\n", Instance() + 1,
            text.c_str());
    return Success();
  }
  return SendDataPath_(text);
}

int zyndcsACQ::TakePendingPath_() {
  if (!pathPending_) return Success();
  // No exposure is active on the module here: a receiver still running is
  // the continuous transfer's between exposures, which stores nothing and
  // waits for no store turn - ended without touching the exposure record,
  // whose turns may already be armed for this start.
  const bool restart = Transferring() != 0;
  if (restart) {
    Verbose(0, "zyndcsACQ%d: data transfer paused for the local data path\n", Instance() + 1);
    EndReceiver_();
  }
  const bool taken = SendDataPath_(localPath) == Success();
  if (!taken) {
    // Refused: the path in force stays, as STATUS DET.ACQi.LPATH says.
    localPath = pathInForce_;
    pathPending_ = false;
  }
  // The transfer goes on with the path in force as the receiver's folder;
  // the start that fails for the path keeps its reason.
  const std::string refusal = taken ? std::string() : ErrText();
  if (restart && StartTransferring() != Success()) {
    if (taken) return BailOut(kStoreUnit, __LINE__);
    Verbose(0, "zyndcsACQ%d: data transfer not resumed - %s\n", Instance() + 1, ErrText().c_str());
  }
  if (taken) return Success();
  return Fail_(kStoreUnit, __LINE__, refusal);
}

int zyndcsACQ::SendDataPath_(const std::string& text) {
  pathPending_ = false;
  std::string error;
  int result = zynppSetDataPath(fdCmd, text.c_str(), error);
  if (result != 0) {
    CheckResult_(result);
    return Fail_(kStoreUnit, __LINE__, zynbFmt("error setting local data path - %s", error.c_str()));
  }
  localPath = text;
  pathInForce_ = text;
  std::string reported;
  result = zynppGetDataPath(fdCmd, reported, error);
  if (result != 0) {
    CheckResult_(result);
    return Fail_(kStoreUnit, __LINE__, zynbFmt("error reading local data path - %s", error.c_str()));
  }
  reported = zynbStrCut(reported, kMaxPath);
  // Dumps the process kept before stand in the folder before.
  if (reported != procPath) pathBefore_ = procPath;
  procPath = reported;
  return Success();
}
