// The exposure receiver's handling of one frame: its header, the decision
// whether the exposure wants it, skip or accept, the chip bands, the frame
// information, scaling, the image operation, the server's frame handler,
// storage and the new-file events.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyndcsAcqRecvCtx.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr uint32_t kTypeFrame = 0x4;        // frame types that keep file number 0
constexpr uint32_t kTypeStdev = 0x20;
constexpr uint32_t kTypeSample = 0x40;      // the burst program's frame type
constexpr uint32_t kTypeOffset = 0x200;     // guiding offsets
constexpr uint32_t kTypeQueued = 0x400;     // a frame taken out of the process's queue
constexpr size_t kQueuedHeader = 80;        // own header of a queued frame
constexpr int kLocalFlag = 4;               // Accept: the process keeps the pixels

template <typename T>
T Load(const uint8_t* bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// Reverses the bytes of `count` items of `Size` bytes in place.
template <size_t Size>
void SwapItems(uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* item = data + i * Size;
    if constexpr (Size == 2) {
      uint16_t v;
      std::memcpy(&v, item, 2);
      v = __builtin_bswap16(v);
      std::memcpy(item, &v, 2);
    } else if constexpr (Size == 4) {
      uint32_t v;
      std::memcpy(&v, item, 4);
      v = __builtin_bswap32(v);
      std::memcpy(item, &v, 4);
    } else {
      uint64_t v;
      std::memcpy(&v, item, 8);
      v = __builtin_bswap64(v);
      std::memcpy(item, &v, 8);
    }
  }
}

// Writes a printf text into `out` without giving up its capacity.
template <typename... Args>
void Format(std::string& out, const char* format, Args... args) {
  std::array<char, 128> text{};
  const int n = std::snprintf(text.data(), text.size(), format, args...);
  out.assign(text.data(), n > 0 ? std::min(static_cast<size_t>(n), text.size() - 1) : 0);
}

}  // namespace


// Takes a test-error flag under the statistics lock: true when it was armed.
bool zyndcsACQ::RecvCtx_::TakeTestError(int flag) {
  zynbSemGuard guard(&acq.recv.lock);
  if (acq.recv.testErr[flag] == 0) return false;
  acq.recv.testErr[flag] = 0;
  return true;
}

// ---- header ----

auto zyndcsACQ::RecvCtx_::FrameHeader() -> Step {
  const int inst = acq.Instance() + 1;
  zyndcsACQ_DATA& data = acq.data;
  StampUtc();
  lastFile.clear();
  if (data.Wait() != data.Success()) return LinkError();
  if (TakeTestError(zyndcs_recv_t::kTestDataIo)) {
    ev.text = "test error - data i/o failed";
    ev.ioError = 1;
    ev.status = ZYNDCS_EXP_FAILED;
    running = 0;
    return Step::kEnding;
  }
  if (!data.Valid()) {
    // No frame: the process answered a cancelled or ended request.
    if (transfer == 0 && endPending != 0) {
      ev.status = ZYNDCS_EXP_COMPLETED;
      running = 0;
      return Step::kEnding;
    }
    if (transfer == 0 && ev.status == ZYNDCS_EXP_ABORTED) {
      running = 0;
      return Step::kEnding;
    }
    if (data.Request() != data.Success()) return LinkError();
    if (endPending == 0) return Step::kStatusCheck;
    ev.status = ZYNDCS_EXP_COMPLETED;
    endPending = 1;
    return Step::kExposureEnd;
  }
  idx = data.FrameIdx();
  frameName = data.FrameName();
  acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: type=%d (%s), win=[%d %d %d %d], setup=%d %d\n", inst, idx,
              frameName.c_str(), data.StartX(), data.StartY(), data.NX(), data.NY(), data.SetupId(),
              data.Term() ? 1 : 0);
  if (guiding != 0 && data.FrameType() == kTypeOffset) return OffsetFrame();
  const bool skip = Decide();
  if (sendTransferring) Send();
  return skip ? SkipFrame() : AcceptFrame();
}

auto zyndcsACQ::RecvCtx_::OffsetFrame() -> Step {
  zyndcsACQ_DATA& data = acq.data;
  acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: accepting %s\n", acq.Instance() + 1, frameName.c_str());
  std::array<float, 3> offsets{};
  if (data.Accept(0) != data.Success()) return LinkError();
  if (data.Receive(offsets.data(), 0, sizeof offsets) != data.Success()) return LinkError();
  if (transfer == 0 && ev.status == ZYNDCS_EXP_ABORTED) {
    running = 0;
    return Step::kEnding;
  }
  if (data.Request() != data.Success()) return LinkError();
  // An abort that came with the offset frame stays pending.
  const uint32_t pending = ev.status;
  ev.type = ZYNDCS_EVT_GUIDING;
  ev.status = 0;
  ev.error = 0;
  ev.ioError = 0;
  ev.text.clear();
  ev.ag.offset = offsets;
  ev.ag.timeStamp = data.TimeStamp();
  if (acq.exp->IssueEvt(ev) != 0)
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: offset event error - %s\n", acq.Instance() + 1,
                acq.exp->ErrText().c_str());
  ev.type = ZYNDCS_EVT_STATUS;
  ev.status = pending;
  ev.error = -3;
  ev.ag = zyndcs_2ag_t{};
  return pending == ZYNDCS_EXP_ABORTED ? Step::kStatusCheck : Step::kPass;
}

// ---- the frame decision ----

bool zyndcsACQ::RecvCtx_::Decide() {
  const int inst = acq.Instance() + 1;
  zyndcsACQ_DATA& data = acq.data;
  sendTransferring = false;
  // `ended` (the end command) is read before the statistics lock is taken:
  // the two locks are never held together.
  int ended = 0;
  if (acq.exp->lock != nullptr) {
    zynbSemGuard guard(acq.exp->lock.get());
    ended = acq.exp->ended;
  }

  zynbSemGuard guard(&acq.recv.lock);
  zyndcs_framedef_t& def = acq.frameDef[static_cast<size_t>(idx)];
  setupId = acq.setupId_;
  const bool sameSetup = data.SetupId() == setupId;
  setupMatch = active != 0 && sameSetup ? 1 : 0;
  bool skip = false;
  if ((ev.status == ZYNDCS_EXP_ABORTED && transfer == 0) || !sameSetup) {
    skip = true;
  } else if (def.store == 0) {
    skip = true;
  } else {
    skip = def.breakCount > 0 && def.nReceived >= def.breakCount && active != 0;
  }
  if (sameSetup && def.type != kTypeQueued) {
    def.initCounter = data.FrameCounter0();
    def.frameNo = data.FrameCounter() + 1;
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: %s frame-number = %d\n", inst, frameName.c_str(), def.frameNo);
  } else {
    def.initCounter = 0;
    def.frameNo = 0;
  }
  if (active == 0 || !sameSetup) {
    endPending = 0;
    return skip;
  }
  if (ev.status != ZYNDCS_EXP_ABORTED && !(def.type == kTypeQueued && acq.queueDump != 0) && activeSent == 0) {
    // The process has begun to deliver this exposure: reported once. The
    // event goes out after the lock is released.
    activeSent = data.Transferring() ? 1 : 0;
    if (activeSent != 0) {
      ev.status = ZYNDCS_EXP_TRANSFERRING;
      sendTransferring = true;
    }
  }

  const int received = ++def.nReceived;
  auto last = [&]() {
    acq.recv.last = 1;
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: last transfer\n", inst);
    endPending = 1;
    return skip;
  };
  auto notLast = [&](bool result) {
    endPending = 0;
    return result;
  };
  auto lastTest = [&]() {
    if (data.Term() || def.nReceived >= def.breakCount) return last();
    return notLast(skip);
  };
  auto exposureTest = [&]() {
    if (ended != 0) def.nReceived = def.breakCount;  // "end": this type is complete
    int counted = 0;
    int complete = 0;
    for (const zyndcs_framedef_t& d : acq.frameDef) {
      if (d.breakCount <= 0 || d.gen == 0) continue;
      ++counted;
      if (d.nReceived >= d.breakCount) ++complete;
    }
    if (counted > 0 && complete == counted) return last();
    return notLast(skip);
  };
  auto burstTest = [&]() {
    if (acq.burstNum <= 0) return exposureTest();
    if (def.type == kTypeSample) return lastTest();
    return notLast(skip);
  };
  auto storeCount = [&]() {
    ++def.nStored;
    if (def.breakCount > 0)
      acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: %s %d of %d\n", inst, frameName.c_str(), received, def.breakCount);
    else
      acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: %s %d of any\n", inst, frameName.c_str(), received);
    if (acq.queue > 0) {
      if (def.type == static_cast<uint32_t>(acq.queueType)) return lastTest();
      return notLast(false);
    }
    return burstTest();
  };
  auto localQueue = [&]() {
    // The process keeps the queued frames on its own disk.
    if (def.type != kTypeQueued) return notLast(true);
    def.frameNo = 1;
    endPending = 1;
    return skip;
  };

  if (acq.queue > 0) {
    if (acq.queueDump != 0) return localQueue();
    if (!skip) return storeCount();
    if (def.type != static_cast<uint32_t>(acq.queueType)) return notLast(true);
    return lastTest();
  }
  if (acq.burstNum > 0) {
    if (acq.queueDump != 0) return localQueue();
    if (!skip) return storeCount();
    return burstTest();
  }
  if (!skip) return storeCount();
  return exposureTest();
}

auto zyndcsACQ::RecvCtx_::SkipFrame() -> Step {
  zyndcsACQ_DATA& data = acq.data;
  acq.Verbose(acq.dataVerbose, "zyndcaACQ%d: skipping (frame not needed)\n", acq.Instance() + 1);
  if (data.Skip() != data.Success()) return LinkError();
  if (transfer == 0) {
    if (endPending != 0) {
      ev.status = ZYNDCS_EXP_COMPLETED;
      running = 0;
      return Step::kEnding;
    }
    if (ev.status == ZYNDCS_EXP_ABORTED) {
      running = 0;
      return Step::kEnding;
    }
  }
  if (data.Request() != data.Success()) return LinkError();
  if (endPending == 0) return Step::kStatusCheck;
  ev.status = ZYNDCS_EXP_COMPLETED;  // the last frame was not wanted: no file to name
  endPending = 1;
  return Step::kExposureEnd;
}

// ---- accepting ----

auto zyndcsACQ::RecvCtx_::AcceptFrame() -> Step {
  const int inst = acq.Instance() + 1;
  zyndcsACQ_DATA& data = acq.data;
  const int nDet = acq.nDet;
  acq.recv.sample = zyndcs_acqperf_t{};
  int winX = 1;
  int winY = 1;
  int winNx = 0;
  int winNy = 0;
  size_t bufSize = 0;
  {
    zynbSemGuard guard(&acq.recv.lock);
    const zyndcs_framedef_t& def = acq.frameDef[static_cast<size_t>(idx)];
    storedTypes = acq.expMode;
    winX = def.startX;
    winY = def.startY;
    winNx = def.nx;
    winNy = def.ny;
    breakCount = def.breakCount;
    local = def.local;
    nStored = def.nStored;
    ++acq.framesProcessed;
    bufSize = acq.frameBuf.size();
  }
  const int flags = local != 0 ? kLocalFlag : 0;
  const int bandRows = nDet > 0 ? data.NY() / nDet : data.NY();
  const int width = winNx > 0 ? winNx : data.NX();
  const int x = winNx > 0 ? winX : data.StartX();
  const int height = winNy > 0 ? winNy : bandRows;
  const int y = winNy > 0 ? winY : data.StartY();
  bytes = static_cast<size_t>(std::max(data.DatumSize(), 0)) * static_cast<size_t>(std::max(height, 0)) *
          static_cast<size_t>(std::max(width, 0));

  if (local == 0 && bufSize < bytes && acq.Alloc(static_cast<long>(bytes)) != acq.Success()) {
    acq.Verbose(acq.dataVerbose, "zyndcaACQ%d: skipping (not enough memory)\n", inst);
    if (data.Skip() != data.Success()) return LinkError();
    ev.text = zynbFmt("acquisition module %d out of memory (%lu bytes)", inst, static_cast<unsigned long>(bytes));
    ev.status = ZYNDCS_EXP_FAILED;
    running = 0;
    return Step::kEnding;
  }
  if (endPending != 0) {
    ev.status = ZYNDCS_EXP_TRANSFERRING;
    Send();
  }
  acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: accepting %s [%d, %d, %d, %d]\n", inst, frameName.c_str(), x, y,
              width, height);
  if (data.Accept(x, y, width, height, flags) != data.Success()) return LinkError();
  // The process clips the window to the frame: the bands hold what it
  // reports now.
  const int partRows = nDet > 0 ? data.NY() / nDet : data.NY();
  bytes = static_cast<size_t>(std::max(data.DatumSize(), 0)) * static_cast<size_t>(std::max(data.NX(), 0)) *
          static_cast<size_t>(std::max(partRows, 0));

  newRequest = 0;
  rowOffset = 0;
  const bool earlyRequest = transfer != 0 || endPending == 0;
  for (int p = 0; p < nDet; ++p) {
    if (!Part(p, p == nDet - 1, earlyRequest)) break;
  }
  return AfterFrame();
}

bool zyndcsACQ::RecvCtx_::Part(int p, bool lastPart, bool earlyRequest) {
  const int inst = acq.Instance() + 1;
  zyndcsACQ_DATA& data = acq.data;
  zyndcs_acqperf_t& sample = acq.recv.sample;
  if (local == 0) {
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: receiving %s - %d of %d - [%d x %d]\n", inst, frameName.c_str(),
                p + 1, acq.nDet, data.NX(), acq.nDet > 0 ? data.NY() / acq.nDet : data.NY());
    if (bytes > acq.frameBuf.size()) {
      ev.text = zynbFmt("frame part of %zu bytes does not fit the frame buffer of %zu bytes", bytes,
                        acq.frameBuf.size());
      ev.status = ZYNDCS_EXP_FAILED;
      return false;
    }
    const double t0 = zynbMonoTime();
    if (data.Receive(acq.frameBuf.data(), 0, bytes) != data.Success()) {
      ev.text = data.ErrMsg();
      ev.ioError = 1;
      ev.status = ZYNDCS_EXP_FAILED;
      return false;
    }
    sample.triple[zyndcs_acqperf_t::kNetwork].mean += zynbMonoTime() - t0;
    sample.triple[zyndcs_acqperf_t::kFrameSize].mean += static_cast<double>(bytes);
  }
  if (lastPart && earlyRequest) {
    // The process may produce the next frame while this one is handled.
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: sending request\n", inst);
    if (data.Request() != data.Success()) {
      ev.text = data.ErrMsg();
      ev.ioError = 1;
      ev.status = ZYNDCS_EXP_FAILED;
      return false;
    }
    newRequest = 1;
  }
  if (data.FrameType() == kTypeQueued) {
    if (!FillQueuedInfo(p)) return false;
    if (active == 0) return true;
    finfo.setupMatch = setupMatch;
    return StoreFrame(lastPart, false);  // queued frames are neither processed nor exported
  }
  FillInfo(p);
  finfo.setupMatch = setupMatch;
  if (local != 0) {
    Format(finfo.localName, "%d_%d_%d_%d_0", acq.pid, setupId, static_cast<int>(finfo.type), finfo.counter);
    return active != 0 ? StoreFrame(lastPart, false) : true;
  }
  finfo.localName.clear();
  return Process(lastPart);
}

// ---- frame information ----

void zyndcsACQ::RecvCtx_::FillInfo(int p) {
  zyndcsACQ_DATA& data = acq.data;
  const int nDet = acq.nDet;
  finfo.instance = acq.Instance();
  finfo.handlerFile.clear();
  finfo.nx = data.NX();
  finfo.ny = nDet > 0 ? data.NY() / nDet : data.NY();
  finfo.startx = data.StartX();
  finfo.starty = data.StartY() + rowOffset;
  rowOffset += finfo.ny;
  finfo.refX = 0.0;
  finfo.refY = 0.0;
  finfo.type = data.FrameType();
  finfo.name.assign(frameName);
  finfo.bitpix = data.BitPix();
  finfo.divisor = data.Divisor();
  finfo.ndit = data.Divisor();
  finfo.bzero = data.BZERO();
  finfo.bscale = 1.0;
  finfo.expFactor = data.ExpFactor();
  finfo.chip = acq.firstChip < 0 ? -1 : acq.firstChip + p;
  // A type taken once per exposure keeps file number 0 when it is the only
  // stored type, or one of the types whose single frame is the exposure's.
  const bool single = breakCount == 1 && (storedTypes <= 1 || finfo.type == kTypeFrame || finfo.type == kTypeStdev);
  finfo.fileNo = single ? 0 : nStored;
  finfo.counter = data.FrameCounter();
  finfo.counter0 = data.FrameCounter0();
  finfo.cube = nullptr;  // the frame definitions carry no cubes in single-frame formats
  finfo.timeStamp = data.TimeStamp();
  const int announced = data.AppDataSize();
  finfo.appSize = std::clamp(announced, 0, static_cast<int>(zyndcs_finfo_t::kAppDataSize));
  finfo.appFlag = acq.appInl;
  finfo.appData.fill(0);
  if (finfo.appSize > 0) std::memcpy(finfo.appData.data(), data.AppData(), static_cast<size_t>(finfo.appSize));
  header.HeaderInit();
  finfo.header = &header;
}

bool zyndcsACQ::RecvCtx_::FillQueuedInfo(int p) {
  zyndcsACQ_DATA& data = acq.data;
  if (bytes < kQueuedHeader) {
    ev.text = zynbFmt("queued frame of %zu bytes is shorter than its %zu-byte header", bytes, kQueuedHeader);
    ev.status = ZYNDCS_EXP_FAILED;
    return false;
  }
  // The queued frame's own header, in host byte order.
  const uint8_t* head = acq.frameBuf.data();
  const int32_t code = Load<int32_t>(head, 0);
  const uint32_t type = Load<uint32_t>(head, 4);
  const int32_t x = Load<int32_t>(head, 8);
  const int32_t y = Load<int32_t>(head, 12);
  const int32_t nx = Load<int32_t>(head, 16);
  const int32_t ny = Load<int32_t>(head, 20);
  const int32_t divisor = Load<int32_t>(head, 24);
  const int32_t counter = Load<int32_t>(head, 28);
  const double stamp = Load<double>(head, 48);
  const float factor = Load<float>(head, 56);
  const int32_t appSize = Load<int32_t>(head, 68);
  const int32_t initCounter = Load<int32_t>(head, 72);
  const int32_t bzero = Load<int32_t>(head, 76);

  const int nDet = acq.nDet;
  finfo.instance = acq.Instance();
  finfo.handlerFile.clear();
  finfo.nx = nx;
  finfo.ny = nDet > 0 ? ny / nDet : ny;
  finfo.startx = x + 1;
  finfo.starty = rowOffset + y + 1;
  rowOffset += finfo.ny;
  finfo.refX = 0.0;
  finfo.refY = 0.0;
  finfo.type = type;
  finfo.name.assign(data.FrameName(type));
  finfo.bitpix = zyndcsACQ_DATA::BitPix(code);
  finfo.divisor = divisor;
  finfo.ndit = divisor;
  finfo.bzero = bzero;
  finfo.bscale = 1.0;
  finfo.counter0 = initCounter;
  // Application data: what the header announces, within what arrived.
  const size_t room = std::min(bytes - kQueuedHeader, zyndcs_finfo_t::kAppDataSize);
  finfo.appSize = std::clamp(appSize, 0, static_cast<int>(room));
  finfo.appData.fill(0);
  if (finfo.appSize > 0) std::memcpy(finfo.appData.data(), head + kQueuedHeader, static_cast<size_t>(finfo.appSize));
  finfo.appFlag = 0;
  const double f = static_cast<double>(factor);
  finfo.expFactor = f >= 0.1 ? std::trunc(f * 10000.0 + 0.5) / 10000.0 : f;
  finfo.chip = acq.firstChip < 0 ? -1 : acq.firstChip + p;
  finfo.fileNo = 0;
  finfo.timeStamp = stamp;
  finfo.counter = data.FrameCounter() - 1;
  finfo.cube = nullptr;
  const int typeIdx = zyndcsACQ_DATA::FrameIdx(type);
  if (typeIdx >= 0) {
    zynbSemGuard guard(&acq.recv.lock);
    zyndcs_framedef_t& def = acq.frameDef[static_cast<size_t>(typeIdx)];
    def.initCounter = finfo.counter0;
    def.frameNo = finfo.counter + 1;
  }
  header.HeaderInit();
  finfo.header = &header;
  Format(finfo.localName, "%d_%d_%d_*_%d", acq.pid, setupId, static_cast<int>(type), data.FrameCounter());
  (void)counter;  // the queue's own counter; the frame is named by the connection's
  return true;
}

// ---- processing and storage ----

bool zyndcsACQ::RecvCtx_::Process(bool lastPart) {
  const int inst = acq.Instance() + 1;
  zyndcsACQ_DATA& data = acq.data;
  zyndcs_acqperf_t& sample = acq.recv.sample;
  const double t0 = zynbMonoTime();
  auto timed = [&]() { sample.triple[zyndcs_acqperf_t::kPostProc].mean += zynbMonoTime() - t0; };

  if (data.Scale(acq.frameBuf.data(), acq.frameBuf.size(), &finfo) != 0)
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: frame not scaled - %s\n", inst, data.ErrMsg());

  zynbIMGOP& op = acq.imgOp;
  if (op.Enabled() != 0 && op.Dim(finfo.nx, finfo.ny) >= 0) {
    op.Apply();
    if (op.Status() != 0) {
      acq.Verbose(0, "zyndcsACQ%d: applying image operations\n", inst);
      op.Trans(acq.frameBuf.data(), finfo.bitpix);
      if (op.NX() == finfo.ny && op.NY() == finfo.nx) std::swap(finfo.startx, finfo.starty);
      finfo.nx = op.NX();
      finfo.ny = op.NY();
    }
  }

  if (acq.service != nullptr) {
    handlerMsg.clear();
    const int rc = acq.service->FrameHandler(acq.frameBuf.data(), &finfo, handlerMsg);
    const bool testError = TakeTestError(zyndcs_recv_t::kTestPostProc);
    if (testError) handlerMsg = "test error";
    if (rc == -1 || rc == -4 || testError) {
      ev.text = zynbFmt("post processing error - %s", handlerMsg.c_str());
      ev.status = ZYNDCS_EXP_FAILED;
      ev.error = -2;
      timed();
      return false;
    }
    if (rc == -3) {
      // Consumed by the handler: at most a file of its own to announce.
      if (!finfo.handlerFile.empty()) {
        {
          zynbSemGuard guard(&acq.recv.lock);
          acq.sizeRecorded += bytes;
        }
        lastFile.assign(finfo.handlerFile);
        if (!(endPending != 0 && lastPart)) SendFileEvt(lastFile);
      }
      timed();
      return true;
    }
  }
  timed();
  // Frames outside an exposure, or of an exposure without files, are
  // handled for display only.
  if (active == 0 || acq.exp->fileName.empty()) return true;
  if (finfo.bitpix == -16) {
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: BITPIX-16 conversion\n", inst);
    data.Cv16(acq.frameBuf.data(), acq.frameBuf.size(), &finfo);
  }
  SwapToFits();
  return StoreFrame(lastPart, true);
}

void zyndcsACQ::RecvCtx_::SwapToFits() {
  if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return;
  const size_t count = static_cast<size_t>(std::max(finfo.nx, 0)) * static_cast<size_t>(std::max(finfo.ny, 0));
  uint8_t* pixels = acq.frameBuf.data();
  const size_t room = acq.frameBuf.size();
  switch (finfo.bitpix) {
    case 16:
      if (count * 2 <= room) SwapItems<2>(pixels, count);
      break;
    case 32:
    case -32:
      if (count * 4 <= room) SwapItems<4>(pixels, count);
      break;
    case 64:
    case -64:
      if (count * 8 <= room) SwapItems<8>(pixels, count);
      break;
    default: break;  // bytes, and unsigned 16-bit pixels that stay as they are
  }
}

bool zyndcsACQ::RecvCtx_::StoreFrame(bool lastPart, bool withData) {
  zyndcs_acqperf_t& sample = acq.recv.sample;
  const double t0 = zynbMonoTime();
  auto timed = [&]() { sample.triple[zyndcs_acqperf_t::kFile].mean += zynbMonoTime() - t0; };
  if (TakeTestError(zyndcs_recv_t::kTestStore)) {
    acq.SetErr("test error - failed to store data");
    ev.text = "test error - failed to store data";
    ev.status = ZYNDCS_EXP_FAILED;
    return false;
  }
  int result = acq.Success();
  if (!withData) {
    result = acq.Store(nullptr, finfo, lastFile, 0);
  } else {
    const int format = acq.exp->format;
    const bool single = format == 1 || format == 4 || format == 6 || format == 7;
    if (acq.exp->tmpFile != 0 && !single &&
        acq.Store(acq.frameBuf.data(), finfo, lastFile, 1) == acq.Success()) {
      {
        zynbSemGuard guard(&acq.recv.lock);
        acq.sizeRecorded += bytes;
      }
      SendFileEvt(lastFile);  // a failed temporary copy is not reported
    }
    result = acq.Store(acq.frameBuf.data(), finfo, lastFile, 0);
    if (result == acq.Success()) {
      zynbSemGuard guard(&acq.recv.lock);
      acq.sizeRecorded += bytes;
    }
  }
  timed();
  if (result != acq.Success()) {
    ev.text = acq.ErrText();
    ev.status = ZYNDCS_EXP_FAILED;
    return false;
  }
  // The exposure's last file is named by the completion event instead.
  if (!lastFile.empty() && !(endPending != 0 && lastPart)) SendFileEvt(lastFile);
  return true;
}

auto zyndcsACQ::RecvCtx_::AfterFrame() -> Step {
  zyndcs_acqperf_t& sample = acq.recv.sample;
  sample.triple[zyndcs_acqperf_t::kTotal].mean += zynbMonoTime() - passStart;
  {
    zynbSemGuard guard(&acq.recv.lock);
    acq.perf.Add(sample);
  }
  sample = zyndcs_acqperf_t{};
  if (ev.status == ZYNDCS_EXP_FAILED) {
    running = newRequest;
    return Step::kEnding;
  }
  if (endPending != 0) {
    ev.text.assign(lastFile);
    ev.status = ZYNDCS_EXP_COMPLETED;
  }
  if (ev.status == ZYNDCS_EXP_COMPLETED || ev.status == ZYNDCS_EXP_ABORTED) {
    if (transfer == 0) {
      running = newRequest;
      return Step::kEnding;
    }
    if (newRequest == 0 && acq.data.Request() != acq.data.Success()) return LinkError();
    return Step::kExposureEnd;
  }
  if (newRequest != 0) return Step::kPass;
  running = 0;
  return Step::kEnding;
}
