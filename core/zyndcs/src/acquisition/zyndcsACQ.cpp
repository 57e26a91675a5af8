// The acquisition proxy object: construction and configuration, status,
// per-thread error texts, error-state reports, statistics, the small
// accessors and the frame buffer.
#include "zyn/core/zyndcsACQ.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>
#include <stdexcept>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqUnit = "zyndcsACQ";
constexpr long kDefaultFrameBuf = 16777216;  // 16 MiB
constexpr size_t kWorkBufSize = 16384;       // 8192 pixels of 16 bits for the file writers

// $HOSTNAME cut to a host field, or "localhost".
std::string DefaultHost() {
  const char* env = std::getenv("HOSTNAME");
  if (env == nullptr || *env == '\0') return "localhost";
  return zynbStrCut(env, zyndcsACQ::kMaxName);
}

bool SimulatedDevice(const std::string& name) { return name == "sim" || name == "Sim" || name == "SIM"; }

}  // namespace

// ---- statistics record ----

void zyndcs_acqperf_t::Add(const zyndcs_acqperf_t& sample) {
  for (int i = 0; i < kNumTriples; ++i) {
    const double s = sample.triple[i].mean;
    if (!(s > 0.0)) continue;  // a missing or negative sample leaves the triple alone
    Triple& t = triple[i];
    t.count += 1.0;
    t.max = std::max(t.max, s);
    t.mean = ((t.count - 1.0) * t.mean + s) / t.count;
  }
}

// ---- construction ----

zyndcsACQ::zyndcsACQ() { Init_(); }

zyndcsACQ::zyndcsACQ(const zyndcs_acq_cfg_t& cfg) {
  Init_();
  Configure(cfg);
}

zyndcsACQ::zyndcsACQ(zynbPARAM_LIST* list) {
  Init_();
  params = list;
}

zyndcsACQ::zyndcsACQ(const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* list) {
  Init_();
  params = list;
  Configure(cfg);
}

void zyndcsACQ::Init_() {
  ClassName("zyndcsACQ");
  NewStatus_(kIdle);
  ownerThread_ = ThreadId();
  host = DefaultHost();
  localHost = DefaultHost();
  actualHost = host;
  dev[0] = zyndcs_acq_cfg_t::kDefaultDma;
  // Allocated and zeroed once here, so no writer allocates per frame.
  workBuf.assign(kWorkBufSize, 0);
  for (int k = 0; k < kMaxFrameDefs; ++k) {
    frameDef[k] = zyndcs_framedef_t{};
    frameDef[k].type = 1u << k;
    frameDef[k].lock = &statsLock_;
  }
}

zyndcsACQ::~zyndcsACQ() {
  Verbose(0, "zyndcsACQ%d: terminating\n", Instance() + 1);
  Abort();
  if (recvThread != nullptr) {
    // The receiver uses the proxy: it ends before anything of it goes.
    Verbose(0, "zyndcsACQ%d: terminating data reception thread\n", Instance() + 1);
    recvThread.reset();
  }
  bgThread.reset();  // the background receiver uses the proxy as well
  StopDebugger();    // the log relay too (the process is down: it is allowed)
  Free();
  Verbose(0, "zyndcsACQ%d: down\n", Instance() + 1);
}

void zyndcsACQ::Configure(const zyndcs_acq_cfg_t& cfg) {
  Verbose(0, "zyndcsACQ%d: configuring\n", Instance() + 1);
  cfgCmdPort = std::max(cfg.cmdPort, 0);
  cfgDataPort = std::max(cfg.dataPort, 0);
  cfgErrPort = std::max(cfg.errPort, 0);
  cfgNClient = std::max(cfg.numClients, 0);
  cfgMode = (cfg.transfer == 1 || cfg.transfer == 2) ? cfg.transfer : 1;
  cfgJDelay = cfg.joinDelay;
  cfgConnect = cfg.connect;
  cfgExp = cfg.exposure;
  seqIdx = cfg.seqIdx;
  if (!cfg.host.empty()) host = zynbStrCut(cfg.host, kMaxName);
  if (!cfg.dev[0].empty()) dev[0] = zynbStrCut(cfg.dev[0], zyndcs_acq_cfg_t::kMaxDevName);
  for (int k = 1; k < kMaxDev; ++k) dev[k] = zynbStrCut(cfg.dev[k], zyndcs_acq_cfg_t::kMaxDevName);
  zyndcs_acq_cfg_t own;
  GetCfg(&own);
  data.Configure(own);
  connect = cfgConnect;
  expFlag = cfgExp;
  zynbSemGuard guard(&statsLock_);
  perf.Clear();
}

void zyndcsACQ::GetCfg(zyndcs_acq_cfg_t* cfg) const {
  cfg->cmdPort = cfgCmdPort;
  cfg->dataPort = cfgDataPort;
  cfg->errPort = cfgErrPort;
  cfg->numClients = cfgNClient;
  cfg->joinDelay = cfgJDelay;
  cfg->transfer = cfgMode;
  cfg->connect = cfgConnect;
  cfg->exposure = cfgExp;
  cfg->seqIdx = seqIdx;
  cfg->host = host;
  cfg->name = cfgName;
  cfg->specName = cfgKind;
  for (int k = 0; k < kMaxDev; ++k) cfg->dev[k] = dev[k];
}

void zyndcsACQ::Profile(std::string_view text) { profile = zynbStrCut(text, kMaxProfile); }

void zyndcsACQ::Exposure(zyndcsEXP* record) {
  exp = record != nullptr ? record : &ownExp;
  // The module's headers reserve the room the exposure's headers ask for.
  primaryHdr.NumBlock(exp->header.NumBlock());
  extHdr.NumBlock(exp->extBlocks);
}

// ---- status ----

void zyndcsACQ::NewStatus_(int code) {
  status = code;
  switch (code) {
    case kIdle: statusText = "idle"; break;
    case kReady: statusText = "ready"; break;
    case kRunning: statusText = "running"; break;
    case kFailure: statusText = "failure"; break;
    case kPaused: statusText = "paused"; break;
    default: statusText = "unknown"; break;
  }
}

// ---- accessors ----

const std::string& zyndcsACQ::Host() {
  actualHost = simMode == 2 ? localHost : host;
  return actualHost;
}

const std::string& zyndcsACQ::Dev(int n) const { return dev[std::clamp(n, 0, kMaxDev - 1)]; }

uint64_t zyndcsACQ::FramesProcessed() {
  zynbSemGuard guard(&statsLock_);
  return framesProcessed;
}

uint64_t zyndcsACQ::SizeRecorded() {
  zynbSemGuard guard(&statsLock_);
  return sizeRecorded;
}

uint64_t zyndcsACQ::FramesLost() {
  zynbSemGuard guard(&statsLock_);
  return framesLost;
}

void zyndcsACQ::Statistics(zyndcs_acqperf_t* out) {
  zynbSemGuard guard(&statsLock_);
  *out = perf;
}

void zyndcsACQ::ClearStatistics() {
  zynbSemGuard guard(&statsLock_);
  perf.Clear();
}

unsigned zyndcsACQ::DmaCnt(int n) {
  if (status == kIdle) return 0;
  zynpp_cfg_t cfg;
  std::string text;
  const int result = zynppGetConfig(fdCmd, &cfg, text);
  if (result != 0) {
    CheckResult_(result);
    return 0;
  }
  const int count = std::min(cfg.nRecv, static_cast<int32_t>(kZynppMaxReceivers));
  if (n < 0 || n >= count) return 0;
  return static_cast<unsigned>(cfg.recvFrames[n]);
}

std::string zyndcsACQ::SofwMode() const {
  int named = 0;
  int simulated = 0;
  for (const std::string& d : dev) {
    if (d.empty()) continue;
    ++named;
    if (SimulatedDevice(d)) ++simulated;
  }
  if (simMode == 2) return "LCU-SIM";
  if (simMode == 1 || simulated == named) return "HW-SIM";
  if (simulated == 0) return "NORMAL";
  return "";
}

void zyndcsACQ::SetupId(int n) {
  zynbSemGuard guard(&statsLock_);
  setupId_ = n >= 0 ? n : (setupId_ + 1) % zyndcsACQ::kSetupIdModulo;
}

int zyndcsACQ::SetupId() {
  zynbSemGuard guard(&statsLock_);
  return setupId_;
}

void zyndcsACQ::SimError(int code) {
  int flag = -1;
  switch (code) {
    case 1024: flag = 0; break;
    case 1025: flag = 1; break;
    case 1028: flag = 2; break;
    case 1026: flag = 3; break;
    default: return;
  }
  zynbSemGuard guard(&statsLock_);
  simErrFlags_[flag] = 1;
}

int zyndcsACQ::SimErrorFlag(int i) {
  if (i < 0 || i >= static_cast<int>(simErrFlags_.size())) return 0;
  zynbSemGuard guard(&statsLock_);
  return simErrFlags_[i];
}

void zyndcsACQ::Release() {
  Verbose(0, "zyndcsACQ%d: unlocking\n", Instance() + 1);
  // TryLock then Unlock leaves each lock free whatever its state was.
  statsLock_.TryLock();
  statsLock_.Unlock();
  bgLock_.TryLock();
  bgLock_.Unlock();
}

void zyndcsACQ::SeqStartTime(const timeval& t) {
  const timespec when{t.tv_sec, static_cast<long>(t.tv_usec) * 1000};
  std::string text = zynbFormatUTC(when, 4);
  std::lock_guard<std::mutex> guard(seqStartLock_);
  seqStart.swap(text);
}

std::string zyndcsACQ::SeqStartTime() const {
  std::lock_guard<std::mutex> guard(seqStartLock_);
  return seqStart;
}

// ---- per-thread error text ----

zynbErrHeld& zyndcsACQ::ErrSlot_() { return ThrEqual(ThreadId(), ownerThread_) ? errOwner_ : errOther_; }

const zynbErrHeld& zyndcsACQ::ErrSlot_() const {
  return ThrEqual(ThreadId(), ownerThread_) ? errOwner_ : errOther_;
}

int zyndcsACQ::Fail_(const char* file, int line, std::string_view text) {
  SetErr(text);
  return BailOut(file, line);
}

// ---- error reporting ----

void zyndcsACQ::CheckResult_(int result) {
  if (result == -1) {
    ioError = 1;
    ErrState("i/o error", 1);
  } else {
    ioError = 0;
  }
}

void zyndcsACQ::ErrState(const char* text, int code) {
  const char* what = text != nullptr ? text : "";
  if (service != nullptr) {
    service->AcqError(what, code, this);
    return;
  }
  const std::string msg =
      zynbFmt("zyndcsACQ%d: error state <%s> - %s!\n", Instance() + 1, procCmd.c_str(), what);
  Verbose(0, "%s", msg.c_str());
  Log(0, "%s", msg.c_str());
}

// ---- output ----

void zyndcsACQ::VerboseCB(const std::string& text, int level) {
  if (service != nullptr) {
    service->Logger(1, text.c_str());
  } else {
    zynbOBJ::VerboseCB(text, level);
  }
}

void zyndcsACQ::WindowFailed_(const std::string& why) {
  Verbose(0, "zyndcsACQ%d: %s\n", Instance() + 1, why.c_str());
  ErrLog("zyndcsACQ%d: %s\n", Instance() + 1, why.c_str());
}

void zyndcsACQ::LogCB(const std::string& text, int level) {
  if (service != nullptr) {
    service->Logger(2, text.c_str());
  } else {
    zynbOBJ::LogCB(text, level);
  }
}

// ---- frame buffer ----

int zyndcsACQ::Alloc(long size) {
  {
    // A new buffer starts new statistics.
    zynbSemGuard guard(&statsLock_);
    perf.Clear();
  }
  imgOp.Dim(winNx, winNy);
  long wanted = size;
  if (size < 0) {
    const long window = static_cast<long>(winNx) * winNy * 4;
    wanted = window > 0 ? window : kDefaultFrameBuf;
  }
  if (static_cast<size_t>(wanted) == frameBuf.size()) return Success();
  if (wanted == 0) {
    Free();
    return Success();
  }
  const int inst = Instance() + 1;
  const auto bytes = static_cast<unsigned long>(wanted);
  if (shmMode != 0) {
    // The export's buffers take the frames that are shown; the heap buffer
    // stays for the frames that are not (type not exported, queued frames,
    // a display that holds the only buffer), so a frame never goes into a
    // buffer a reader may still hold.
    if (!frameBuf.empty()) {
      Verbose(1, "zyndcsACQ%d: re-allocating shared memory (%lu bytes)\n", inst, bytes);
      Free();
    } else {
      Verbose(1, "zyndcsACQ%d: allocating shared memory (%lu bytes)\n", inst, bytes);
    }
  } else if (!frameBuf.empty()) {
    Verbose(1, "zyndcsACQ%d: re-allocating frame buffer (%lu bytes)\n", inst, bytes);
  } else {
    Verbose(1, "zyndcsACQ%d: allocating frame buffer (%lu bytes)\n", inst, bytes);
  }
  try {
    // resize keeps the contents and, when it fails, the old buffer; the new
    // bytes are zeroed, so every page is touched before the first frame.
    frameBuf.resize(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
    return Fail_(kAcqUnit, __LINE__, "allocation error");
  } catch (const std::length_error&) {
    return Fail_(kAcqUnit, __LINE__, "allocation error");
  }
  // A failed export keeps the heap buffer: the receiver goes on without
  // display, while a setup learns why the export could not be made.
  if (shmMode != 0 && ShMemAlloc_(bytes) == nullptr) return BailOut(kAcqUnit, __LINE__);
  return Success();
}

void zyndcsACQ::Free() {
  if (!frameBuf.empty()) {
    if (shmMode != 0 || shm != nullptr) {
      Verbose(1, "zyndcsACQ%d: releasing shared memory\n", Instance() + 1);
    } else {
      Verbose(1, "zyndcsACQ%d: releasing frame buffer\n", Instance() + 1);
    }
  }
  ShMemFree_();
  std::vector<uint8_t>().swap(frameBuf);
}
