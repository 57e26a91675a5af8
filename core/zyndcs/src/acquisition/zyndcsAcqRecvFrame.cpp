// The exposure receiver's handling of one frame: its header, the guiding
// offset frames, skip or accept, the chip bands and the step that follows
// the frame. The decision whether the exposure wants the frame is in
// zyndcsAcqRecvDecide.cpp, the frame information in zyndcsAcqRecvInfo.cpp;
// scaling, the image operation, the server's frame handler, storage and the
// new-file events are in zyndcsAcqRecvStore.cpp.
#include <algorithm>
#include <array>
#include <cstdint>

#include "zyndcsAcqRecvCtx.h"
#include "zyndcsAcqRecvFrameKit.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kLocalFlag = 4;               // Accept: the process keeps the pixels

}  // namespace

using zyndcs_recvframe::Format;
using zyndcs_recvframe::kTypeQueued;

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
  if (guiding != 0 && data.FrameType() == zyndcs_framedef_t::kTypeOffset) return OffsetFrame();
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
  if (acq.exp->IssueEvt(ev, thread->StopFd()) != 0)
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: offset event error - %s\n", acq.Instance() + 1,
                acq.exp->ErrText().c_str());
  ev.type = ZYNDCS_EVT_STATUS;
  ev.status = pending;
  ev.error = -3;
  ev.ag = zyndcs_2ag_t{};
  return pending == ZYNDCS_EXP_ABORTED ? Step::kStatusCheck : Step::kPass;
}

// ---- skipping ----

auto zyndcsACQ::RecvCtx_::SkipFrame() -> Step {
  zyndcsACQ_DATA& data = acq.data;
  acq.Verbose(acq.dataVerbose, "zyndcaACQ%d: skipping (frame not needed)\n", acq.Instance() + 1);
  if (!SkipOffered()) return LinkError();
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
    // A burst inside the process takes as many frames as it holds, whatever
    // the type's requested count: numbered as for any number.
    breakCount = acq.burstNum < 0 ? 0 : def.breakCount;
    local = def.local;
    nStored = def.nStored;
    exportType = def.exportShm;
    ++acq.framesProcessed;
    bufSize = acq.frameBuf.size();
  }
  // The process keeps a frame only when asked, and is asked only for the
  // frames the exposure stores: a frame of a kept type that arrives while
  // no exposure runs is taken without its pixels being read, and kept
  // nowhere.
  const int flags = local != 0 && active != 0 ? kLocalFlag : 0;
  const int bandRows = nDet > 0 ? data.NY() / nDet : data.NY();
  const int width = winNx > 0 ? winNx : data.NX();
  const int x = winNx > 0 ? winX : data.StartX();
  const int height = winNy > 0 ? winNy : bandRows;
  const int y = winNy > 0 ? winY : data.StartY();
  // The process clips the window to the frame it announced, so the buffer
  // never needs more than that frame's band, whatever window was asked for.
  bytes = static_cast<size_t>(std::max(data.DatumSize(), 0)) *
          static_cast<size_t>(std::clamp(height, 0, std::max(bandRows, 0))) *
          static_cast<size_t>(std::clamp(width, 0, std::max(data.NX(), 0)));

  if (local == 0 && bufSize < bytes && acq.Alloc(static_cast<long>(bytes)) != acq.Success() &&
      acq.frameBuf.size() >= bytes) {
    // The frame buffer grew, the export did not: the frames go on without
    // display.
    acq.Verbose(0, "zyndcsACQ%d: shared memory failure - %s\n", inst, acq.ErrMsg());
    exportOn = 0;
  } else if (local == 0 && acq.frameBuf.size() < bytes) {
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
  pix = acq.frameBuf.data();
  pixCap = acq.frameBuf.size();
  inExport = false;
  if (local == 0) {
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: receiving %s - %d of %d - [%d x %d]\n", inst, frameName.c_str(),
                p + 1, acq.nDet, data.NX(), acq.nDet > 0 ? data.NY() / acq.nDet : data.NY());
    PickBuffer(data.FrameType() == kTypeQueued);
    if (bytes > pixCap) {
      ev.text = zynbFmt("frame part of %zu bytes does not fit the frame buffer of %zu bytes", bytes, pixCap);
      ev.status = ZYNDCS_EXP_FAILED;
      return false;
    }
    const double t0 = zynbMonoTime();
    if (data.Receive(pix, 0, bytes) != data.Success()) {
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
    if (active == 0) {
      // A dump that comes while no exposure runs is no list's; the other
      // chip bands name the same frames.
      if (p == 0) DropDump(finfo.type, finfo.dumpFirst);
      return true;
    }
    finfo.setupMatch = setupMatch;
    return StoreKept(p, lastPart);  // queued frames are neither processed nor exported
  }
  FillInfo(p);
  finfo.setupMatch = setupMatch;
  if (local != 0) {
    Format(finfo.localName, "%d_%d_%d_%d_0", acq.pid, setupId, static_cast<int>(finfo.type), finfo.counter);
    return active != 0 ? StoreKept(p, lastPart) : true;
  }
  finfo.localName.clear();
  return Process(lastPart);
}

// ---- after the frame ----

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
