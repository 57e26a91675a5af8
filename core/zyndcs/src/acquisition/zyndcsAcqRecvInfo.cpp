// The exposure receiver's frame information for one chip band: filled from
// the connection's frame header, or, for a frame taken out of the process's
// queue, from the queued frame's own header at the start of the received
// data.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zyndcsAcqRecvCtx.h"
#include "zyndcsAcqRecvFrameKit.h"
#include "zynb/zynbStr.h"

namespace {

constexpr uint32_t kTypeFrame = 0x4;        // frame types that keep file number 0
constexpr size_t kQueuedHeader = 80;        // own header of a queued frame

template <typename T>
T Load(const uint8_t* bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

}  // namespace

using zyndcs_recvframe::Format;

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
  const bool single =
      breakCount == 1 && (storedTypes <= 1 || finfo.type == kTypeFrame || finfo.type == zyndcs_framedef_t::kTypeStdev);
  finfo.fileNo = single ? 0 : nStored;
  finfo.counter = data.FrameCounter();
  finfo.counter0 = data.FrameCounter0();
  // The type's cube (open only in the cube formats) learns the counters
  // its header quotes.
  finfo.cube = nullptr;
  if (idx >= 0 && idx < kMaxFrameDefs) {
    zyndcsCUBE& cube = acq.frameDef[static_cast<size_t>(idx)].cube;
    cube.framecnt = finfo.counter;
    cube.initcnt = finfo.counter0;
    finfo.cube = &cube;
  }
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
  const uint8_t* head = pix;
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
  // One below, wrapping as the process's counter does.
  finfo.counter = static_cast<int32_t>(static_cast<uint32_t>(data.FrameCounter()) - 1U);
  finfo.cube = nullptr;
  const int typeIdx = zyndcsACQ_DATA::FrameIdx(type);
  if (typeIdx >= 0) {
    zynbSemGuard guard(&acq.recv.lock);
    zyndcs_framedef_t& def = acq.frameDef[static_cast<size_t>(typeIdx)];
    def.initCounter = finfo.counter0;
    def.frameNo = zyndcsFrameNumber(finfo.counter);
    def.cube.framecnt = counter;
    def.cube.initcnt = initCounter;
    finfo.cube = &def.cube;
  }
  header.HeaderInit();
  finfo.header = &header;
  Format(finfo.localName, "%d_%d_%d_*_%d", acq.pid, setupId, static_cast<int>(type), data.FrameCounter());
  // The dumped frames are the first queued frame's counter and the ones
  // after it: the names the process kept them at.
  finfo.dumpFirst = counter;
  return true;
}
